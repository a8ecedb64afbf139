// The capmill command in a real headless Wayland session (sway, PipeWire,
// WirePlumber, the desktop portal and its wlroots backend), started afresh
// for each case by tools/in-wayland-session, with the project's moving
// desktop shown through XWayland. The recorder sees no X display of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "AvSyncAnalysis.h"
#include "MediaProbe.h"
#include "Processes.h"
#include "WaylandSession.h"
#include "src/capture/ScreenSource.h"

using namespace testsupport;

namespace {

class CapmillWayland : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = WaylandSessionMissing(); !why.empty()) GTEST_SKIP() << why;
    // The session's user writes here; the test reads.
    ::chmod(dir_.path().c_str(), 0777);
  }
  // Runs the shell command in a fresh session; returns its exit status.
  int InSession(const std::string& content, const std::string& command, const std::string& environment = "") {
    return InWaylandSession(content, command, dir_ / "session.log", dir_ / "stdout.txt", environment);
  }
  std::string Record(const std::string& name, const std::string& arguments) {
    return std::string(CAPMILL_CLI_PATH) + " record " + (dir_ / name) + " --fps 30 --no-audio " + arguments +
           " 2>" + (dir_ / "stderr.txt");
  }
  std::string Said() { return ReadFile(dir_ / "stderr.txt") + ReadFile(dir_ / "stdout.txt"); }

  TempDir dir_;
};

// Each moment of the frame grid shows the picture captured at or before it:
// no frame shows what the moving desktop drew after the frame's own moment
// (5 ms allowed for the compositor's stamping), nor what it drew more than a
// second before. A frame's moment is its time on the recording's clock,
// which the debug log places on the monotonic clock the desktop draws.
void ExpectNoFrameShowsALaterPicture(const std::string& path, const std::string& debugLog) {
  const std::string log = ReadFile(debugLog);
  long long startUs = 0;
  int delayMs = 0;
  const size_t started = log.find("Recording clock started at "), reset = log.find("audio delay reset to ");
  ASSERT_TRUE(started != std::string::npos && reset != std::string::npos) << log;
  ASSERT_EQ(std::sscanf(log.c_str() + started, "Recording clock started at %lld us", &startUs), 1);
  ASSERT_EQ(std::sscanf(log.c_str() + reset, "audio delay reset to %dms", &delayMs), 1);
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok && file.Video());
  const std::vector<int64_t> pts = file.Video()->SortedPts();
  const double tick = static_cast<double>(file.Video()->timeBaseNum) / file.Video()->timeBaseDen;
  const std::vector<std::optional<uint32_t>> drawn = DrawnClockInEveryFrame(path);
  ASSERT_EQ(drawn.size(), pts.size());
  size_t read = 0;
  int latest = -1000000, late = 0;
  for (size_t i = 0; i < pts.size(); ++i) {
    if (!drawn[i]) continue;
    ++read;
    const long long momentMs = (startUs + std::llround(pts[i] * tick * 1e6)) / 1000 - delayMs;
    const int ahead = static_cast<int32_t>(*drawn[i] - static_cast<uint32_t>(momentMs));
    latest = std::max(latest, ahead);
    if (ahead > 5 && late++ < 5) ADD_FAILURE() << "frame " << i << " shows a picture drawn " << ahead << " ms after its moment";
    if (ahead < -1000) ADD_FAILURE() << "frame " << i << " shows a picture drawn " << -ahead << " ms before its moment";
  }
  EXPECT_GE(read * 10, pts.size() * 9) << "frames whose drawn clock can be read";
  std::printf("%zu frames: drawn at most %d ms after their moment\n", read, latest);
}

