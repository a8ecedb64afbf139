// The real OrvexLite program in a headless Wayland session, running on Qt's
// Wayland platform (nothing forces X11), recording through the desktop
// portal and controlled by second starts, as a key bound in the desktop's
// own shortcut settings would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "Fixtures.h"
#include "MediaProbe.h"
#include "Processes.h"
#include "WaylandSession.h"
#include "core/RecentFiles.h"
#include "core/Settings.h"
#include "platform/RegistryStore.h"

using namespace testsupport;

namespace {

class AppOnWayland : public ::testing::Test {
 protected:
  using Values = std::vector<std::pair<std::string, std::string>>;
  void SetUp() override {
    if (const std::string why = WaylandSessionMissing(); !why.empty()) GTEST_SKIP() << why;
    ::chmod(dir_.path().c_str(), 0777);  // the session's user writes here
  }
  std::string Said() { return ReadFile(dir_ / "stdout.txt") + ReadFile(dir_ / "app.log"); }
  // The store the program starts with: recordings into this folder as
  // NAME.mp4, no microphone, and the values given. The session's start of
  // the script puts it in place, and starts the program with `command`.
  std::string StartWithStore(const std::string& name, const Values& values, const std::string& command) {
    const std::string out = dir_.path();
    orvex::RegistryStore store(dir_ / "store.txt", dir_ / "autostart");
    Values all = {{"FolderPath", out}, {"DefaultOutfilename", name}, {"RecordAudio", "FALSE"}};
    all.insert(all.end(), values.begin(), values.end());
    for (const auto& [key, value] : all) EXPECT_TRUE(store.WriteValue(orvex::kRootKey, key, value));
    ::chmod((dir_ / "store.txt").c_str(), 0644);  // for the session's user to copy
    return "mkdir -p \"$XDG_CONFIG_HOME/OrvexLite\"; cp " + out +
           "/store.txt \"$XDG_CONFIG_HOME/OrvexLite/registry.txt\"; "
           "export ORVEX_DEBUG_LOG=" +
           out + "/debug.log; " + ORVEX_PROGRAM + " " + command + " >" + out + "/app.log 2>&1 & app=$!; ";
  }
  TempDir dir_;
};

}  // namespace

