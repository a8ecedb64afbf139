/*
 * Validates the arguments of the record command into a RecordOptions one argument at a time, and
 * holds the usage texts the tool prints. Each value-taking option reads the next argument through
 * a shared helper, number options go through ParseInt, and every failure returns nothing with one
 * line in error. Checks that join several options, such as the microphone against --no-audio, run
 * only after the whole list is read, so their order on the command line does not matter.
 */
#include "RecordOptions.h"

#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace capmill::cli {

const char kMainUsage[] =
    "usage: capmill <command> [options]\n"
    "commands:\n"
    "  record OUT.mp4   record the desktop (and a microphone) to a file\n"
    "  replay DIR       record and keep the last seconds, saved into DIR at each SIGUSR1\n"
    "  devices          list microphones, cameras, monitors and the default microphone\n"
    "Run 'capmill <command> --help' for the command's options.\n";

// The ranges stated here match the parser's checks below (fps 1-120, crf 0-51), so a change to one
// needs the other.
const char kRecordUsage[] =
    "usage: capmill record OUT.mp4 [--seconds N] [--fps N] [--crf N] [--size WxH]\n"
    "                      [--mic NAME | --no-audio] [--desktop-audio [mix|track|only]]\n"
    "                      [--stream URL]... [--screen portal|x11] [--choose]\n"
    "                      [--monitor NAME|primary | --region X,Y,W,H | --window ID]\n"
    "                      [--brand-image PNG [--brand-place PLACE]]\n"
    "                      [--camera NAME [--camera-shape circle|square] [--camera-size PX]\n"
    "                                     [--camera-place PLACE]]\n"
    "                      [--overwrite] [--quiet]\n"
    "       capmill record --list-devices\n"
    "Records until N seconds have passed, or until Ctrl+C or SIGTERM.\n"
    "Standard output holds one summary line for the file and one per stream; the\n"
    "engine's report lines go to standard error. Exit codes: 0 all went well,\n"
    "3 the file is complete but a stream failed, 1 the recording failed, 2 usage.\n"
    "  --seconds N   stop after N seconds (default: run until interrupted)\n"
    "  --fps N       frames per second, 1-120 (default 10)\n"
    "  --crf N       quality, 0-51, lower is better (default 30)\n"
    "  --size WxH    encoded size (default: the desktop's own size)\n"
    "  --mic NAME    microphone name as 'capmill devices' lists it (default: the default microphone)\n"
    "  --no-audio    record the screen only\n"
    "  --desktop-audio [mix|track|only]  also record what the computer plays (the default\n"
    "                output, followed when it changes): mixed into the microphone's sound (mix,\n"
    "                the default), on a second audio track \"Desktop\" (track; streams get the\n"
    "                mix), or alone, without the microphone (only)\n"
    "  --brand-image PNG  draw the image (its transparency kept) into the picture, 10 pixels\n"
    "                from the edges at --brand-place (default \"Top Left\"; also \"Top Right\",\n"
    "                \"Bottom Left\", \"Bottom Right\", \"Top Center\", \"Bottom Center\", \"Middle\n"
    "                Left\", \"Middle Right\", \"Center\")\n"
    "  --camera NAME  draw the camera (as 'capmill devices' lists it, lavfi:GRAPH for a\n"
    "                generated source, or file:PATH for a camera's pictures from a file) into\n"
    "                the picture, mirrored, as a circle or a square\n"
    "                (--camera-shape, default circle) PX pixels wide (--camera-size, default\n"
    "                200) at --camera-place (default \"Bottom Right\"; the places as above)\n"
    "  --stream URL  also stream live to an rtmp:// or rtmps:// URL (repeatable; needs\n"
    "                audio); a server that cannot be reached never costs the file\n"
    "  --screen S    portal (Wayland: the desktop portal and PipeWire) or x11 (default: the\n"
    "                desktop portal in a Wayland session, else x11)\n"
    "  --choose      forget the screen shared before: the desktop asks again which one\n"
    "  --monitor NAME  record one monitor (as 'capmill devices' lists it; primary: the\n"
    "                primary one) at its own size; X11 only\n"
    "  --region X,Y,W,H  record that rectangle of the desktop, in pixels (Wayland: of the\n"
    "                screen shared at the portal)\n"
    "  --window ID   record one X11 window (xdotool's or xwininfo's id); its closing ends\n"
    "                the recording, with the file kept\n"
    "  --overwrite, -y  replace OUT.mp4 when it exists (default: keep it and stop)\n"
    "  --quiet, -q   no engine report lines, only the summary and errors\n"
    "  --list-devices  the same as 'capmill devices'\n";

const char kDevicesUsage[] =
    "usage: capmill devices [--json]\n"
    "Lists the microphones, the cameras, the X11 monitors and the default microphone;\n"
    "--json prints one JSON object {\"microphones\": [...], \"cameras\": [...],\n"
    "\"monitors\": [{\"name\", \"x\", \"y\", \"width\", \"height\", \"primary\"}...],\n"
    "\"defaultMicrophone\": \"...\"}.\n";

