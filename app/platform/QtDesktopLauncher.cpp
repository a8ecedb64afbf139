/*
 * Opens paths and links through the desktop and starts helper programs found on the search path.
 * Open checks the xdg-mime default handler for an existing absolute file before handing a URL to
 * QDesktopServices. StartFirstTool resolves each candidate of a preference list with FindProgram
 * and detaches the first one that starts. The sound, screenshot and paint helpers only supply
 * those lists.
 */
#include <QDesktopServices>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include "platform/DesktopLauncher.h"

namespace orvex {

bool QtDesktopLauncher::Open(const std::string& urlOrPath) {
  const QString text = QString::fromStdString(urlOrPath);
  const QFileInfo file(text);
  // xdg-open starts happily and then finds no program for the file: ask the
  // desktop's own table first, so the caller can say so.
  if (file.isAbsolute() && file.isFile() && !QStandardPaths::findExecutable("xdg-mime").isEmpty()) {
    QProcess query;
    query.start("xdg-mime", {"query", "default", QMimeDatabase().mimeTypeForFile(file).name()});
    // Only a query that finishes within three seconds, exits with 0 and prints no handler counts
    // as having no program; a timeout or a failing query falls through to openUrl.
    if (query.waitForFinished(3000) && query.exitCode() == 0 && query.readAllStandardOutput().trimmed().isEmpty())
      return false;
  }
  // An absolute text is taken as a local file path, anything else as a URL such as a web link.
  const QUrl url = file.isAbsolute() ? QUrl::fromLocalFile(text) : QUrl(text);
  return QDesktopServices::openUrl(url);
}

bool QtDesktopLauncher::StartProgram(const std::string& program, const std::vector<std::string>& arguments) {
  QStringList list;
  for (const std::string& argument : arguments) list << QString::fromStdString(argument);
  return QProcess::startDetached(QString::fromStdString(program), list);
}

std::string QtDesktopLauncher::FindProgram(const std::string& name) {
  return QStandardPaths::findExecutable(QString::fromStdString(name)).toStdString();
}

bool StartFirstTool(DesktopLauncher& launcher, const std::vector<ToolCommand>& tools) {
  for (const ToolCommand& tool : tools) {
    const std::string path = launcher.FindProgram(tool.program);
    // A tool missing from the search path is skipped, and one that is found but fails to start
    // lets the next be tried; an empty list gives false.
    if (!path.empty() && launcher.StartProgram(path, tool.arguments)) return true;
  }
  return false;
}

bool OpenSoundControlPanel(DesktopLauncher& launcher) {
  return StartFirstTool(launcher, {{"pavucontrol", {}}, {"gnome-control-center", {"sound"}}});
}

bool OpenScreenshotTool(DesktopLauncher& launcher) {
  return StartFirstTool(launcher, {{"gnome-screenshot", {"-i"}}, {"spectacle", {}}, {"flameshot", {"gui"}}});
}

bool OpenPaintTool(DesktopLauncher& launcher) {
  return StartFirstTool(launcher, {{"kolourpaint", {}}, {"pinta", {}}, {"gimp", {}}});
}

}  // namespace orvex