// "OrvexLite StartRecordingMinimize", then PauseRecording, ResumeRecording
// and StopRecording from second starts: the moving desktop is in the file at
// the full rate without the pause, and the store keeps the portal's token
// for the next recording. The camera (a green generated one) and the brand
// card (a logo, magenta on its left, yellow on its right) are drawn into the
// video: no window can be kept at a corner of a Wayland desktop.
TEST_F(AppOnWayland, StartedPausedResumedAndStoppedByCommandsItRecordsTheScreen) {
  const std::string program = ORVEX_PROGRAM, out = dir_.path();
  const std::string camera = "lavfi:color=c=green:s=320x240:r=15", logo = dir_ / "logo.png";
  ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -f lavfi -i "
                       "color=yellow:size=400x100,drawbox=x=0:y=0:w=200:h=100:color=magenta:t=fill -frames:v 1 " +
                       logo),
            0);
  const std::string script = "export ORVEX_EXTRA_CAMERA=\"" + camera + "\"; " +
                             StartWithStore("recording",
                                            {{"ShowAdvancedOptions", "TRUE"},
                                             {"IncludeCamera", "TRUE"},
                                             {"SelectedCamera", camera},
                                             {"CameraSize", "200"},
                                             {"CameraPlacement", "Bottom Right"},
                                             {"EnableBrand", "TRUE"},
                                             {"BrandShowName", "FALSE"},
                                             {"BrandShowTitle", "FALSE"},
                                             {"BrandLogoPath", logo},
                                             {"BrandPosition", "0"},
                                             {"BrandTransparent", "FALSE"}},
                                            "StartRecordingMinimize") +
                             // Recording once the engine's capture threads run, then 6 s more.
                             "for i in $(seq 100); do grep -q \"Starting video thread\" " + out +
                             "/app.log && break; sleep 0.1; done; "
                             "sleep 3; " +
                             program + " PauseRecording; echo pause=$?; sleep 3; " + program +
                             " ResumeRecording; echo resume=$?; sleep 3; " + program +
                             " StopRecording; echo stop=$?; "
                             "for i in $(seq 100); do grep -q \"Saving file path\" " +
                             out +
                             "/debug.log && break; sleep 0.1; done; "
                             "sleep 0.5; kill $app; wait $app; "
                             "cp \"$XDG_CONFIG_HOME/OrvexLite/registry.txt\" " +
                             out + "/";
  // With the bar's tray to come back from, the window goes there (without
  // one it would stay, minimised, over the desktop being recorded).
  ASSERT_EQ(InWaylandSession("moving", script, dir_ / "session.log", dir_ / "stdout.txt", "WAYLAND_BAR=1"), 0)
      << Said();
  for (const char* answered : {"pause=0", "resume=0", "stop=0"})
    EXPECT_NE(ReadFile(dir_ / "stdout.txt").find(answered), std::string::npos) << answered << "\n" << Said();
  const std::string debug = ReadFile(dir_ / "debug.log");
  EXPECT_NE(debug.find("Display platform: wayland\n"), std::string::npos) << debug;
  EXPECT_NE(debug.find("Command from another start: StopRecording\n"), std::string::npos) << debug;
  // No keys can be grabbed, and Debian 12's portal has no global shortcuts:
  // the window says which command to bind instead.
  EXPECT_NE(debug.find("Global shortcuts: the desktop portal has none"), std::string::npos) << debug;
  EXPECT_NE(debug.find("No keys can be taken here: bind one to \"OrvexLite ToggleRecording\""), std::string::npos)
      << debug;

  const std::string path = dir_ / "recording.mp4";
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok && file.Video()) << Said() << debug;
  EXPECT_EQ(DecodeErrors(path), "");
  // 3 s, 3 s paused, 3 s: the pause is not in the file. The window's
  // default rate: 10 frames a second.
  const double seconds = file.Video()->DurationSeconds();
  EXPECT_NEAR(seconds, 6.0, 1.0);
  EXPECT_GE(static_cast<double>(file.Video()->pts.size()), 0.95 * seconds * 10);
  EXPECT_GE(ChangingShare(path, dir_ / "grey.raw"), 0.8);
  EXPECT_GT(MeanBrightness(path, 3.0), 10) << "a black picture, or none";
  EXPECT_NE(ReadFile(dir_ / "registry.txt").find("ScreenShareToken"), std::string::npos);

  // The camera's circle at Bottom Right (200 px from (1070, 510)), the logo
  // at Top Left, as the engine drew them.
  const RgbPicture picture = DecodePicture(path, 2.0);
  ASSERT_TRUE(picture.ok());
  EXPECT_TRUE(CloseColour(picture.At(1170, 610), 0x008000, 40)) << std::hex << picture.At(1170, 610);
  EXPECT_TRUE(CloseColour(picture.At(78, 109), 0xff00ff, 40)) << std::hex << picture.At(78, 109);
  EXPECT_TRUE(CloseColour(picture.At(192, 109), 0xffff00, 40)) << std::hex << picture.At(192, 109);
  EXPECT_NE(debug.find("Camera drawn into the video\n"), std::string::npos) << debug;
  EXPECT_NE(debug.find("Brand drawn into the video\n"), std::string::npos) << debug;
}

