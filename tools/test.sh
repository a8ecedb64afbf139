#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite:
# the plain build, then the recording tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the concurrency tests under ThreadSanitizer.
# The tests start their own virtual desktop, PulseAudio server, nginx, tray host
# and headless Wayland session.
set -euo pipefail
cd "$(dirname "$0")/.."
phase() { echo "== $(date +%T) $*"; }
phase "dependencies"
tools/install-deps.sh
phase "engine layering"
tools/check-layers.sh
jobs=$(nproc)
# Ninja schedules the build better than make on two cores; a build folder made
# earlier keeps the generator it was made with.
export CMAKE_GENERATOR=Ninja
# Line tables are all a failing test's backtrace needs, and build much faster
# than full debug information.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" >/dev/null
phase "plain build"
cmake --build build -j"$jobs"
phase "Wayland session fixture"
# The session's packages, its user and the rebuilt portal backend: the tests'
# own, never installed over the system's.
tools/wayland-fixture.sh build
phase "plain tests"
# The recording tests measure frame rates: run them one at a time. The
# ten-minute clock test of the desktop's sound (label soak) is left to
# SOAK=1: beside the timing tests it made one of them miss, and after them it
# would take the run past 40 minutes.
ctest --test-dir build -LE soak --output-on-failure
if [ "${SOAK:-0}" = 1 ]; then
  phase "soak test"
  ctest --test-dir build -L soak --output-on-failure
fi

# The sanitizer builds leave the application out: the engine is what they check.
sanitized=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEX_BUILD_APP=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1"
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1")
phase "AddressSanitizer and UndefinedBehaviorSanitizer build"
cmake -S . -B build-asan "${sanitized[@]}" -DORVEX_SANITIZERS=address,undefined >/dev/null
cmake --build build-asan -j"$jobs" --target recording_tests
phase "AddressSanitizer and UndefinedBehaviorSanitizer tests"
# Slow end-to-end cases run once, in the plain build: the sanitizer runs leave
# out the longest ones whose paths the cases they keep also take (the desktop
# sound alone and mixed: the track case mixes it too; a hundred read errors:
# fifteen take the same retry path).
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  GTEST_FILTER="-DesktopSoundTest.TheDesktopSoundIsRecordedAloneOrMixedIntoTheMicrophonesTrack:\
CaptureThreadsTest.HundredReadErrorsEndTheWholeRecording" \
  ctest --test-dir build-asan -L recording --output-on-failure

phase "ThreadSanitizer build"
cmake -S . -B build-tsan "${sanitized[@]}" -DORVEX_SANITIZERS=thread >/dev/null
cmake --build build-tsan -j"$jobs" --target concurrency_tests
phase "ThreadSanitizer tests"
# The desktop sound's threads under ThreadSanitizer: a track beside the
# microphone mixed for a stream, an output followed, an output that renders
# nothing; its other cases run in the two builds before.
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tools/tsan.supp" \
  GTEST_FILTER="-DesktopSoundTest.TheDesktopSoundIsRecordedAloneOrMixedIntoTheMicrophonesTrack:\
DesktopSoundTest.PlayedMusicIsHeardOnceBesideTheDesktopSound:DesktopSoundTest.AnOutputThatGoesAwayIsFollowedToTheNextOne" \
  ctest --test-dir build-tsan -L concurrency --output-on-failure
phase "done"
