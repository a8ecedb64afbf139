/*
 * Builds the file path for a recording and readies its folder. ComposeOutputPath joins the folder,
 * an optional date folder from DateFolderName and the base name, then adds an optional time stamp
 * and ".mp4"; FirstFreePath moves the name aside when something already sits there, and
 * PrepareOutputFolder creates the folder and checks it is writable.
 */
#include "core/OutputPath.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/DebugChannel.h"

namespace orvex {

namespace {

// Fixed English abbreviations, whatever the user's locale.
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string Combine(const std::string& folder, const std::string& part) {
  // cleanPath merges doubled slashes and resolves "..": "/rec/" with "../clips" gives "/clips".
  return QDir::cleanPath(QString::fromStdString(folder) + "/" + QString::fromStdString(part)).toStdString();
}

}  // namespace

std::string DateFolderName(const std::string& format, const QDate& date) {
  // QDate months run 1 to 12, hence the minus one: 7 March 2025 in "dd-MMM-yyyy" gives
  // "07-Mar-2025".
  const char* month = kMonths[date.month() - 1];
  if (format == "MMM-dd-yyyy") return Printf("%s-%02d-%04d", month, date.day(), date.year());
  if (format == "dd-MM-yyyy") return Printf("%02d-%02d-%04d", date.day(), date.month(), date.year());
  if (format == "dd-MMM-yyyy") return Printf("%02d-%s-%04d", date.day(), month, date.year());
  return Printf("%02d-%02d-%04d", date.month(), date.day(), date.year());
}

std::string ComposeOutputPath(const OutputPathOptions& options, const QDateTime& localNow) {
  std::string folder = options.folder;
  if (options.dateFolders) {
    folder = Combine(folder, DateFolderName(options.dateFormat, localNow.date()));
    // One level only; a failure shows when the engine cannot open the file.
    QDir().mkdir(QString::fromStdString(folder));
  }
  std::string path = Combine(folder, options.name);
  if (options.newFilePerRecording) {
    const QDate date = localNow.date();
    const QTime time = localNow.time();
    // Fields are not zero padded: 7 March 2025 at 9:05:03.042 appends "_7-3-2025-9-5-3-42".
    path += Printf("_%d-%d-%d-%d-%d-%d-%d", date.day(), date.month(), date.year(), time.hour(), time.minute(),
                   time.second(), time.msec());
  }
  return path + ".mp4";
}

std::string FirstFreePath(const std::string& path) {
  std::error_code ignored;
  // symlink_status counts a dangling link as taken, so it is never written through.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ignored))) return path;
  const QFileInfo info(QString::fromStdString(path));
  const std::string folder = info.path().toStdString();
  const std::string stem = info.completeBaseName().toStdString();
  // completeBaseName keeps inner dots: "clip.final.mp4" becomes "clip.final (2).mp4".
  const std::string extension = info.suffix().isEmpty() ? "" : "." + info.suffix().toStdString();
  for (int n = 2;; ++n) {
    const std::string candidate = folder + "/" + stem + " (" + std::to_string(n) + ")" + extension;
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ignored))) return candidate;
  }
}

std::string PrepareOutputFolder(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // A creation error is tolerated when the folder exists as a directory anyway.
  if (error && !std::filesystem::is_directory(folder)) return error.message();
  // Creating a file inside needs both write and search permission on the folder.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
  return "";
}

}  // namespace orvex
