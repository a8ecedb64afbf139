# Sourced by the demo and the benchmark: a private virtual desktop with moving
# content and a private PulseAudio server with a virtual microphone.
# Every helper is stopped by its process id in stop_virtual_session.
# The moving content is build/tools/moving-desktop (or $MOVING_DESKTOP).

VS_PIDS=()
VS_RUNTIME=""

# start_virtual_desktop WIDTH HEIGHT: sets DISPLAY to a new Xvfb display.
start_virtual_desktop() {
  local width=$1 height=$2 chosen
  # Xvfb picks a free display and says which: a guessed number races with
  # other X servers starting on a busy machine.
  chosen=$(mktemp "${TMPDIR:-/tmp}"/orvex-display-XXXXXX)
  Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" -nolisten tcp 3>"$chosen" >/dev/null 2>&1 &
  VS_PIDS+=($!)
  for _ in $(seq 100); do [ -s "$chosen" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$chosen")"
  rm -f "$chosen"
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  "${MOVING_DESKTOP:-build/tools/moving-desktop}" >/dev/null 2>&1 </dev/null &
  VS_PIDS+=($!)
  for _ in $(seq 100); do xdotool search --onlyvisible --name . >/dev/null 2>&1 && break; sleep 0.1; done
}

# start_virtual_microphone: a 440 Hz tone as the default source "Virtual Microphone".
start_virtual_microphone() {
  VS_RUNTIME=$(mktemp -d "${TMPDIR:-/tmp}"/orvex-pulse-XXXXXX)
  chmod 700 "$VS_RUNTIME"
  XDG_RUNTIME_DIR="$VS_RUNTIME" HOME="$VS_RUNTIME" pulseaudio --daemonize=no --exit-idle-time=-1 -n \
    --load=module-native-protocol-unix \
    --load="module-null-sink sink_name=tone rate=44100" \
    --load="module-sine sink=tone frequency=440" \
    --load="module-remap-source master=tone.monitor source_name=mic source_properties='device.description=\"Virtual Microphone\"'" \
    >"$VS_RUNTIME/pulse.log" 2>&1 &
  VS_PIDS+=($!)
  export PULSE_SERVER="unix:$VS_RUNTIME/pulse/native"
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl set-default-source mic >/dev/null
  # A null sink nobody listens to closely renders in blocks of up to two
  # seconds; a quiet listener keeps it answering at once, as a real microphone does.
  parec --raw --latency-msec=20 -d tone.monitor >/dev/null 2>&1 &
  VS_PIDS+=($!)
  # The sink takes up the small steps when its current block ends; suspended
  # and resumed, it starts the next one now.
  for _ in $(seq 100); do pactl list short source-outputs | grep -q protocol-native && break; sleep 0.05; done
  pactl suspend-sink tone 1 && pactl suspend-sink tone 0
}

stop_virtual_session() {
  local pid
  for pid in "${VS_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  # A helper that ignores the request is killed.
  for _ in $(seq 20); do
    local alive=0
    for pid in "${VS_PIDS[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ "$alive" = 0 ] && break
    sleep 0.1
  done
  for pid in "${VS_PIDS[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  for pid in "${VS_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  VS_PIDS=()
  [ -n "$VS_RUNTIME" ] && rm -rf "$VS_RUNTIME"
  VS_RUNTIME=""
}