// A scheduled or scripted start with no token in the store, and nobody at
// the desktop's picker: a stop ends the wait for the picker at once (the
// request is withdrawn), writes no file, and the program still answers.
// That the engine gives up by itself after a minute is the command's case.
TEST_F(AppOnWayland, AStopWhileNobodyAnswersTheShareEndsTheWaitAtOnce) {
  const std::string program = ORVEX_PROGRAM, out = dir_.path(), debug = dir_ / "debug.log";
  const std::string script =
      StartWithStore("unanswered", {{"LoggingEnabled", "TRUE"}}, "StartRecordingMinimize") +
      "for i in $(seq 150); do grep -q \"Asking the desktop portal\" " + debug +
      " 2>/dev/null && break; sleep 0.1; done; sleep 1; "
      "timeout 10 " + program + " StopRecording; echo stop=$?; asked=$(date +%s%N); "
      "for i in $(seq 200); do grep -q \"stopped before the screen was shared\" " + debug +
      " && break; sleep 0.05; done; "
      "echo waited_ms=$(( ($(date +%s%N) - asked) / 1000000 )); "
      "timeout 10 " + program + " StopRecording; echo again=$?; kill $app; wait $app; true";
  ASSERT_EQ(
      InWaylandSession("still", script, dir_ / "session.log", dir_ / "stdout.txt", "WAYLAND_CHOOSER=\"sleep 600\""), 0)
      << Said();
  const std::string said = ReadFile(dir_ / "stdout.txt");
  const size_t at = said.find("waited_ms=");
  ASSERT_NE(at, std::string::npos) << Said();
  EXPECT_LE(std::atoi(said.c_str() + at + 10), 2000) << Said() << ReadFile(debug);
  EXPECT_NE(ReadFile(debug).find("The screen-share request is withdrawn: Recording stopped before the screen was shared"),
            std::string::npos)
      << ReadFile(debug);
  // Both stops answered at once: not a hang (timeout's 124).
  EXPECT_NE(said.find("stop="), std::string::npos) << Said();
  EXPECT_NE(said.find("again="), std::string::npos) << Said();
  EXPECT_EQ(said.find("=124"), std::string::npos) << Said();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "unanswered.mp4"));
}

namespace {

// "enabled", "disabled" or "missing": the item labelled `label` in a menu
// layout as com.canonical.dbusmenu's GetLayout gives it.
std::string ItemState(const std::string& layout, const std::string& label) {
  std::smatch found;
  if (!std::regex_search(layout, found, std::regex("'enabled': <(true|false)>, 'label': <'" + label + "'>")))
    return "missing";
  return found[1] == "true" ? "enabled" : "disabled";
}

// The rest of the line that begins with `start`; "" when none does.
std::string Line(const std::string& said, const std::string& start) {
  const size_t at = ("\n" + said).find("\n" + start);
  if (at == std::string::npos) return "";
  const size_t from = at + start.size();
  return said.substr(from, said.find('\n', from) - from);
}

}  // namespace

// The tray through the StatusNotifierItem protocol, with the session's bar
// as its host: the icon is registered, and the menu, read and clicked over
// D-Bus as a host does, starts and stops a recording while its items, icon
// and tooltip follow. No key could be taken here, so no item names one.
// The next recording restores the share without asking again.
TEST_F(AppOnWayland, TheTrayMenuStartsAndStopsARecordingThroughTheDesktopsTrayHost) {
  const std::string out = dir_.path();
  const std::string script = StartWithStore("tray", {}, "") + "sh " + ORVEX_TRAY_HOST + " " + out +
                             "; sleep 0.5; kill $app; wait $app; exit 0";
  ASSERT_EQ(InWaylandSession("moving", script, dir_ / "session.log", dir_ / "stdout.txt", "WAYLAND_BAR=1"), 0)
      << Said();
  const std::string said = ReadFile(dir_ / "stdout.txt");
  ASSERT_NE(Line(said, "item=:"), "") << "no item registered with the tray host\n" << Said();

  const std::string idle = Line(said, "idle: "), recording = Line(said, "recording: ");
  EXPECT_EQ(ItemState(idle, "Start"), "enabled") << idle;
  EXPECT_EQ(ItemState(idle, "Stop"), "disabled") << idle;
  EXPECT_EQ(ItemState(idle, "Pause"), "disabled") << idle;
  EXPECT_EQ(ItemState(idle, "Settings"), "enabled") << idle;
  EXPECT_EQ(idle.find("Ctrl+Alt"), std::string::npos) << idle;
  EXPECT_EQ(ItemState(recording, "Start"), "disabled") << recording;
  EXPECT_EQ(ItemState(recording, "Stop"), "enabled") << recording;
  EXPECT_EQ(ItemState(recording, "Pause"), "enabled") << recording;
  EXPECT_NE(Line(said, "idle tip: "), Line(said, "recording tip: ")) << Said();
  EXPECT_NE(Line(said, "idle icon: "), Line(said, "recording icon: ")) << Said();

  const std::string path = dir_ / "tray.mp4";
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok && file.Video()) << Said() << ReadFile(dir_ / "debug.log");
  EXPECT_NEAR(file.Video()->DurationSeconds(), 3.0, 1.0);
  EXPECT_EQ(DecodeErrors(path), "");
  // The second recording asked nothing: the backend restored the share.
  EXPECT_NE(ReadFile(dir_ / "session.log").find("restoring session from data"), std::string::npos)
      << ReadFile(dir_ / "session.log");
  EXPECT_TRUE(ProbeFile(dir_ / "tray (2).mp4").ok) << Said();
}

