// OrvexLite: one instance per user; a second start shows the first's window,
// or passes it the command it was given ("OrvexLite StopRecording").
#include <QApplication>
#include <cstdio>

#include "core/Product.h"
#include "core/RealServices.h"
#include "core/RemoteCommand.h"
#include "platform/DebugChannel.h"

namespace {

constexpr int kAnswerTimeoutMs = 2000;

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("OrvexLite");
  orvex::RealServices services;
  std::vector<std::string> arguments;
  for (const QString& argument : QApplication::arguments().mid(1)) arguments.push_back(argument.toStdString());
  const std::optional<orvex::RemoteCommand> command = orvex::RemoteCommandIn(arguments);
  if (!services.instance.Acquire()) {
    if (command) {
      if (services.instance.PassCommand(orvex::RemoteCommandName(*command), kAnswerTimeoutMs)) return 0;
      std::fprintf(stderr, "OrvexLite: the running OrvexLite did not answer %s\n", orvex::RemoteCommandName(*command));
      return 1;
    }
    if (!services.instance.AskFirstToShow(kAnswerTimeoutMs))
      services.prompts.Tell("Single Instance", std::string(orvex::kProductName) + " is already running.",
                            orvex::UserPrompts::Icon::Information);
    return 0;
  }
  // A key bound to "StopRecording" with nothing running starts nothing.
  if (command && !orvex::StartsARecording(*command)) {
    std::fprintf(stderr, "OrvexLite: OrvexLite is not running: nothing to %s\n", orvex::RemoteCommandName(*command));
    return 1;
  }
  // The store holds stream keys: one an earlier version left readable by
  // others is narrowed before anything reads it.
  services.store.NarrowToOwner();
  orvex::DebugOutput("Display platform: " + QApplication::platformName().toStdString() + "\n");
  CMainDlg window(services.ForWindow(QApplication::applicationFilePath().toStdString(), arguments));
  QObject::connect(&window, &CMainDlg::closedForGood, &application, &QApplication::quit);
  services.instance.Listen([&window] { window.ShowFromOtherInstance(); },
                           [&window](const std::string& name) { window.OnRemoteCommand(name); });
  if (window.startHidden())
    window.HideToTray();
  else
    window.show();
  application.exec();
  return 0;
}
