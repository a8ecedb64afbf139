#!/usr/bin/env bash
# The Wayland session's fixture as a clone in root's own home meets it: the
# checkout and the build tree inside a folder only root may enter, which the
# session's unprivileged user cannot pass. The session must still start the
# rebuilt portal backend and run the virtual pointer and the project's
# scripts. Also: the archive line for the backend's source is read from the
# machine's apt configuration, in both of its forms.
#   wayland_fixture_test.sh BUILD-FOLDER SOURCE-FOLDER
set -euo pipefail
build=$(realpath "$1") source=$(realpath "$2")
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}"/orvex-fixture-XXXXXX)
source "$source/tools/wayland-session.sh"
cleanup() {
  local tree
  for tree in "$work/locked/build" "$work/locked/src/tools" "$work/locked/src/tests"; do
    rm -rf "$(wayland_reach_folder "$tree")"
  done
  rm -rf "$work"
}
trap cleanup EXIT

# The archive line: deb822 first, the release itself (not -security),
# disabled stanzas skipped; the one-line form; and a plain failure.
apt=$work/apt
mkdir -p "$apt/sources.list.d"
cat >"$apt/sources.list.d/debian.sources" <<'EOF'
Types: deb
URIs: http://archive.invalid/debian-security
Suites: bookworm-security
Components: main

Types: deb
Enabled: no
URIs: http://disabled.invalid/debian
Suites: bookworm
Components: main

Types: deb
URIs: file:/srv/local-archive
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: /usr/share/keyrings/local.gpg
EOF
line=$("$source/tools/deb-src-line" "$apt" bookworm)
[ "$line" = "deb-src [signed-by=/usr/share/keyrings/local.gpg] file:/srv/local-archive bookworm main" ] ||
  fail "deb822 read as: $line"
rm "$apt/sources.list.d/debian.sources"
echo "deb [arch=amd64] http://proxy.invalid:3142/debian bookworm main non-free-firmware" >"$apt/sources.list"
line=$("$source/tools/deb-src-line" "$apt" bookworm)
[ "$line" = "deb-src [arch=amd64] http://proxy.invalid:3142/debian bookworm main" ] || fail "list read as: $line"
rm "$apt/sources.list"
if why=$("$source/tools/deb-src-line" "$apt" bookworm 2>&1); then fail "no archive, yet: $why"; fi
grep -q "no Debian archive for bookworm" <<<"$why" || fail "no reason given: $why"

# The project's own scripts name no archive: a machine's mirror, proxy or
# local archive is its own business.
if hits=$(grep -rnE '(^|["'"'"' ])deb(-src)? +(\[[^]]*\] +)?[a-z]+://|URIs: *[a-z]+://' \
    "$source/tools" "$source/cmake" "$source/CMakeLists.txt"); then
  fail "an archive address in the project's scripts: $hits"
fi

# The session itself, from a locked folder.
backend=$build/wayland/xdg-desktop-portal-wlr
if [ -s "$build/wayland/unavailable" ] || [ ! -x "$backend" ]; then
  echo "SKIP: $(cat "$build/wayland/unavailable" 2>/dev/null || echo "the portal backend is not built")"
  exit 77
fi
locked=$work/locked
mkdir -m 0700 "$locked"
mkdir -p "$locked/src/tests" "$locked/build/wayland"
cp -a "$source/tools" "$locked/src/"
cp -a "$build/wayland/xdg-desktop-portal-wlr" "$build/wayland/virtual-pointer" "$build/wayland/portals" \
  "$locked/build/wayland/"
# A program of the build and the engine it links, with its version links.
mkdir -p "$locked/build/tools" "$locked/build/engine"
cp -a "$build/tools/capmill" "$locked/build/tools/"
cp -a "$build"/engine/libcapmill.so* "$locked/build/engine/"
printf '#!/bin/sh\necho "reached as $(id -un)"\n' >"$locked/src/tests/hello.sh"
chmod 0755 "$locked/src/tests/hello.sh"
runuser -u orvex-wayland -- test -x "$locked/build/wayland/virtual-pointer" 2>/dev/null &&
  fail "the locked folder is not locked"
chmod 0777 "$work"
out=$work/said.txt
status=0
"$locked/src/tools/in-wayland-session" "$locked/build/wayland/xdg-desktop-portal-wlr" /nonexistent still \
  "$work/session.log" -- sh -c "$locked/build/wayland/virtual-pointer 1280 720 20,20,0.1 && sh $locked/src/tests/hello.sh &&
    ldd $locked/build/tools/capmill | grep libcapmill && $locked/build/tools/capmill --help >/dev/null && echo ran" \
  >"$out" 2>&1 || status=$?
[ "$status" = 0 ] || { cat "$out" "$work/session.log" 2>/dev/null; fail "the session failed ($status)"; }
grep -qx "reached as orvex-wayland" "$out" || { cat "$out"; fail "the session's script did not run"; }
# The engine is found in the session's own copy, not in the locked tree.
grep -q "libcapmill.so.1 => .*/orvex-wayland-reach-[0-9a-f]*/engine/libcapmill.so.1" "$out" ||
  { cat "$out"; fail "the session's programs do not find the engine's copy"; }
grep -qx "ran" "$out" || { cat "$out"; fail "a program of the build did not run in the session"; }
grep -q "xdpw" "$work/session.log" || grep -qi "portal" "$work/session.log" ||
  fail "no sign of the backend in the session's log"
echo "ok"