TEST(ScreenSourceChoice, TheSessionDecidesUnlessAskedAndSaysWhy) {
  using capmill::ChooseScreenSource;
  EXPECT_TRUE(ChooseScreenSource("", nullptr, "wayland-0", nullptr).portal);
  EXPECT_EQ(ChooseScreenSource("", nullptr, "wayland-0", nullptr).why, "a Wayland session: WAYLAND_DISPLAY is set");
  EXPECT_TRUE(ChooseScreenSource("", nullptr, nullptr, "wayland").portal);
  EXPECT_FALSE(ChooseScreenSource("", nullptr, "", "x11").portal);
  EXPECT_FALSE(ChooseScreenSource("x11", nullptr, "wayland-0", "wayland").portal);
  EXPECT_FALSE(ChooseScreenSource("", "x11", "wayland-0", nullptr).portal);
  EXPECT_EQ(ChooseScreenSource("", "x11", "wayland-0", nullptr).why, "ORVEX_SCREEN_SOURCE=x11");
  EXPECT_TRUE(ChooseScreenSource("", "portal", nullptr, nullptr).portal);
  EXPECT_TRUE(ChooseScreenSource("portal", "x11", nullptr, nullptr).portal);
  EXPECT_FALSE(ChooseScreenSource("", "pipewire", nullptr, nullptr).portal);  // an unknown name asks nothing
  EXPECT_FALSE(capmill::SetScreenSourceSetting("wayland"));
}

// A Wayland session whose portal cannot be reached: the recording fails and
// says why, instead of recording XWayland's black root window.
TEST_F(CapmillWayland, WithoutAPortalAWaylandSessionRecordsNothingAndSaysWhy) {
  std::string said;
  const std::string path = dir_ / "none.mp4";
  EXPECT_EQ(RunCommand("env -u DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY=wayland-9 XDG_RUNTIME_DIR=" + dir_.path() + " " +
                           CAPMILL_CLI_PATH + " record " + path + " --seconds 2 --no-audio 2>&1",
                       &said),
            1);
  EXPECT_NE(said.find("Screen sharing needs the desktop portal, and this session has no D-Bus session bus"),
            std::string::npos)
      << said;
  EXPECT_FALSE(std::filesystem::exists(path));
}

// 10 s at 30 fps of the moving desktop: the frames are all there, they are
// the session's content (not black), and they move.
TEST_F(CapmillWayland, TheScreenIsRecordedThroughThePortalAtTheFullRate) {
  ASSERT_EQ(InSession("moving", "ORVEX_DEBUG_LOG=" + (dir_ / "debug.log") + " " +
                                    Record("moving.mp4", "--seconds 10")),
            0)
      << Said() << ReadFile(dir_ / "session.log");
  const std::string path = dir_ / "moving.mp4";
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok && file.Video()) << Said();
  EXPECT_EQ(file.Video()->width, 1280);
  EXPECT_GE(file.Video()->pts.size(), 297u);
  EXPECT_EQ(DecodeErrors(path), "");
  EXPECT_GE(ChangingShare(path, dir_ / "grey.raw"), 0.8);
  EXPECT_GT(MeanBrightness(path, 5.0), 10) << "a black picture, or none";
  EXPECT_NE(ReadFile(dir_ / "debug.log").find("Screen source: the desktop portal (a Wayland session: WAYLAND_DISPLAY is set)"),
            std::string::npos);
  ExpectNoFrameShowsALaterPicture(path, dir_ / "debug.log");
}

// capmill's own default rate, 10 frames a second, is coarser than the
// screen's changes: several pictures come between two moments of the grid,
// and each moment still shows the screen as it was then (a moment's own
// picture was once pushed out by the later ones, and nothing was recorded).
TEST_F(CapmillWayland, ARateBelowTheScreensStillShowsEveryMoment) {
  ASSERT_EQ(InSession("moving", "ORVEX_DEBUG_LOG=" + (dir_ / "debug.log") + " " + Record("ten.mp4", "--seconds 5 --fps 10")),
            0)
      << Said();
  const ProbedFile file = ProbeFile(dir_ / "ten.mp4");
  ASSERT_TRUE(file.ok && file.Video()) << Said();
  EXPECT_GE(file.Video()->pts.size(), 49u);
  EXPECT_GE(ChangingShare(dir_ / "ten.mp4", dir_ / "grey.raw"), 0.8);
  ExpectNoFrameShowsALaterPicture(dir_ / "ten.mp4", dir_ / "debug.log");
}

