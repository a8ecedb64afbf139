#!/usr/bin/env bash
# Records the same headless Wayland session (tools/wayland-session.sh, the
# project's moving desktop shown through XWayland) with capmill, through the
# desktop portal and PipeWire, and with wf-recorder (wlroots' screencopy),
# taking turns, and prints CPU seconds per recorded second, frames delivered
# against those the frame rate asks for, and peak resident memory.
#
# capmill's capture chain runs partly in the portal's backend, which copies
# each picture into PipeWire: its CPU over the same run is shown on its own
# ("backend"). wf-recorder copies the screen itself and has no frame-rate
# option: it records one frame per screen change, here as often as the
# compositor shows one.
#
#   bench/wayland.sh [ROUNDS] [SECONDS] [WIDTHxHEIGHT...]   (defaults: 3 20 1280x720 1920x1080)
#   CONTENT_FPS=N: how often the moving desktop changes (default 60, a
#   terminal scrolling 60 lines a second); the recording asks for 30.
set -euo pipefail
cd "$(dirname "$0")/.."
ROUNDS=${1:-3}
SECONDS_EACH=${2:-20}
shift $(( $# < 2 ? $# : 2 ))
SIZES=("$@")
[ $# -eq 0 ] && SIZES=(1280x720 1920x1080)
FPS=30
CRF=30
CONTENT_FPS=${CONTENT_FPS:-60}

tools/install-deps.sh >/dev/null
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target capmill_cli moving-desktop >/dev/null
tools/wayland-fixture.sh build
BACKEND=$PWD/build/wayland/xdg-desktop-portal-wlr
WORK=$(mktemp -d "${TMPDIR:-/tmp}"/orvex-bench-wayland-XXXXXX)
chmod 0777 "$WORK"
source tools/wayland-session.sh
trap 'stop_wayland_session; rm -rf "$WORK"' EXIT

# CPU seconds a process has used so far (user + system).
cpu_of() {
  awk -v hz="$(getconf CLK_TCK)" '{ split($0, a, ") "); split(a[2], f, " "); printf "%.3f\n", (f[12] + f[13]) / hz }' \
    "/proc/$1/stat" 2>/dev/null || echo 0
}

# record NAME COMMAND...: runs the recorder in the session under
# /usr/bin/time for SECONDS_EACH seconds (then SIGINT), and prints
# "recorder_cpu_s backend_cpu_s peak_kb".
record() {
  local name=$1; shift
  local timing="$WORK/$name.time" backend_pid backend_before
  backend_pid=$(cat "$WAYLAND_RUNTIME/backend.pid")
  backend_before=$(cpu_of "$backend_pid")
  in_wayland_session timeout -s INT "$SECONDS_EACH" /usr/bin/time -f "%U %S %M" -o "$timing" "$@" \
    >"$WORK/$name.log" 2>&1 </dev/null || true
  read -r user sys peak < <(tail -n1 "$timing")
  echo "$(echo "$user + $sys" | bc -l) $(echo "$(cpu_of "$backend_pid") - $backend_before" | bc -l) $peak"
}

# "frames seconds" of the file's video track, from the pictures' own times.
video_stats() {
  ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 "$1" | sort -n |
    awk -v fps="$FPS" 'NR == 1 { first = $1 } { last = $1; n++ } END { printf "%d %.3f\n", n, last - first + 1 / fps }'
}

printf "Machine: %s, %s cores; %s\n" "$(uname -m)" "$(nproc)" "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
printf "Settings: headless sway (pixman) at 60 Hz, content changing %d times a second, libx264 ultrafast CRF %d, a key frame every second with 2 B-frames, yuv420p, no sound, %d s x %d rounds\n" \
  "$CONTENT_FPS" "$CRF" "$SECONDS_EACH" "$ROUNDS"
printf "frames/requested: video packets against %d a second of the track's time span\n\n" "$FPS"
printf "%-10s %-12s %14s %18s %16s %10s\n" size tool "cpu s/rec s" "backend cpu s/s" "frames/requested" "peak MiB"

for size in "${SIZES[@]}"; do
  WAYLAND_MAX_FPS=$FPS start_wayland_session "$BACKEND" "${size%x*}" "${size#*x}" || { cat "$WAYLAND_RUNTIME"/*.log >&2; exit 1; }
  wayland_background moving.log "$PWD/build/tools/moving-desktop" --fps "$CONTENT_FPS"
  sleep 1
  declare -A sum=()
  for round in $(seq "$ROUNDS"); do
    for tool in capmill wf-recorder; do
      out="$WORK/$tool.mp4"
      rm -f "$out"
      if [ "$tool" = capmill ]; then
        result=$(record capmill "$PWD/build/tools/capmill" record "$out" --fps "$FPS" --crf "$CRF" --no-audio --screen portal)
      else
        result=$(record wf-recorder wf-recorder -t -c libx264 -p preset=ultrafast -p crf="$CRF" -p g="$FPS" -b 2 -f "$out")
      fi
      read -r cpu backend peak <<<"$result"
      read -r frames seconds <<<"$(video_stats "$out")"
      sum[$tool.cpu]=$(echo "${sum[$tool.cpu]:-0} + $cpu / $seconds" | bc -l)
      sum[$tool.backend]=$(echo "${sum[$tool.backend]:-0} + $backend / $seconds" | bc -l)
      sum[$tool.frames]=$(echo "${sum[$tool.frames]:-0} + $frames / ($seconds * $FPS)" | bc -l)
      sum[$tool.peak]=$(echo "${sum[$tool.peak]:-0} + $peak / 1024" | bc -l)
    done
  done
  for tool in capmill wf-recorder; do
    printf "%-10s %-12s %14.3f %18.3f %16.4f %10.1f\n" "$size" "$tool" "$(echo "${sum[$tool.cpu]} / $ROUNDS" | bc -l)" \
      "$(echo "${sum[$tool.backend]} / $ROUNDS" | bc -l)" "$(echo "${sum[$tool.frames]} / $ROUNDS" | bc -l)" \
      "$(echo "${sum[$tool.peak]} / $ROUNDS" | bc -l)"
  done
  printf "%-10s %-12s %14.2f %18s %16.2f %10.2f\n\n" "$size" ratio "$(echo "${sum[capmill.cpu]} / ${sum[wf-recorder.cpu]}" | bc -l)" \
    - "$(echo "${sum[capmill.frames]} / ${sum[wf-recorder.frames]}" | bc -l)" \
    "$(echo "${sum[capmill.peak]} / ${sum[wf-recorder.peak]}" | bc -l)"
  unset sum
  stop_wayland_session
done
