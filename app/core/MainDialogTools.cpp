// The Tools menu and the recent recordings list.
#include <QDesktopServices>
#include <QUrl>
#include <filesystem>

#include "core/MainDialog.h"
#include "core/Product.h"
#include "core/RecentFiles.h"
#include "features/RecentFilesSelectDialog.h"
#include "platform/DesktopLauncher.h"
#include "platform/UserPrompts.h"

using namespace orvex;

// The stored list is capped at the maxRecentFiles value read from the recording defaults.
void CMainDlg::RememberRecording(const std::string& path) {
  AddRecentFile(services_.store, path, LoadRecordingDefaults(settings_).maxRecentFiles);
}

// Two messages tell an empty store apart from a list whose files are all gone. One remaining file
// opens directly; two or more go to a selection dialog that opens the picked file through
// openFile.
void CMainDlg::OnPlayRecordedVideos() {
  const std::vector<std::string> recent =
      LoadRecentFiles(services_.store, LoadRecordingDefaults(settings_).maxRecentFiles);
  if (recent.empty()) {
    services_.prompts.Tell(kProgramName, "No recently recorded videos found.", UserPrompts::Icon::Information);
    return;
  }
  // Moved or deleted files stay listed in the store, but are not offered.
  std::vector<std::string> present;
  for (const std::string& path : recent) {
    // The error_code overload makes an unreadable path count as missing instead of throwing.
    std::error_code ignored;
    if (std::filesystem::exists(path, ignored)) present.push_back(path);
  }
  if (present.empty()) {
    services_.prompts.Tell(kProgramName, "No recently recorded videos found. The files may have been moved or deleted.",
                           UserPrompts::Icon::Information);
    return;
  }
  if (present.size() == 1) {
    openFile(present.front());
    return;
  }
  CRecentFilesSelectDlg dialog(present, openFile, this);
  dialog.exec();
}

// An empty path has an empty parent_path, which fails is_directory, so "no recording" also covers
// a folder that was deleted. A launcher failure gives a warning naming the folder.
void CMainDlg::OnOpenLastRecordingFolder() {
  // This session's last file, else the newest of the recent list.
  std::string last = controller_->lastSavedPath();
  if (last.empty()) {
    const std::vector<std::string> recent =
        LoadRecentFiles(services_.store, LoadRecordingDefaults(settings_).maxRecentFiles);
    if (!recent.empty()) last = recent.front();
  }
  std::error_code ignored;
  const std::filesystem::path folder = std::filesystem::path(last).parent_path();
  if (last.empty() || !std::filesystem::is_directory(folder, ignored)) {
    services_.prompts.Tell(kProgramName, "No recording has been saved yet.", UserPrompts::Icon::Information);
    return;
  }
  if (!services_.launcher.Open(folder.string()))
    services_.prompts.Tell(kProgramName, "Unable to open the folder " + folder.string() + ".", UserPrompts::Icon::Warning);
}

void CMainDlg::OnSnippingTool() { OpenScreenshotTool(services_.launcher); }

void CMainDlg::OnPaint() { OpenPaintTool(services_.launcher); }