// Nothing changes for the whole recording: the portal sends one picture,
// and the recording still holds every frame of its grid.
TEST_F(CapmillWayland, AStillScreenIsRecordedAtTheFullRate) {
  // The source's own count of the pictures that came says why, if it fails.
  ASSERT_EQ(InSession("still", "ORVEX_DEBUG_LOG=" + (dir_ / "debug.log") + " " + Record("still.mp4", "--seconds 10")),
            0)
      << Said() << ReadFile(dir_ / "debug.log") << ReadFile(dir_ / "session.log");
  const ProbedFile file = ProbeFile(dir_ / "still.mp4");
  ASSERT_TRUE(file.ok && file.Video()) << Said();
  EXPECT_GE(file.Video()->pts.size(), 297u);
}

// The portal's backend dies 5 s in: the recording ends like a lost display,
// with the line that says so, exit 1 and a file that plays to its end.
TEST_F(CapmillWayland, ALostShareEndsTheRecordingAndKeepsTheFile) {
  const int status =
      InSession("moving", Record("lost.mp4", "--seconds 30") + " & sleep 6; kill -9 $(cat @RUNTIME@/backend.pid); wait $!");
  EXPECT_EQ(status, 1) << Said();
  EXPECT_NE(Said().find("Screen sharing lost: recording stopped after 00:0"), std::string::npos) << Said();
  const std::string path = dir_ / "lost.mp4";
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok && file.Video()) << Said();
  EXPECT_GE(file.Video()->DurationSeconds(), 4.0);
  EXPECT_LE(file.Video()->DurationSeconds(), 8.0);
  EXPECT_EQ(DecodeErrors(path), "");
}

// The person refuses the share at the desktop's picker, or nobody is there
// to answer it (a scheduled start): the recording does not start, says why,
// writes no file, and does not wait on the picker for more than a minute.
TEST_F(CapmillWayland, ARefusedOrUnansweredShareRecordsNothingAndSaysWhy) {
  const auto attempt = [&](const std::string& chooser, const std::string& name) {
    const std::string path = dir_ / name;
    const auto started = std::chrono::steady_clock::now();
    const int status = InSession("still", Record(name, "--seconds 5"), "WAYLAND_CHOOSER=\"" + chooser + "\"");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(status, 1) << Said();
    EXPECT_FALSE(std::filesystem::exists(path)) << name;
    return seconds;
  };
  // The reason is the recording's stop reason, as the application shows it.
  attempt("false", "refused.mp4");
  EXPECT_NE(Said().find("capmill: recording failed: Screen sharing was not allowed"), std::string::npos) << Said();
  // A desktop whose screen-sharing backend has gone is not a refusal.
  const std::string gone = dir_ / "gone.mp4";
  EXPECT_EQ(InSession("still", "kill -9 $(cat @RUNTIME@/backend.pid); sleep 0.5; " + Record("gone.mp4", "--seconds 5")),
            1)
      << Said();
  EXPECT_NE(Said().find("capmill: recording failed: Screen sharing is not available: "), std::string::npos) << Said();
  EXPECT_EQ(Said().find("was not allowed"), std::string::npos) << Said();
  EXPECT_FALSE(std::filesystem::exists(gone));
  const double waited = attempt("sleep 600", "unanswered.mp4");
  EXPECT_NE(Said().find("capmill: recording failed: Screen sharing was not answered"), std::string::npos) << Said();
  EXPECT_GE(waited, 59.0);
  EXPECT_LE(waited, 75.0);
}

// The person stops sharing 5 s in (the desktop's button; here the test
// backend's stand-in for it): the portal closes the session, and the
// recording ends as if asked to, with its line, exit 0 and a finished file.
TEST_F(CapmillWayland, StoppingTheShareEndsTheRecordingNormally) {
  const int status = InSession(
      "moving", Record("stopped.mp4", "--seconds 30") +
                    " & sleep 6; dbus-send --session --print-reply --dest=org.freedesktop.impl.portal.desktop.wlr "
                    "/org/freedesktop/portal/desktop org.orvex.TestFixture.StopSharing >/dev/null; wait $!");
  EXPECT_EQ(status, 0) << Said();
  EXPECT_NE(Said().find("Screen sharing stopped: recording ended at 00:0"), std::string::npos) << Said();
  EXPECT_EQ(Said().find("Screen sharing lost"), std::string::npos) << Said();
  const std::string path = dir_ / "stopped.mp4";
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok && file.Video()) << Said();
  EXPECT_GE(file.Video()->DurationSeconds(), 4.0);
  EXPECT_LE(file.Video()->DurationSeconds(), 8.0);
  EXPECT_EQ(DecodeErrors(path), "");
}