// The tray as a person uses it, on a panel that draws the items' menus
// (waybar): a right click on the icon opens the menu, and a click on its
// "Stop" ends the recording, with no command sent from elsewhere.
TEST_F(AppOnWayland, TheTrayMenuOnThePanelStopsTheRecordingWhenClicked) {
  const std::string out = dir_.path();
  // The icon is waybar's first item, left of its clock; the menu opens below
  // it, with "Stop" on its second line while recording.
  const std::string script =
      StartWithStore("panel", {}, "StartRecording") + "for i in $(seq 100); do grep -q \"Starting video thread\" " +
      out + "/app.log && break; sleep 0.1; done; sleep 2; " + ORVEX_VIRTUAL_POINTER +
      " 1280 720 600,400,0.5 1205,12,0.3,right 1205,12,1 996,55,0.3,click 996,55,0.5; "
      "for i in $(seq 100); do grep -q \"Saving file path\" " + out +
      "/debug.log && echo stopped && break; sleep 0.1; done; sleep 0.5; kill $app; wait $app; exit 0";
  ASSERT_EQ(InWaylandSession("still", script, dir_ / "session.log", dir_ / "stdout.txt", "WAYLAND_BAR=waybar"), 0)
      << Said();
  const std::string debug = ReadFile(dir_ / "debug.log");
  EXPECT_NE(ReadFile(dir_ / "stdout.txt").find("stopped"), std::string::npos) << "still recording\n" << debug;
  EXPECT_EQ(debug.find("Command from another start"), std::string::npos) << debug;
  const std::string path = dir_ / "panel.mp4";
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok && file.Video()) << Said() << debug;
  EXPECT_EQ(DecodeErrors(path), "");
  // Stopped at the click, about 4 s in; not by the end of the script.
  EXPECT_GT(file.Video()->DurationSeconds(), 2.5);
  EXPECT_LT(file.Video()->DurationSeconds(), 6.5);
}

// swaybar draws no menus: it asks the item to show its own, which a Wayland
// desktop places itself (sway: in the middle of the screen). Its "Start"
// starts a recording.
TEST_F(AppOnWayland, OnAPanelThatDrawsNoMenusTheProgramShowsItsOwn) {
  const std::string program = ORVEX_PROGRAM, out = dir_.path();
  // swaybar's only item at the right end of the bar; "Start" is the menu's
  // fourth line.
  const std::string script = StartWithStore("own-menu", {}, "") + "sleep 4; " + ORVEX_VIRTUAL_POINTER +
                             " 1280 720 600,400,0.5 1268,11,0.3,right 1268,11,1 566,369,0.3,click 566,369,0.5; "
                             "for i in $(seq 100); do grep -q \"Starting video thread\" " +
                             out + "/app.log && echo started && break; sleep 0.1; done; sleep 2; " + program +
                             " StopRecording; for i in $(seq 100); do grep -q \"Saving file path\" " + out +
                             "/debug.log && break; sleep 0.1; done; sleep 0.5; kill $app; wait $app; exit 0";
  ASSERT_EQ(InWaylandSession("still", script, dir_ / "session.log", dir_ / "stdout.txt", "WAYLAND_BAR=1"), 0)
      << Said();
  EXPECT_NE(ReadFile(dir_ / "stdout.txt").find("started"), std::string::npos) << Said();
  const std::string path = dir_ / "own-menu.mp4";
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok && file.Video()) << Said() << ReadFile(dir_ / "debug.log");
  EXPECT_EQ(DecodeErrors(path), "");
  EXPECT_NEAR(file.Video()->DurationSeconds(), 2.0, 1.0);
}

