// Command-line options of "capmill record", parsed without touching the engine.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace capmill::cli {

// The most 16x16 macroblocks a picture may have at H.264's highest level (6.2).
constexpr long kMaxMacroblocks = 139264;

struct RecordOptions {
  std::string output;
  double seconds = 0;  // 0: until Ctrl+C or SIGTERM
  int fps = 10;
  int crf = 30;
  int width = 0;       // 0 x 0: the whole desktop at its own size
  int height = 0;
  bool audio = true;
  std::string mic;     // empty: the default microphone
  // What the computer plays: "" left out, "mix" mixed into the microphone's
  // track, "only" the recording's only sound.
  std::string desktopAudio;
  std::vector<std::string> streams;
  std::string brandImage;                // drawn into the picture; empty: none
  std::string brandPlace = "Top Left";
  std::string camera;                    // drawn into the picture; empty: none
  int cameraShape = 0;                   // 0 circle, 1 square
  int cameraSize = 200;
  std::string cameraPlace = "Bottom Right";
  std::string screen;        // "portal", "x11", or empty: the session's own
  bool chooseAgain = false;  // "--choose": the stored screen-share permission is forgotten
  // The part of the desktop: "" all of it, "monitor:NAME", "region:X,Y,W,H"
  // or "window:ID", as the engine takes it.
  std::string area;
  bool overwrite = false;    // replace an existing output file
  bool quiet = false;        // the engine's own report lines are not shown
  bool listDevices = false;  // "--list-devices": the devices command instead
  bool help = false;
};

// The text as a terminal can show it: control characters (an escape
// sequence, a carriage return) written as \xHH.
std::string Printable(const std::string& text);

// Parses the arguments after "record". On failure returns nothing and sets
// error to one line that says what is wrong.
std::optional<RecordOptions> ParseRecordOptions(const std::vector<std::string>& args, std::string& error);

// An RTMP server address the engine can stream to: "rtmp://" or "rtmps://"
// and a host, with an optional port and path.
bool IsStreamUrl(const std::string& text);

// "WxH" with both sides positive and even (the encoder needs even sizes).
bool ParseSize(const std::string& text, int& width, int& height);

extern const char kRecordUsage[];
extern const char kDevicesUsage[];
extern const char kMainUsage[];

}  // namespace capmill::cli
