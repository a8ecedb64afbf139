#!/usr/bin/env bash
# Pictures of OrvexLite on a Wayland desktop: the program on Qt's Wayland
# platform in the headless session (sway, with swaybar as its tray host),
# taken through the desktop portal by capmill, idle and 4 s into a recording.
#
#   tools/wayland-screenshots.sh BUILD_DIR OUT_FOLDER
#   -> OUT_FOLDER/wayland-main-window.png, OUT_FOLDER/wayland-main-window-recording.png
set -euo pipefail
BUILD=$(realpath "${1:?usage: tools/wayland-screenshots.sh BUILD_DIR OUT_FOLDER}")
OUT=$(realpath "${2:?usage: tools/wayland-screenshots.sh BUILD_DIR OUT_FOLDER}")
work=$(mktemp -d /tmp/orvex-wayland-shots-XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 777 "$work"  # the session's user writes here
app=$BUILD/app/OrvexLite capmill=$BUILD/tools/capmill
shot() { echo "$capmill record $work/$1.mp4 --seconds 2 --fps 5 --no-audio 2>/dev/null"; }
WAYLAND_BAR=1 "$(dirname "$0")/in-wayland-session" "$BUILD/wayland/xdg-desktop-portal-wlr" \
  "$BUILD/tools/moving-desktop" still - -- sh -c "$app >/dev/null 2>&1 & sleep 4; $(shot idle); $app StartRecording;
    sleep 4; $(shot recording); $app StopRecording; sleep 1; kill \$! 2>/dev/null; exit 0" >/dev/null
ffmpeg -nostdin -v error -sseof -0.3 -i "$work/idle.mp4" -frames:v 1 -y "$OUT/wayland-main-window.png"
ffmpeg -nostdin -v error -sseof -0.3 -i "$work/recording.mp4" -frames:v 1 -y "$OUT/wayland-main-window-recording.png"
