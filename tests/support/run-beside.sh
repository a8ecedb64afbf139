#!/usr/bin/env bash
# Runs test programs side by side and succeeds only when all of them do:
#   run-beside.sh PROGRAM ARGS... -- PROGRAM ARGS... [-- ...]
# For cases that spend their time waiting on the clock (sound devices that
# go and come at a small screen's ten pictures a second), not for the ones
# that measure frame rates. Each one's output is shown whole, one after the
# other, so that a failure reads as it would alone.
set -u
out=$(mktemp -d "${TMPDIR:-/tmp}/orvex-beside-XXXXXX") || exit 1
pids=()
finish() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$out"
}
trap 'finish; exit 143' TERM
trap 'finish; exit 130' INT

start() {
  "$@" >"$out/${#pids[@]}.log" 2>&1 &
  pids+=($!)
}
command=()
for arg in "$@"; do
  if [ "$arg" = -- ]; then
    [ ${#command[@]} -gt 0 ] && start "${command[@]}"
    command=()
  else
    command+=("$arg")
  fi
done
[ ${#command[@]} -gt 0 ] && start "${command[@]}"

status=0
for i in "${!pids[@]}"; do
  wait "${pids[$i]}"
  code=$?
  echo "== run-beside: program $((i + 1)) of ${#pids[@]} exited with $code"
  cat "$out/$i.log"
  [ "$code" -ne 0 ] && [ "$status" -eq 0 ] && status=$code
done
pids=()
rm -rf "$out"
exit "$status"