// A click on the icon brings back the window a recording hid into the tray:
// the recording itself shows the window's blue side panel appear.
TEST_F(AppOnWayland, AClickOnTheIconBringsBackTheWindow) {
  const std::string program = ORVEX_PROGRAM, out = dir_.path();
  const std::string script =
      StartWithStore("hidden", {}, "StartRecordingMinimize") + "for i in $(seq 100); do grep -q \"Starting video "
      "thread\" " + out + "/app.log && break; sleep 0.1; done; sleep 2; " + ORVEX_VIRTUAL_POINTER +
      " 1280 720 600,400,0.5 1268,11,0.3,click; sleep 2; " + program +
      " StopRecording; for i in $(seq 100); do grep -q \"Saving file path\" " + out +
      "/debug.log && break; sleep 0.1; done; sleep 0.5; kill $app; wait $app; exit 0";
  ASSERT_EQ(InWaylandSession("still", script, dir_ / "session.log", dir_ / "stdout.txt", "WAYLAND_BAR=1"), 0)
      << Said();
  const std::string path = dir_ / "hidden.mp4";
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok && file.Video()) << Said() << ReadFile(dir_ / "debug.log");
  const auto blue = [](uint32_t colour) {
    return static_cast<int>(colour & 0xff) > static_cast<int>(colour >> 16) + 60;
  };
  const RgbPicture hidden = DecodePicture(path, 1.0), shown = DecodePicture(path, file.Video()->DurationSeconds() - 0.5);
  ASSERT_TRUE(hidden.ok() && shown.ok());
  EXPECT_FALSE(blue(hidden.At(84, 300))) << std::hex << hidden.At(84, 300);
  EXPECT_TRUE(blue(shown.At(84, 300))) << std::hex << shown.At(84, 300);
}


// On a screen scaled twice (2560x1440 pixels, 1280x720 points) the shared
// screen is recorded at its own pixels, not its points. While recording, the
// window offers Pause beside Stop (the floating toolbar cannot be kept out of
// a whole-screen share there): clicked, then clicked again as Resume, it
// leaves the paused time out of the file and no gap in it.
TEST_F(AppOnWayland, TheSharedScreenIsRecordedInItsPixelsAndPausedFromTheWindow) {
  const std::string program = ORVEX_PROGRAM, out = dir_.path();
  // The window fills the screen (no bar); Pause is left of About, at the
  // bottom. The pointer enters the window before it clicks.
  const std::string click = std::string(ORVEX_VIRTUAL_POINTER) + " 1280 720 600,400,0.5 1033,674,0.5,click 1033,674,0.3";
  const std::string script =
      StartWithStore("scaled", {}, "") + "sleep 3; " + program + " StartRecording; " +
      "for i in $(seq 100); do grep -q \"Starting video thread\" " + out +
      "/app.log && break; sleep 0.1; done; sleep 3; " + click + "; sleep 3; " + click + "; sleep 3; " + program +
      " StopRecording; for i in $(seq 100); do grep -q \"Saving file path\" " + out +
      "/debug.log && break; sleep 0.1; done; sleep 0.5; kill $app; wait $app; exit 0";
  ASSERT_EQ(InWaylandSession("still", script, dir_ / "session.log", dir_ / "stdout.txt",
                             "WAYLAND_SCALE=2 WAYLAND_REFRESH=60"),
            0)
      << Said();
  const std::string path = dir_ / "scaled.mp4";
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok && file.Video()) << Said() << ReadFile(dir_ / "debug.log");
  EXPECT_EQ(file.Video()->width, 2560);
  EXPECT_EQ(file.Video()->height, 1440);
  EXPECT_EQ(DecodeErrors(path), "");
  // 3 s, 3 s paused, 3 s: six in the file, at the window's 10 frames a
  // second, no step longer than two frames.
  EXPECT_NEAR(file.Video()->DurationSeconds(), 7.3, 1.0);  // with the pointer's moves before each click
  const std::vector<int64_t> pts = file.Video()->SortedPts();
  ASSERT_GT(pts.size(), 40u);
  size_t longest = 1;
  for (size_t i = 1; i < pts.size(); ++i)
    if (pts[i] - pts[i - 1] > pts[longest] - pts[longest - 1]) longest = i;
  const double base = static_cast<double>(file.Video()->timeBaseNum) / file.Video()->timeBaseDen;
  EXPECT_LE(static_cast<double>(pts[longest] - pts[longest - 1]) * base, 0.21)
      << "at " << static_cast<double>(pts[longest]) * base << " s of " << pts.size() << " frames";
  const std::string debug = ReadFile(dir_ / "debug.log");
  EXPECT_NE(debug.find("Recording paused"), std::string::npos) << debug;
  EXPECT_NE(debug.find("Recording resumed"), std::string::npos) << debug;
}

