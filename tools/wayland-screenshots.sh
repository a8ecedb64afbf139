#!/usr/bin/env bash
# Pictures of OrvexLite on a Wayland desktop: the program on Qt's Wayland
# platform in the headless session (sway, with waybar as its panel and tray
# host), taken through the desktop portal by capmill: idle, 4 s into a
# recording, with the tray's menu opened by a right click on its icon during
# that recording, and while a region is dragged after "Record:" > "A region…".
#
#   tools/wayland-screenshots.sh BUILD_DIR OUT_FOLDER
#   -> OUT_FOLDER/wayland-main-window.png, OUT_FOLDER/wayland-main-window-recording.png,
#      OUT_FOLDER/wayland-tray-menu.png, OUT_FOLDER/wayland-area-picker.png
set -euo pipefail
BUILD=$(realpath "${1:?usage: tools/wayland-screenshots.sh BUILD_DIR OUT_FOLDER}")
OUT=$(realpath "${2:?usage: tools/wayland-screenshots.sh BUILD_DIR OUT_FOLDER}")
work=$(mktemp -d "${TMPDIR:-/tmp}"/orvex-wayland-shots-XXXXXX)
# What capmill said, when a picture could not be taken.
trap '[ $? -ne 0 ] && cat "$work"/capmill.err >&2; rm -rf "$work"' EXIT
chmod 777 "$work"  # the session's user writes here
app=$BUILD/app/OrvexLite capmill=$BUILD/tools/capmill pointer=$BUILD/wayland/virtual-pointer
shot() { echo "$capmill record $work/$1.mp4 --seconds 1 --fps 5 --no-audio 2>>$work/capmill.err"; }
# The tray's icon: waybar's first item at the top right, left of its clock.
icon=1205,12
# A click on the window's empty part closes the tray's menu; then "Record:"
# under the bar, its list's "A region…", and a drag held.
region="600,600,0.5,click 825,188,0.3,click 825,188,1 825,212,0.3,click 825,212,3 420,300,0.3,press 700,420,0.2 900,470,4"
WAYLAND_BAR=waybar "$(dirname "$0")/in-wayland-session" "$BUILD/wayland/xdg-desktop-portal-wlr" \
  "$BUILD/tools/moving-desktop" still "${LOGS:--}" -- sh -c "$app >/dev/null 2>&1 & app=\$!; sleep 4; $(shot idle);
    $app StartRecording; sleep 4; $(shot recording);
    $pointer 1280 720 600,400,1 $icon,0.3,right $icon,4 & sleep 2.5; $(shot tray-menu); wait \$!;
    $app StopRecording; sleep 1;
    $pointer 1280 720 600,400,0.5 $region & sleep 7; $(shot area-picker); wait \$!;
    kill \$app 2>/dev/null; exit 0" >/dev/null
for picture in idle:wayland-main-window recording:wayland-main-window-recording tray-menu:wayland-tray-menu \
  area-picker:wayland-area-picker; do
  ffmpeg -nostdin -v error -sseof -0.3 -i "$work/${picture%%:*}.mp4" -frames:v 1 -y "$OUT/${picture#*:}.png"
done
