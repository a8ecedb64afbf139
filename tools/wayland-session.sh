# A private headless Wayland session, sourced by tests and benchmarks:
# D-Bus, PipeWire, WirePlumber, PipeWire's PulseAudio server, sway with one
# headless output and XWayland, the wlroots portal backend (rebuilt by
# tools/wayland-fixture.sh) and the portal, all run as the unprivileged user
# orvex-wayland (sway refuses root) and stopped by the pids that carry the
# session's own runtime folder.
#
#   source tools/wayland-session.sh
#   start_wayland_session BACKEND [WIDTH HEIGHT]   # sets WAYLAND_RUNTIME
#   in_wayland_session COMMAND...                   # runs as the user, in the session
#   stop_wayland_session

WAYLAND_USER=orvex-wayland
# The environment a program of the session sees.
wayland_environment() {
  echo "XDG_RUNTIME_DIR=$WAYLAND_RUNTIME" "HOME=$WAYLAND_RUNTIME/home" "XDG_CONFIG_HOME=$WAYLAND_RUNTIME/config" \
    "XDG_STATE_HOME=$WAYLAND_RUNTIME/state" "XDG_CURRENT_DESKTOP=sway" "XDG_SESSION_TYPE=wayland" \
    "DBUS_SESSION_BUS_ADDRESS=unix:path=$WAYLAND_RUNTIME/bus" "WAYLAND_DISPLAY=wayland-1" "DISPLAY=${WAYLAND_X_DISPLAY:-}" \
    "PULSE_SERVER=unix:$WAYLAND_RUNTIME/pulse/native" "PATH=$PATH" ${WAYLAND_LIBRARY_PATH:+"LD_LIBRARY_PATH=$WAYLAND_LIBRARY_PATH"}
}