namespace {

// Accepts only a whole base-10 number within [low, high]; value is left untouched on any failure.
bool ParseInt(const std::string& text, long low, long high, int& value) {
  // strtol reads an empty text as 0 with nothing left over, which would pass the checks below
  // without this test.
  if (text.empty()) return false;
  char* end = nullptr;
  // errno is cleared first because strtol sets it only on overflow. strtol skips leading
  // whitespace, so " 12" is accepted, while "12 " or "12px" leave *end on a character and fail.
  errno = 0;
  const long parsed = std::strtol(text.c_str(), &end, 10);
  if (errno || *end || parsed < low || parsed > high) return false;
  value = static_cast<int>(parsed);
  return true;
}

}  // namespace

bool IsStreamUrl(const std::string& text) {
  std::string rest;
  for (const char* scheme : {"rtmp://", "rtmps://"}) {
    const size_t length = std::strlen(scheme);
    if (text.size() > length && ::strncasecmp(text.c_str(), scheme, length) == 0) rest = text.substr(length);
  }
  const std::string host = rest.substr(0, rest.find_first_of(":/"));
  if (host.empty()) return false;
  for (unsigned char c : host)
    if (!std::isalnum(c) && c != '.' && c != '-' && c != '_' && c != '[' && c != ']') return false;
  return true;
}

// Splits at the first x or X: "1280x720" gives 1280 and 720, while "1280x720x2" fails because
// "720x2" is not a number. Each side must be 2 to 16384 and even (1281x720 is refused); width and
// height change only when every check passes.
bool ParseSize(const std::string& text, int& width, int& height) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  int w = 0, h = 0;
  if (!ParseInt(text.substr(0, x), 2, 16384, w) || !ParseInt(text.substr(x + 1), 2, 16384, h)) return false;
  if (w % 2 || h % 2) return false;
  width = w;
  height = h;
  return true;
}