// Flashes and beeps made at the same instant, 4 s apart, land together
// within one frame of 30 fps: the picture through the portal, the sound
// through the microphone. As in the X11 case the ruler is a 60 fps
// recording, and the microphone a PulseAudio server of the test's own, so
// that what is judged is the recorder, not where a flash fell between two
// pictures nor the beep tool's timing. The recording's offset is the
// middle one of five events: now and then the compositor's chain delivers
// a picture after its moment was recorded (about once in 30 s here), and
// that one event shows a frame or more late; no event may be off by more
// than 100 ms.
TEST_F(CapmillWayland, SoundAndPictureMeetWithinOneFrame) {
  if (!HaveProgram("pulseaudio")) GTEST_SKIP() << "pulseaudio is not installed";
  const std::string script = dir_ / "sync.sh";
  std::ofstream(script) << "export HOME=$XDG_RUNTIME_DIR/home PULSE_RUNTIME_PATH=$XDG_RUNTIME_DIR/mic\n"
                           "pulseaudio --daemonize=no --exit-idle-time=-1 -n --load=module-native-protocol-unix "
                           "'--load=module-null-sink sink_name=tone rate=44100' "
                           "'--load=module-sine sink=tone frequency=440' "
                           "'--load=module-remap-source master=tone.monitor source_name=mic "
                           "source_properties=device.description=SessionMic' >/dev/null 2>&1 &\n"
                           "server=$!\n"
                           "export PULSE_SERVER=unix:$PULSE_RUNTIME_PATH/native\n"
                           "for i in $(seq 100); do [ -S $PULSE_RUNTIME_PATH/native ] && break; sleep 0.05; done\n"
                           // As in every rig of a virtual microphone: a quiet listener keeps the null sink
                           // rendering in small steps, as a real microphone delivers, instead of blocks of up
                           // to two seconds whose latency the server counts as the sound's age.
                           "parec --raw --latency-msec=20 -d tone.monitor >/dev/null 2>&1 &\nlistener=$!\n"
                           // The sink takes up the small steps only when its current block ends (until then
                           // the microphone's stamps move by whole blocks, and on a busy machine the
                           // recording fills and slews what was only the rig settling); suspended and
                           // resumed, it starts its next block at once.
                           "for i in $(seq 100); do pactl list short source-outputs | grep -q protocol-native && break; "
                           "sleep 0.05; done\npactl suspend-sink tone 1; pactl suspend-sink tone 0\n"
                        // The programs come as arguments: the session names them where its user reaches them.
                        << "\"$1\" --sink tone --every 4 --count 5 >" << (dir_ / "beeps.log") << " 2>&1 &\n"
                        << "ORVEX_DEBUG_LOG=" << (dir_ / "debug.log") << " \"$2\" record "
                        << (dir_ / "sync.mp4") << " --fps 60 --seconds 24 --mic SessionMic 2>" << (dir_ / "stderr.txt")
                        << "\n"
                        << "status=$?\nwait $!\nkill $listener $server\nexit $status\n";
  ::chmod(script.c_str(), 0755);
  ASSERT_EQ(InSession("still", script + " " + ORVEX_FLASH_BEEP + " " + CAPMILL_CLI_PATH), 0)
      << Said() << ReadFile(dir_ / "session.log");
  const avsync::Analysis analysis = avsync::Analyze(dir_ / "sync.mp4");
  ASSERT_EQ(analysis.error, "");
  ASSERT_EQ(analysis.events.size(), 5u) << analysis.flashes.size() << " flashes, " << analysis.beeps.size()
                                        << " beeps; " << ReadFile(dir_ / "beeps.log");
  std::vector<double> offsets;
  for (const avsync::Event& event : analysis.events) {
    std::printf("event at %.3f s: sound %+.1f ms after picture\n", event.flashSeconds, event.OffsetMs());
    EXPECT_LE(std::abs(event.OffsetMs()), 100) << "event at " << event.flashSeconds << " s";
    offsets.push_back(event.OffsetMs());
  }
  std::nth_element(offsets.begin(), offsets.begin() + 2, offsets.end());
  EXPECT_LE(std::abs(offsets[2]), 33.3) << "the beeps' latencies: " << ReadFile(dir_ / "beeps.log")
                                        << ReadFile(dir_ / "debug.log");
}