in_wayland_session() {
  local args=() a i
  for a in "$@"; do
    for ((i = 0; i < ${#WAYLAND_REACH[@]}; i += 2)); do
      [ "$a" = "${WAYLAND_REACH[i]}" ] && a=${WAYLAND_REACH[i + 1]}
      a=${a//"${WAYLAND_REACH[i]}/"/"${WAYLAND_REACH[i + 1]}/"}
    done
    args+=("$a")
  done
  # shellcheck disable=SC2046
  runuser -u "$WAYLAND_USER" -- env -i $(wayland_environment) "${args[@]}"
}

# The session's user may not reach the checkout: a clone in root's own home
# (0700) hides the build tree and the scripts from it. Their files are then
# hard-linked (copied across file systems) into a folder per tree under the
# system's temporary folder, readable by all and refreshed when they change,
# and every command run in the session names them there. Pairs: a tree, the
# folder the session reaches it by.
WAYLAND_REACH=()

# The folder the session reaches TREE by.
wayland_reach_folder() { echo "${TMPDIR:-/tmp}/orvex-wayland-reach-$(printf %s "$1" | md5sum | cut -c1-12)"; }

wayland_reach() {
  local tree=$1 stage
  stage=$(wayland_reach_folder "$tree")
  (umask 022 && mkdir -p "$stage") || return 1
  (
    umask 022
    flock 9
    cd "$tree" || exit 1
    # Tests themselves run as root: only what the session runs is needed.
    find . \( -name CMakeFiles -o -name .git -o -name source -o -name '*_test' -o -name '*.o' \) -prune -o \
      \( -type f -o -type l \) -print0 | while IFS= read -r -d '' file; do
      local target=$stage/${file#./}
      mkdir -p "$(dirname "$target")"
      # A library's version links, as links.
      if [ -L "$file" ]; then
        [ "$(readlink "$file")" = "$(readlink "$target" 2>/dev/null)" ] || cp -P --remove-destination "$file" "$target"
        continue
      fi
      [ "$file" -ef "$target" ] && continue
      ln -f "$file" "$target" 2>/dev/null && continue
      [ -e "$target" ] && ! [ "$file" -nt "$target" ] && ! [ "$target" -nt "$file" ] && continue
      cp -p --remove-destination "$file" "$target"
    done
  ) 9>"$stage/.lock" || return 1
  WAYLAND_REACH+=("$tree" "$stage")
}

# Makes the build tree of BACKEND and the project's tools and tests
# reachable by the session's user, where they are not already.
wayland_reach_project() {
  local backend=$1 build source
  runuser -u "$WAYLAND_USER" -- test -x "$backend" 2>/dev/null && return 0
  build=$(realpath "$(dirname "$backend")/..")
  source=$(realpath "$(dirname "${BASH_SOURCE[0]}")/..")
  wayland_reach "$build" && wayland_reach "$source/tools" && wayland_reach "$source/tests" || return 1
  # The build's programs find the engine by the build tree's own path, which
  # the user cannot enter: they are told where its copy is.
  WAYLAND_LIBRARY_PATH=$(wayland_reach_folder "$build")/engine
}

# wayland_background LOG COMMAND...: starts a program of the session.
wayland_background() {
  local log=$1; shift
  in_wayland_session "$@" >>"$WAYLAND_RUNTIME/$log" 2>&1 </dev/null &
}

wait_for() {
  local tries=$1; shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.05; done
  return 1
}

start_wayland_session() {
  # WAYLAND_REFRESH: the output's refresh rate (default 60 Hz); WAYLAND_SCALE:
  # its scale (default 1), WIDTH and HEIGHT being its size in points.
  local backend=$1 width=${2:-1280} height=${3:-720} scale=${WAYLAND_SCALE:-1}
  wayland_reach_project "$backend" || return 1
  WAYLAND_RUNTIME=$(mktemp -d "${TMPDIR:-/tmp}"/orvex-wayland-XXXXXX)
  mkdir -p "$WAYLAND_RUNTIME"/{home,config/xdg-desktop-portal-wlr,state}
  cat >"$WAYLAND_RUNTIME/sway.conf" <<EOF
output HEADLESS-1 mode $((width * scale))x$((height * scale))@${WAYLAND_REFRESH:-60}Hz position 0,0 scale $scale
default_border none
xwayland enable
exec sh -c 'echo \$SWAYSOCK >$WAYLAND_RUNTIME/sway-socket; echo \$DISPLAY >$WAYLAND_RUNTIME/x-display'
EOF
  # WAYLAND_OUTPUTS=2: a second output of the same size right of the first,
  # plain red (swaybg), so that a recording shows which one was shared.
  local outputs=${WAYLAND_OUTPUTS:-1}
  if [ "$outputs" = 2 ]; then
    printf 'output HEADLESS-2 mode %dx%d@%sHz position %d,0 scale %s bg #c02020 solid_color\n' \
      $((width * scale)) $((height * scale)) "${WAYLAND_REFRESH:-60}" "$width" "$scale" >>"$WAYLAND_RUNTIME/sway.conf"
  fi
  # WAYLAND_BAR=1: swaybar at the top, the session's tray host (the
  # StatusNotifierItem watcher and host); WAYLAND_BAR=waybar: waybar there
  # instead, whose tray also opens the items' menus (swaybar 1.7 draws
  # none); no bar otherwise, so the desktop's content fills the screen.
  if [ "${WAYLAND_BAR:-}" = waybar ]; then
    mkdir -p "$WAYLAND_RUNTIME/config/waybar"
    printf '{ "layer": "top", "position": "top", "height": 26, "modules-right": ["tray", "clock"],\n'`
      `'  "tray": { "icon-size": 18, "spacing": 8 } }\n' >"$WAYLAND_RUNTIME/config/waybar/config"
  elif [ -n "${WAYLAND_BAR:-}" ]; then
    printf 'bar {\n  position top\n  tray_output *\n}\n' >>"$WAYLAND_RUNTIME/sway.conf"
  fi
  # No person to ask: the backend shares the one output, at most as often
  # as WAYLAND_MAX_FPS says (by default the output's own 60 Hz, as desktops
  # send their screen). WAYLAND_CHOOSER stands in for the person: a command
  # that prints the output's name, fails (refused) or never ends (nobody
  # there).
  local chooser="chooser_type=none"
  [ -n "${WAYLAND_CHOOSER:-}" ] && chooser="chooser_type=simple
chooser_cmd=$WAYLAND_CHOOSER"
  printf '[screencast]\n%s\noutput_name=HEADLESS-1\nmax_fps=%s\n' "$chooser" "${WAYLAND_MAX_FPS:-60}" \
    >"$WAYLAND_RUNTIME/config/xdg-desktop-portal-wlr/config"
  chown -R "$WAYLAND_USER:" "$WAYLAND_RUNTIME"
  chmod 0700 "$WAYLAND_RUNTIME"
  in_wayland_session dbus-daemon --session --address="unix:path=$WAYLAND_RUNTIME/bus" --fork >/dev/null
  wayland_background pipewire.log pipewire
  wait_for 100 test -S "$WAYLAND_RUNTIME/pipewire-0" || return 1
  wayland_background wireplumber.log wireplumber
  wayland_background pipewire-pulse.log pipewire-pulse
  wayland_background sway.log env WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    WLR_HEADLESS_OUTPUTS="$outputs" sway -c "$WAYLAND_RUNTIME/sway.conf"
  wait_for 200 test -S "$WAYLAND_RUNTIME/wayland-1" || return 1
  # The X display XWayland serves, as sway tells its own programs.
  wait_for 200 test -s "$WAYLAND_RUNTIME/x-display" || return 1
  WAYLAND_X_DISPLAY=$(cat "$WAYLAND_RUNTIME/x-display")
  # The backend's own pid, for a test that ends it as a crash would; its
  # INFO lines tell a restored share from a new one.
  wayland_background backend.log sh -c 'echo $$ >"$XDG_RUNTIME_DIR/backend.pid"; exec "$0" -l INFO' "$backend"
  # The portal asks its backends what they offer once, as it starts: one
  # not yet on the bus then has no screen cast for the whole session.
  wait_for 200 bus_has org.freedesktop.impl.portal.desktop.wlr || return 1
  wayland_background portal.log env XDG_DESKTOP_PORTAL_DIR="$(dirname "$backend")/portals" \
    /usr/libexec/xdg-desktop-portal
  wait_for 200 portal_ready || return 1
  # waybar is started here, not by sway: as a GTK program it asks the portal
  # for settings, and D-Bus would start one for it, before the backend and
  # without it. Its tray is there once it watches for items: a program
  # started before that would find no tray.
  if [ "${WAYLAND_BAR:-}" = waybar ]; then
    wayland_background waybar.log waybar
    wait_for 200 bus_has org.kde.StatusNotifierWatcher || return 1
  fi
  return 0
}

bus_has() {
  in_wayland_session dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q "boolean true"
}

portal_ready() { bus_has org.freedesktop.portal.Desktop; }

# The processes of this session: started here, or by what started here (D-Bus
# starts the portal's stores on its own, and they leave the process tree).
# Each carries the session's own runtime folder, made for it by mktemp, in
# its environment: never a process of anyone else.
session_pids() {
  local environ
  for environ in /proc/[0-9]*/environ; do
    # grep reads it all (no -q): under pipefail an early exit would fail the
    # pipe on tr's broken pipe and miss the process.
    [ "$({ tr '\0' '\n' <"$environ"; } 2>/dev/null | grep -cxF "XDG_RUNTIME_DIR=$WAYLAND_RUNTIME")" != 0 ] &&
      basename "$(dirname "$environ")"
  done
  return 0  # the last process's test is not the function's outcome (set -e)
}

stop_wayland_session() {
  local pids
  if [ -n "${WAYLAND_RUNTIME:-}" ]; then
    pids=$(session_pids)
    [ -n "$pids" ] && kill $pids 2>/dev/null
    sleep 0.2
    pids=$(session_pids)
    [ -n "$pids" ] && kill -9 $pids 2>/dev/null
    rm -rf "$WAYLAND_RUNTIME"
  fi
  return 0
}
