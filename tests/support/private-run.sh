#!/usr/bin/env bash
# Runs one test program with folders of its own: home, configuration, data,
# state, cache and temporary files. Nothing of the machine's user (settings,
# the journal of unfinished recordings, recordings) enters the test, and all
# the test made is removed afterwards, also when it fails or is stopped.
set -u
run=$(mktemp -d "${TMPDIR:-/tmp}/orvex-run-XXXXXX") || exit 1
# The Wayland session's user reaches the test's folders through this one.
chmod 755 "$run"
mkdir -p "$run/home" "$run/tmp"
child=
finish() {
  [ -n "$child" ] && kill -TERM "$child" 2>/dev/null && wait "$child" 2>/dev/null
  rm -rf "$run"
}
trap 'finish; exit 143' TERM
trap 'finish; exit 130' INT
HOME="$run/home" XDG_CONFIG_HOME="$run/home/.config" XDG_DATA_HOME="$run/home/.local/share" \
  XDG_STATE_HOME="$run/home/.local/state" XDG_CACHE_HOME="$run/home/.cache" TMPDIR="$run/tmp" "$@" &
child=$!
wait "$child"
status=$?
child=
rm -rf "$run"
exit "$status"