// "A region…" under Wayland, with a mouse as a person uses it, on a screen
// scaled twice (2560x1440 pixels, 1280x720 points): the layer fills the
// screen with the shared screen's picture, dimmed but for the part being
// dragged; the region is stored in that screen's pixels, and the next
// recording is cut to it, from a share restored without asking again (the
// picture's share chose the screen). The window's blue side panel ends at
// x = 159 points: the drag from 100,300 to 220,420 points is 200,600 to
// 440,840 pixels, blue on its left, grey on its right.
TEST_F(AppOnWayland, ARegionDraggedOnAScaledScreenIsRecordedInItsPixels) {
  const std::string program = ORVEX_PROGRAM, out = dir_.path();
  // The "Record:" list at 825,162; its popup's second line, "A region…", at
  // 825,186 (the window fills the screen: no bar). The drag waits for the
  // layer, which waits for the share.
  const std::string pointer = std::string(ORVEX_VIRTUAL_POINTER) + " 1280 720 ";
  const std::string script =
      StartWithStore("region", {}, "") + "sleep 4; " + pointer +
      "600,400,1 825,162,0.3,click 825,162,1 825,186,0.3,click; "
      "for i in $(seq 150); do grep -q \"Picking a region on the shared screen\" " + out +
      "/debug.log && break; sleep 0.1; done; sleep 0.5; " + pointer +
      "90,290,0.3 100,300,0.3,press 160,360,0.2 220,420,4 220,420,0.5,release & sleep 2; " + CAPMILL_CLI_PATH + " record " +
      out + "/layer.mp4 --seconds 1 --fps 5 --no-audio >/dev/null 2>&1; wait $!; sleep 1; " + program +
      " StartRecording; sleep 3; " + program + " StopRecording; echo stop=$?; " +
      "for i in $(seq 100); do grep -q \"Saving file path\" " + out +
      "/debug.log && break; sleep 0.1; done; sleep 0.5; kill $app; wait $app; "
      "cp \"$XDG_CONFIG_HOME/OrvexLite/registry.txt\" " + out + "/";
  ASSERT_EQ(InWaylandSession("still", script, dir_ / "session.log", dir_ / "stdout.txt",
                             "WAYLAND_SCALE=2 WAYLAND_REFRESH=60"),
            0)
      << Said();
  EXPECT_NE(ReadFile(dir_ / "registry.txt").find("\"CaptureArea\"=\"region:200,600,240,240\""), std::string::npos)
      << ReadFile(dir_ / "registry.txt") << ReadFile(dir_ / "debug.log");

  // The layer, as the person saw it while dragging.
  const RgbPicture layer = DecodePicture(dir_ / "layer.mp4", 0.6);
  ASSERT_TRUE(layer.ok()) << Said();
  EXPECT_TRUE(CloseColour(layer.At(260, 700), 0x265ea4, 40)) << std::hex << layer.At(260, 700);
  EXPECT_TRUE(CloseColour(layer.At(380, 700), 0xeeeeee, 30)) << std::hex << layer.At(380, 700);
  EXPECT_TRUE(CloseColour(layer.At(1200, 1200), 0x616161, 30)) << "not dimmed: " << std::hex << layer.At(1200, 1200);

  const std::string path = dir_ / "region.mp4";
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok && file.Video()) << Said() << ReadFile(dir_ / "debug.log");
  EXPECT_EQ(file.Video()->width, 240);
  EXPECT_EQ(file.Video()->height, 240);
  EXPECT_NEAR(file.Video()->DurationSeconds(), 3.0, 1.0);
  const RgbPicture picture = DecodePicture(path, 1.5);
  ASSERT_TRUE(picture.ok());
  EXPECT_TRUE(CloseColour(picture.At(60, 100), 0x265ea4, 40)) << std::hex << picture.At(60, 100);
  EXPECT_TRUE(CloseColour(picture.At(180, 100), 0xeeeeee, 30)) << std::hex << picture.At(180, 100);
  EXPECT_NE(ReadFile(dir_ / "session.log").find("restoring session from data"), std::string::npos)
      << ReadFile(dir_ / "session.log");
  // The picture was asked without the pointer (a headless output draws it in
  // anyway: it has no cursor plane), the recording with it.
  const std::string backend = ReadFile(dir_ / "session.log");
  EXPECT_LT(backend.find("option cursor_mode:1"), backend.find("option cursor_mode:2")) << backend;
}