// Bytes below 0x20 and the byte 0x7f become \x and two hex digits, so an argument echoed in an
// error cannot act on the terminal; bytes from 0x80 up pass unchanged.
std::string Printable(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

std::optional<RecordOptions> ParseRecordOptions(const std::vector<std::string>& args, std::string& error) {
  RecordOptions options;
  // Records whether --mic appeared, since an empty mic also means the default microphone and
  // cannot tell the two apart.
  bool micGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument as this option's value and moves i past it, so the loop never reads
    // the value as an option; at the end of the list it sets error and returns false.
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return false;
      }
      into = args[++i];
      return true;
    };
    std::string text;
    // --help, like --list-devices below, returns at once: later arguments go unchecked and no
    // output file is needed.
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      return options;
    } else if (arg == "--seconds") {
      if (!value(text)) return std::nullopt;
      char* end = nullptr;
      options.seconds = std::strtod(text.c_str(), &end);
      // The negated test also refuses NaN, which strtod accepts as "nan"; the upper bound of seven
      // days (604800 s) also refuses "inf".
      if (text.empty() || *end || !(options.seconds > 0) || options.seconds > 86400 * 7) {
        error = "--seconds takes a positive number of seconds, not '" + Printable(text) + "'";
        return std::nullopt;
      }
    } else if (arg == "--fps") {
      if (!value(text)) return std::nullopt;
      if (!ParseInt(text, 1, 120, options.fps)) {
        error = "--fps takes a whole number from 1 to 120, not '" + Printable(text) + "'";
        return std::nullopt;
      }
    } else if (arg == "--crf") {
      if (!value(text)) return std::nullopt;
      if (!ParseInt(text, 0, 51, options.crf)) {
        error = "--crf takes a whole number from 0 to 51, not '" + Printable(text) + "'";
        return std::nullopt;
      }
    } else if (arg == "--size") {
      if (!value(text)) return std::nullopt;
      if (!ParseSize(text, options.width, options.height)) {
        error = "--size takes WxH with even positive sides (e.g. 1280x720), not '" + Printable(text) + "'";
        return std::nullopt;
      }
      // H.264's largest level holds 139264 macroblocks a picture: beyond it
      // the encoder crawls and the file holds a few frames of a recording.
      const long macroblocks = static_cast<long>((options.width + 15) / 16) * ((options.height + 15) / 16);
      if (macroblocks > kMaxMacroblocks) {
        error = "--size " + text + " is larger than H.264 can encode (at most " + std::to_string(kMaxMacroblocks) +
                " blocks of 16x16 pixels, e.g. 8192x4320)";
        return std::nullopt;
      }
    } else if (arg == "--mic") {
      if (!value(options.mic)) return std::nullopt;
      micGiven = true;
    } else if (arg == "--screen") {
      if (!value(options.screen)) return std::nullopt;
      if (options.screen != "portal" && options.screen != "x11") {
        error = "--screen takes portal or x11, not '" + Printable(options.screen) + "'";
        return std::nullopt;
      }
    } else if (arg == "--choose") {
      options.chooseAgain = true;
    } else if (arg == "--monitor" || arg == "--region" || arg == "--window") {
      if (!value(text)) return std::nullopt;
      // Only one area option may appear; a second one, even of the same kind, is refused.
      if (!options.area.empty()) {
        error = "--monitor, --region and --window each name the whole area: give one";
        return std::nullopt;
      }
      int x = 0, y = 0, w = 0, h = 0;
      char end = 0;
      // The trailing %c catches extra text: "0,0,640,480" scans 4 fields, while "0,0,640,480px"
      // scans 5 and is refused.
      if (arg == "--region" && (std::sscanf(text.c_str(), "%d,%d,%d,%d%c", &x, &y, &w, &h, &end) != 4 || x < 0 ||
                                y < 0 || w < 2 || h < 2)) {
        error = "--region takes X,Y,WIDTH,HEIGHT in pixels (sides at least 2), not '" + Printable(text) + "'";
        return std::nullopt;
      }
      // Only hex digits and x may appear, and strtoull with base 0 must read a nonzero value, so
      // "0x1a00003" and "27262979" pass while "0" fails.
      if (arg == "--window" && (text.find_first_not_of("0123456789abcdefxABCDEFX") != std::string::npos ||
                                std::strtoull(text.c_str(), nullptr, 0) == 0)) {
        error = "--window takes an X11 window id (decimal or 0x...), not '" + Printable(text) + "'";
        return std::nullopt;
      }
      // Drops the leading dashes: --monitor primary becomes "monitor:primary".
      options.area = arg.substr(2) + ":" + text;
    } else if (arg == "--desktop-audio") {
      // The mode is optional: a next argument that is none is not taken.
      options.desktopAudio = "mix";
      // Example: "--desktop-audio track" takes track, while "--desktop-audio out.mp4" keeps mix
      // and leaves out.mp4 for the next round as the output file.
      if (i + 1 < args.size() && (args[i + 1] == "mix" || args[i + 1] == "track" || args[i + 1] == "only")) options.desktopAudio = args[++i];
    } else if (arg == "--brand-image") {
      if (!value(options.brandImage)) return std::nullopt;
    } else if (arg == "--brand-place") {
      if (!value(options.brandPlace)) return std::nullopt;
    } else if (arg == "--camera") {
      if (!value(options.camera)) return std::nullopt;
    } else if (arg == "--camera-shape") {
      if (!value(text)) return std::nullopt;
      if (text != "circle" && text != "square") {
        error = "--camera-shape takes circle or square, not '" + Printable(text) + "'";
        return std::nullopt;
      }
      options.cameraShape = text == "square" ? 1 : 0;
    } else if (arg == "--camera-size") {
      if (!value(text)) return std::nullopt;
      if (!ParseInt(text, 2, 8192, options.cameraSize)) {
        error = "--camera-size takes a width in pixels from 2 to 8192, not '" + Printable(text) + "'";
        return std::nullopt;
      }
    } else if (arg == "--camera-place") {
      if (!value(options.cameraPlace)) return std::nullopt;
    } else if (arg == "--no-audio") {
      options.audio = false;
    } else if (arg == "--stream") {
      if (!value(text)) return std::nullopt;
      // A mistyped address must not become a local file of that name.
      if (!IsStreamUrl(text)) {
        error = "--stream takes an rtmp:// or rtmps:// URL with a host, not '" + Printable(text) + "'";
        return std::nullopt;
      }
      options.streams.push_back(text);
    } else if (arg == "--overwrite" || arg == "-y") {
      options.overwrite = true;
    } else if (arg == "--quiet" || arg == "-q") {
      options.quiet = true;
    } else if (arg == "--list-devices") {
      options.listDevices = true;
      return options;
    } else if (!arg.empty() && arg[0] == '-') {
      error = "unknown option '" + Printable(arg) + "'";
      return std::nullopt;
    } else if (options.output.empty()) {
      options.output = arg;
    } else {
      error = "unexpected argument '" + Printable(arg) + "' (one output file only)";
      return std::nullopt;
    }
  }
  if (options.output.empty()) {
    error = "no output file given (capmill record OUT.mp4)";
    return std::nullopt;
  }
  // These joint checks run after the loop, so "--no-audio --mic X" and "--mic X --no-audio" fail
  // alike.
  if (micGiven && !options.audio) {
    error = "--mic and --no-audio exclude each other";
    return std::nullopt;
  }
  // --desktop-audio always sets a non-empty mode, so any value here means the option was given.
  if (!options.desktopAudio.empty() && !options.audio) {
    error = "--desktop-audio and --no-audio exclude each other (--desktop-audio only records the desktop's sound alone)";
    return std::nullopt;
  }
  if (options.desktopAudio == "only" && micGiven) {
    error = "--desktop-audio only records no microphone: drop --mic, or use --desktop-audio mix or track";
    return std::nullopt;
  }
  if (!options.streams.empty() && !options.audio) {
    error = "--stream needs audio: drop --no-audio";
    return std::nullopt;
  }
  return options;
}

}  // namespace capmill::cli
