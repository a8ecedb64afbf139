# A private headless Wayland session, sourced by tests and benchmarks:
# D-Bus, PipeWire, WirePlumber, PipeWire's PulseAudio server, sway with one
# headless output and XWayland, the wlroots portal backend (rebuilt by
# tools/wayland-fixture.sh) and the portal, all run as the unprivileged user
# orvex-wayland (sway refuses root) and stopped by their pids.
#
#   source tools/wayland-session.sh
#   start_wayland_session BACKEND [WIDTH HEIGHT]   # sets WAYLAND_RUNTIME
#   in_wayland_session COMMAND...                   # runs as the user, in the session
#   stop_wayland_session

WAYLAND_USER=orvex-wayland
WAYLAND_PIDS=()

# The environment a program of the session sees.
wayland_environment() {
  echo "XDG_RUNTIME_DIR=$WAYLAND_RUNTIME" "HOME=$WAYLAND_RUNTIME/home" "XDG_CONFIG_HOME=$WAYLAND_RUNTIME/config" \
    "XDG_STATE_HOME=$WAYLAND_RUNTIME/state" "XDG_CURRENT_DESKTOP=sway" "XDG_SESSION_TYPE=wayland" \
    "DBUS_SESSION_BUS_ADDRESS=unix:path=$WAYLAND_RUNTIME/bus" "WAYLAND_DISPLAY=wayland-1" "DISPLAY=${WAYLAND_X_DISPLAY:-}" \
    "PULSE_SERVER=unix:$WAYLAND_RUNTIME/pulse/native" "PATH=$PATH"
}

in_wayland_session() {
  # shellcheck disable=SC2046
  runuser -u "$WAYLAND_USER" -- env -i $(wayland_environment) "$@"
}

# wayland_background LOG COMMAND...: starts a program of the session, noting its pid.
wayland_background() {
  local log=$1; shift
  in_wayland_session "$@" >>"$WAYLAND_RUNTIME/$log" 2>&1 </dev/null &
  WAYLAND_PIDS+=($!)
}

wait_for() {
  local tries=$1; shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.05; done
  return 1
}

start_wayland_session() {
  local backend=$1 width=${2:-1280} height=${3:-720}
  WAYLAND_RUNTIME=$(mktemp -d /tmp/orvex-wayland-XXXXXX)
  mkdir -p "$WAYLAND_RUNTIME"/{home,config/xdg-desktop-portal-wlr,state}
  cat >"$WAYLAND_RUNTIME/sway.conf" <<EOF
output HEADLESS-1 mode ${width}x${height}@60Hz position 0,0
default_border none
xwayland enable
exec sh -c 'echo \$DISPLAY >$WAYLAND_RUNTIME/x-display'
EOF
  # No person to ask: the backend shares the one output.
  printf '[screencast]\nchooser_type=none\noutput_name=HEADLESS-1\nmax_fps=30\n' \
    >"$WAYLAND_RUNTIME/config/xdg-desktop-portal-wlr/config"
  chown -R "$WAYLAND_USER:" "$WAYLAND_RUNTIME"
  chmod 0700 "$WAYLAND_RUNTIME"
  local bus_pid
  bus_pid=$(in_wayland_session dbus-daemon --session --address="unix:path=$WAYLAND_RUNTIME/bus" --fork --print-pid)
  WAYLAND_PIDS+=("$bus_pid")
  wayland_background pipewire.log pipewire
  wait_for 100 test -S "$WAYLAND_RUNTIME/pipewire-0" || return 1
  wayland_background wireplumber.log wireplumber
  wayland_background pipewire-pulse.log pipewire-pulse
  wayland_background sway.log env WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    WLR_HEADLESS_OUTPUTS=1 sway -c "$WAYLAND_RUNTIME/sway.conf"
  wait_for 200 test -S "$WAYLAND_RUNTIME/wayland-1" || return 1
  # The X display XWayland serves, as sway tells its own programs.
  wait_for 200 test -s "$WAYLAND_RUNTIME/x-display" || return 1
  WAYLAND_X_DISPLAY=$(cat "$WAYLAND_RUNTIME/x-display")
  wayland_background backend.log "$backend"
  wayland_background portal.log env XDG_DESKTOP_PORTAL_DIR="$(dirname "$backend")/portals" \
    /usr/libexec/xdg-desktop-portal
  wait_for 200 portal_ready || return 1
}

portal_ready() {
  in_wayland_session dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.portal.Desktop 2>/dev/null | grep -q "boolean true"
}

stop_wayland_session() {
  local pid
  for pid in "${WAYLAND_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  # D-Bus started the permission store (and maybe more) on its own.
  pkill -u "$WAYLAND_USER" 2>/dev/null || true
  sleep 0.2
  pkill -9 -u "$WAYLAND_USER" 2>/dev/null || true
  [ -n "${WAYLAND_RUNTIME:-}" ] && rm -rf "$WAYLAND_RUNTIME"
  WAYLAND_PIDS=()
}