// A region cannot be dragged on a screen the person would not share: the
// window says why, no layer covers the screen, and the choice stays.
TEST_F(AppOnWayland, ARegionOnAShareThatIsRefusedLeavesTheChoiceAsItWas) {
  const std::string program = ORVEX_PROGRAM, out = dir_.path();
  const std::string script = StartWithStore("refused", {}, "") + "sleep 4; " + ORVEX_VIRTUAL_POINTER +
                             " 1280 720 600,400,1 825,162,0.3,click 825,162,1 825,186,0.3,click 825,186,3 "
                             "100,300,0.3,press 220,420,0.3,release; "
                             "sleep 1; kill $app; wait $app; cp \"$XDG_CONFIG_HOME/OrvexLite/registry.txt\" " +
                             out + "/";
  ASSERT_EQ(InWaylandSession("still", script, dir_ / "session.log", dir_ / "stdout.txt", "WAYLAND_CHOOSER=false"),
            0)
      << Said();
  const std::string debug = ReadFile(dir_ / "debug.log");
  EXPECT_EQ(debug.find("Picking a region"), std::string::npos) << debug;
  EXPECT_NE(debug.find("No picture of the shared screen: Screen sharing was not allowed"), std::string::npos)
      << debug;
  EXPECT_EQ(debug.find("Capture area set to"), std::string::npos) << debug;
  EXPECT_EQ(ReadFile(dir_ / "registry.txt").find("region:"), std::string::npos) << ReadFile(dir_ / "registry.txt");
}

// The desktop's screen-sharing backend has died before a start: the window
// says sharing is not available (not that the person refused it), the event
// log holds that error and no "Recording started", and the recent list
// gains nothing.
TEST_F(AppOnWayland, AStartWithoutAScreenSharingBackendSaysItIsNotAvailable) {
  const std::string program = ORVEX_PROGRAM, out = dir_.path();
  const std::string script =
      StartWithStore("gone", {{"LoggingEnabled", "TRUE"}}, "") +
      "sleep 3; kill -9 $(cat \"$XDG_RUNTIME_DIR/backend.pid\"); sleep 0.5; " + program +
      " StartRecording; sleep 4; kill $app; wait $app; cp \"$XDG_CONFIG_HOME/OrvexLite/registry.txt\" " + out +
      "/; cat \"$HOME\"/.local/share/OrvexLite/EventLogs/* >" + out + "/events.txt; exit 0";
  ASSERT_EQ(InWaylandSession("still", script, dir_ / "session.log", dir_ / "stdout.txt"), 0) << Said();
  const std::string debug = ReadFile(dir_ / "debug.log"), events = ReadFile(dir_ / "events.txt");
  EXPECT_NE(events.find("Screen sharing is not available: "), std::string::npos) << events << debug;
  EXPECT_EQ(events.find("Recording started"), std::string::npos) << events;
  EXPECT_EQ(events.find("not allowed"), std::string::npos) << events;
  orvex::RegistryStore store(dir_ / "registry.txt", dir_ / "autostart");
  EXPECT_EQ(orvex::LoadRecentFiles(store, 10), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(dir_ / "gone.mp4"));
}