// The share chosen once is restored the next time without asking: the
// token the first recording kept is passed, the backend restores from it,
// and the token the portal gives back (the same one, after a restore) is
// kept again for the next time.
TEST_F(CapmillWayland, TheNextRecordingRestoresTheShareWithTheKeptToken) {
  const std::string tokenFile = "$XDG_STATE_HOME/OrvexLite/screen-share-token";
  ASSERT_EQ(InSession("moving", Record("first.mp4", "--seconds 2") + " && cp " + tokenFile + " " +
                                    (dir_ / "first-token") + " && " + Record("second.mp4", "--seconds 2") +
                                    " && cp " + tokenFile + " " + (dir_ / "second-token")),
            0)
      << Said() << ReadFile(dir_ / "session.log");
  const std::string first = ReadFile(dir_ / "first-token"), second = ReadFile(dir_ / "second-token");
  EXPECT_EQ(first.size(), 37u) << first;  // a UUID and a line end
  EXPECT_EQ(second, first);
  const std::string log = ReadFile(dir_ / "session.log");
  const size_t restored = log.find("restoring session from data");
  EXPECT_NE(restored, std::string::npos) << log;
  // Only the second request restores: the first had nothing to restore.
  EXPECT_EQ(log.find("restoring session from data", restored + 1), std::string::npos);
  for (const char* name : {"first.mp4", "second.mp4"}) {
    const ProbedFile file = ProbeFile(dir_ / name);
    ASSERT_TRUE(file.ok && file.Video()) << name << Said();
    EXPECT_GE(file.Video()->pts.size(), 58u) << name;
  }
}

// wlroots sends nothing until the screen changes while the cast of the
// recording before still waits for a change: a recording started on that
// still screen runs, and its picture begins with the screen's first change
// (the moving desktop, 2 s in) instead of failing for want of a picture.
TEST_F(CapmillWayland, ARecordingStartedOnAStillScreenBeginsAtItsFirstChange) {
  const std::string moving = ORVEX_MOVING_DESKTOP;
  ASSERT_EQ(InSession("still", Record("first.mp4", "--seconds 1") + " && { (sleep 2; exec " + moving +
                                   " >/dev/null 2>&1) & ORVEX_DEBUG_LOG=" + (dir_ / "debug.log") + " " +
                                   Record("second.mp4", "--seconds 5") + "; }"),
            0)
      << Said() << ReadFile(dir_ / "session.log");
  const ProbedFile first = ProbeFile(dir_ / "first.mp4"), second = ProbeFile(dir_ / "second.mp4");
  ASSERT_TRUE(first.ok && first.Video() && second.ok && second.Video()) << Said();
  // Both files start their timelines alike: the second's picture begins
  // later by the wait for the change, and then runs to the end.
  const double late = second.Video()->StartSeconds() - first.Video()->StartSeconds();
  EXPECT_GE(late, 0.5);
  EXPECT_LE(late, 4.0);
  EXPECT_GE(second.Video()->DurationSeconds(), 5.0 - late - 0.5);
  EXPECT_GE(second.Video()->pts.size(), 30u);
  EXPECT_EQ(DecodeErrors(dir_ / "second.mp4"), "");
  EXPECT_NE(ReadFile(dir_ / "debug.log").find("Screen sharing: no picture yet"), std::string::npos);
}

