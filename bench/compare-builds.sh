#!/usr/bin/env bash
# Two builds of the capmill command taking turns (A B A B ...) on one private
# virtual desktop: CPU seconds per recorded second and frames written, each
# pair side by side, then the median ratio B/A. For a change that must not
# cost anything.
#
#   bench/compare-builds.sh DIR_A DIR_B [PAIRS] [SECONDS] [SIZE@FPS]
#   (each DIR holds a capmill and its libcapmill.so; defaults: 5 pairs of 10 s at 1920x1080@30)
set -euo pipefail
cd "$(dirname "$0")/.."
A=$(realpath "$1")
B=$(realpath "$2")
PAIRS=${3:-5}
SECONDS_EACH=${4:-10}
CONFIG=${5:-1920x1080@30}
SIZE=${CONFIG%@*}
FPS=${CONFIG#*@}
WORK=$(mktemp -d "${TMPDIR:-/tmp}"/orvex-compare-XXXXXX)
cmake --build build --target moving-desktop >/dev/null
MOVING_DESKTOP=$PWD/build/tools/moving-desktop
source tools/virtual-session.sh
trap 'stop_virtual_session; rm -rf "$WORK"' EXIT
start_virtual_desktop "${SIZE%x*}" "${SIZE#*x}"
start_virtual_microphone

# record DIR OUT: prints "cpu_seconds frames" for SECONDS_EACH seconds of recording.
record() {
  local dir=$1 out=$2 log="$WORK/log" timing="$WORK/time"
  rm -f "$out"
  LD_LIBRARY_PATH=$dir /usr/bin/time -f "%U %S" -o "$timing" "$dir/capmill" record "$out" --fps "$FPS" \
    --size "$SIZE" --crf 30 --seconds "$SECONDS_EACH" >"$log" 2>&1 </dev/null || true
  read -r user sys < <(tail -n1 "$timing")
  local frames
  frames=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$out")
  echo "$(echo "$user + $sys" | bc -l) $frames"
}

printf '%-5s %12s %8s %12s %8s %7s\n' pair "A cpu s/s" "A frames" "B cpu s/s" "B frames" "B/A"
ratios=()
for pair in $(seq "$PAIRS"); do
  read -r cpuA framesA < <(record "$A" "$WORK/a.mp4")
  read -r cpuB framesB < <(record "$B" "$WORK/b.mp4")
  ratio=$(echo "$cpuB / $cpuA" | bc -l)
  ratios+=("$ratio")
  printf '%-5s %12.3f %8s %12.3f %8s %7.3f\n' "$pair" "$(echo "$cpuA / $SECONDS_EACH" | bc -l)" "$framesA" \
    "$(echo "$cpuB / $SECONDS_EACH" | bc -l)" "$framesB" "$ratio"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}')
printf 'median CPU ratio B/A: %.3f\n' "$median"
