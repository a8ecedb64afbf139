#!/usr/bin/env bash
# Checks that the engine's includes run one way, down the stages a recording
# flows through: api > session > stream, output > music, encode > capture >
# compose > base > platform. A folder may include its own files and those of
# lower stages; stream and output, side by side, include neither the other.
#
# Includes that still run back up are listed in tools/layers-known.txt, one
# "FILE -> INCLUDED" per line, while the code moves: the check fails on one
# not listed there (a new one) and on a listed one that is gone (the list is
# kept exact, so it only shrinks). --list prints today's back-includes.
set -euo pipefail
cd "$(dirname "$0")/.."

rank() {
  case "$1" in
    platform) echo 0 ;;
    base) echo 1 ;;
    compose) echo 2 ;;
    capture) echo 3 ;;
    encode) echo 4 ;;
    music) echo 5 ;;
    output | stream) echo 6 ;;
    session) echo 7 ;;
    api) echo 8 ;;
    *) echo "" ;;
  esac
}

# The folder a file belongs to: engine/platform/X or engine/src/STAGE/X.
stage_of() {
  case "$1" in
    engine/platform/*) echo platform ;;
    engine/src/*/*) echo "$1" | cut -d/ -f3 ;;
    *) echo "" ;;
  esac
}

back_includes() {
  local file from to included
  while IFS= read -r file; do
    from=$(stage_of "$file")
    [ -n "$(rank "$from")" ] || continue
    while IFS= read -r included; do
      case "$included" in
        platform/*) to=platform ;;
        src/*/*) to=$(echo "$included" | cut -d/ -f2) ;;
        *) continue ;;
      esac
      [ "$to" = "$from" ] && continue
      if [ -z "$(rank "$to")" ] || [ "$(rank "$to")" -ge "$(rank "$from")" ]; then
        echo "$file -> $included"
      fi
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
  done < <(find engine/src engine/platform -name '*.h' -o -name '*.cpp' | sort)
}

found=$(back_includes | sort)
if [ "${1:-}" = "--list" ]; then
  printf '%s\n' "$found"
  exit 0
fi
known=$(grep -v '^#' tools/layers-known.txt | sed '/^$/d' | sort)
added=$(comm -23 <(printf '%s\n' "$found") <(printf '%s\n' "$known") | sed '/^$/d')
gone=$(comm -13 <(printf '%s\n' "$found") <(printf '%s\n' "$known") | sed '/^$/d')
status=0
if [ -n "$added" ]; then
  echo "Includes that run back up the engine's stages:" >&2
  printf '%s\n' "$added" | sed 's/^/  /' >&2
  status=1
fi
if [ -n "$gone" ]; then
  echo "Gone from the code, to be taken off tools/layers-known.txt:" >&2
  printf '%s\n' "$gone" | sed 's/^/  /' >&2
  status=1
fi
[ "$status" = 0 ] && echo "Engine layering: $(printf '%s\n' "$found" | sed '/^$/d' | wc -l) known back-includes, none new"
exit "$status"