// The monitor's mode changes 3 s in (a new resolution, as a person or a
// scale change makes it): the stream's buffers are renegotiated, and the
// pictures of the new size are scaled to the size the encoder started with,
// at the full rate, still moving.
TEST_F(CapmillWayland, AScreenThatChangesSizeIsScaledToTheRecordingsSize) {
  ASSERT_EQ(InSession("moving", "ORVEX_DEBUG_LOG=" + (dir_ / "debug.log") + " " + Record("resized.mp4", "--seconds 8") +
                                    " & sleep 4; SWAYSOCK=$(cat @RUNTIME@/sway-socket) swaymsg output HEADLESS-1 mode "
                                    "960x540@60Hz >/dev/null; wait $!"),
            0)
      << Said() << ReadFile(dir_ / "session.log");
  const std::string path = dir_ / "resized.mp4";
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok && file.Video()) << Said();
  EXPECT_EQ(file.Video()->width, 1280);
  EXPECT_EQ(file.Video()->height, 720);
  EXPECT_GE(file.Video()->pts.size(), 237u);
  EXPECT_EQ(DecodeErrors(path), "");
  EXPECT_GE(ChangingShare(path, dir_ / "grey.raw"), 0.8);
  EXPECT_NE(ReadFile(dir_ / "debug.log").find("Screen sharing: the screen is now 960x540"), std::string::npos)
      << ReadFile(dir_ / "debug.log");
}

// The camera is drawn by the engine: no window could be kept at a corner of
// a Wayland desktop. A green circle at Bottom Right on the still desktop.
TEST_F(CapmillWayland, TheCameraIsDrawnIntoThePicture) {
  ASSERT_EQ(InSession("still", Record("camera.mp4", "--seconds 3 --camera lavfi:color=c=green:size=640x480:rate=15 "
                                                    "--camera-size 200 --camera-place \"Bottom Right\"")),
            0)
      << Said();
  const RgbPicture picture = DecodePicture(dir_ / "camera.mp4", 2);
  ASSERT_TRUE(picture.ok()) << Said();
  const int left = 1280 - 200 - 10, top = 720 - 200 - 10;
  const uint32_t desktop = picture.At(640, 360);
  EXPECT_FALSE(CloseColour(desktop, 0x008000, 60)) << std::hex << desktop;
  EXPECT_TRUE(CloseColour(picture.At(left + 100, top + 100), 0x008000, 40)) << std::hex << picture.At(left + 100, top + 100);
  EXPECT_TRUE(CloseColour(picture.At(left + 4, top + 4), desktop, 12)) << std::hex << picture.At(left + 4, top + 4);
}

// Pixels unlike the desktop's colour where the arrow would hang from its tip
// at x,y: a cursor is a dark arrow in a light outline.
int ArrowPixels(const RgbPicture& picture, int x, int y) {
  const uint32_t desktop = picture.At(picture.width / 2, 10);
  int unlike = 0;
  for (int row = y; row < y + 24; ++row)
    for (int column = x; column < x + 16; ++column) unlike += !CloseColour(picture.At(column, row), desktop, 60);
  return unlike;
}

// The cursor is in the picture where the pointer is, and follows it on a
// still screen (the backend embeds it; headless sway has no pointer of its
// own, so the fixture's virtual pointer stands in for the mouse).
TEST_F(CapmillWayland, TheCursorIsDrawnWhereThePointerIs) {
  const std::string pointer = ORVEX_VIRTUAL_POINTER;
  if (!std::filesystem::exists(pointer)) GTEST_SKIP() << "the virtual pointer is not built (tools/wayland-fixture.sh)";
  // At (300, 200) for the first 3 s, then at (900, 500).
  ASSERT_EQ(InSession("still", pointer + " 1280 720 300,200,3 900,500,9 & sleep 0.5; " +
                                   Record("cursor.mp4", "--seconds 5") + "; status=$?; kill $!; exit $status"),
            0)
      << Said() << ReadFile(dir_ / "session.log");
  const RgbPicture early = DecodePicture(dir_ / "cursor.mp4", 0.5), late = DecodePicture(dir_ / "cursor.mp4", 4.0);
  ASSERT_TRUE(early.ok() && late.ok()) << Said();
  EXPECT_GE(ArrowPixels(early, 300, 200), 30);
  EXPECT_LE(ArrowPixels(early, 900, 500), 2);
  EXPECT_LE(ArrowPixels(late, 300, 200), 2);
  EXPECT_GE(ArrowPixels(late, 900, 500), 30);
}