// Two outputs, the second plain red; the desktop's picker (a stand-in that
// counts its calls) chooses the first, then the second. The first start
// shares the first output; "Choose again…" forgets that permission, so the
// second start asks again and records the red output; the third records it
// too, restored without asking: the picker is asked exactly twice. (The
// pointer spans both outputs: 2560 points across.)
TEST_F(AppOnWayland, ChooseAgainForgetsTheSharedScreenAndTheNextStartAsks) {
  const std::string program = ORVEX_PROGRAM, out = dir_.path();
  const std::string chooser = dir_ / "chooser.sh";
  std::ofstream(chooser) << "#!/bin/sh\nn=$(( $(cat " << out << "/asked 2>/dev/null || echo 0) + 1 ))\necho $n >"
                         << out << "/asked\n[ $n = 1 ] && echo HEADLESS-1 || echo HEADLESS-2\n";
  ::chmod(chooser.c_str(), 0755);
  // The pointer crosses the second output while recording: its plain red
  // would otherwise never change, and this backend sends a restored share's
  // first picture only when the screen changes.
  const std::string wiggle =
      std::string(ORVEX_VIRTUAL_POINTER) + " 2560 720 1500,200,0.3 1600,250,0.3 1700,200,0.3 1500,250,0.3 & ";
  const auto record = [&](const std::string& name) {
    return program + " StartRecording; " + wiggle + "for i in $(seq 100); do [ -e \"" + out + "/" + name +
           "\" ] && break; grep -q \"Starting video thread\" " + out + "/app.log && sleep 2 && break; sleep 0.1; done; " +
           program + " StopRecording; for i in $(seq 100); do [ -e \"" + out + "/" + name +
           "\" ] && break; sleep 0.1; done; sleep 1; : >" + out + "/app.log; ";
  };
  const std::string script = StartWithStore("choose", {}, "") + "sleep 3; " + record("choose.mp4") +
                             std::string(ORVEX_VIRTUAL_POINTER) + " 2560 720 600,400,0.5 1207,162,0.5,click 1207,162,0.3; " +
                             record("choose (2).mp4") + record("choose (3).mp4") + "kill $app; wait $app; exit 0";
  ASSERT_EQ(InWaylandSession("still", script, dir_ / "session.log", dir_ / "stdout.txt",
                             "WAYLAND_OUTPUTS=2 WAYLAND_CHOOSER=" + chooser),
            0)
      << Said();
  EXPECT_EQ(ReadFile(dir_ / "asked"), "2\n") << ReadFile(dir_ / "debug.log");
  EXPECT_NE(ReadFile(dir_ / "debug.log").find("Screen share forgotten"), std::string::npos);
  const auto red = [&](const std::string& name) {
    const RgbPicture picture = DecodePicture(dir_ / name, 1.0);
    EXPECT_TRUE(picture.ok()) << name << "\n" << Said();
    return picture.ok() && CloseColour(picture.At(640, 600), 0xc02020, 40);
  };
  EXPECT_FALSE(red("choose.mp4")) << "the first start shared the red output";
  EXPECT_TRUE(red("choose (2).mp4")) << "chosen again, the second output was not recorded";
  EXPECT_TRUE(red("choose (3).mp4")) << "the third start did not keep the new choice\n" << ReadFile(dir_ / "debug.log");
}