// A rectangle of the shared screen, at its own size: the pointer at
// (400, 300) of the screen is at (100, 100) of the rectangle from (300, 200).
TEST_F(CapmillWayland, ARegionIsCutFromTheSharedScreen) {
  const std::string pointer = ORVEX_VIRTUAL_POINTER;
  if (!std::filesystem::exists(pointer)) GTEST_SKIP() << "the virtual pointer is not built (tools/wayland-fixture.sh)";
  ASSERT_EQ(InSession("still", pointer + " 1280 720 400,300,9 & sleep 0.5; " +
                                   Record("region.mp4", "--seconds 3 --region 300,200,641,361") +
                                   "; status=$?; kill $!; exit $status"),
            0)
      << Said();
  const ProbedFile file = ProbeFile(dir_ / "region.mp4");
  ASSERT_TRUE(file.ok && file.Video()) << Said();
  EXPECT_EQ(file.Video()->width, 640);
  EXPECT_EQ(file.Video()->height, 360);
  EXPECT_GE(file.Video()->pts.size(), 85u);
  const RgbPicture picture = DecodePicture(dir_ / "region.mp4", 2.0);
  ASSERT_TRUE(picture.ok());
  EXPECT_GE(ArrowPixels(picture, 100, 100), 30);
  EXPECT_LE(ArrowPixels(picture, 400, 300), 2);
}

}  // namespace

// Two outputs, the second plain red; a stand-in picker that counts its calls
// chooses the first, then the second, then refuses. --choose forgets the
// command's stored permission: the picker is asked again and the red output
// recorded, a plain start after it keeps that choice without asking, and a
// --choose that is refused records nothing and leaves no permission stored.
TEST_F(CapmillWayland, ChooseForgetsTheStoredShareAndARefusalStoresNone) {
  const std::string out = dir_.path(), chooser = dir_ / "chooser.sh";
  std::ofstream(chooser) << "#!/bin/sh\nn=$(( $(cat " << out << "/asked 2>/dev/null || echo 0) + 1 ))\necho $n >" << out
                         << "/asked\ncase $n in 1) echo HEADLESS-1;; 2) echo HEADLESS-2;; *) exit 1;; esac\n";
  ::chmod(chooser.c_str(), 0755);
  // The pointer crosses the red output, which would otherwise never change.
  const std::string wiggle = std::string(ORVEX_VIRTUAL_POINTER) + " 2560 720 1500,200,0.4 1600,250,0.4 1700,200,0.4 & ";
  const std::string token = "@RUNTIME@/state/OrvexLite/screen-share-token";
  const std::string script = Record("a.mp4", "--seconds 2") + "; " + wiggle + Record("b.mp4", "--seconds 2 --choose") +
                             "; " + wiggle + Record("c.mp4", "--seconds 2") + "; " + Record("d.mp4", "--seconds 2 --choose") +
                             "; echo refused=$?; test -e " + token + " && echo token-kept; exit 0";
  ASSERT_EQ(InSession("still", script, "WAYLAND_OUTPUTS=2 WAYLAND_CHOOSER=" + chooser), 0) << Said();
  EXPECT_EQ(ReadFile(dir_ / "asked"), "3\n") << Said();
  const auto red = [&](const std::string& name) {
    const RgbPicture picture = DecodePicture(dir_ / name, 1.0);
    EXPECT_TRUE(picture.ok()) << name << "\n" << Said();
    return picture.ok() && CloseColour(picture.At(640, 600), 0xc02020, 40);
  };
  EXPECT_FALSE(red("a.mp4"));
  EXPECT_TRUE(red("b.mp4")) << "--choose did not ask again";
  EXPECT_TRUE(red("c.mp4")) << "the new choice was not kept";
  EXPECT_NE(Said().find("refused=1"), std::string::npos) << Said();
  EXPECT_EQ(Said().find("token-kept"), std::string::npos) << "a refused --choose left a permission stored";
  EXPECT_FALSE(std::filesystem::exists(dir_ / "d.mp4"));
}
