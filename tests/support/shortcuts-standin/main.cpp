// A stand-in for a desktop portal with global shortcuts, on a private bus:
//   shortcuts-standin BUS_ADDRESS LOG_FILE [--refuse]
// It owns org.freedesktop.portal.Desktop and serves
// org.freedesktop.portal.GlobalShortcuts as a desktop whose person binds
// every shortcut asked for (or, with --refuse, dismisses the dialog),
// logging "bind ID TRIGGER" for each. Its own method
// org.orvex.TestFixture.Press(s id) says that shortcut was pressed, as the
// desktop's Activated signal. "ready" is logged once the name is owned.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <cstdio>

namespace {

// Opened in main before the first Log call; every line is flushed so a test can read the log while
// this process runs.
FILE* logFile = nullptr;

void Log(const QString& line) {
  std::fprintf(logFile, "%s\n", line.toUtf8().constData());
  std::fflush(logFile);
}

// Marshalled as a D-Bus struct of an id and a property map by the two operators below.
struct Shortcut {
  QString id;
  QVariantMap properties;
};

}  // namespace

Q_DECLARE_METATYPE(Shortcut)

QDBusArgument& operator<<(QDBusArgument& out, const Shortcut& shortcut) {
  out.beginStructure();
  out << shortcut.id << shortcut.properties;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, Shortcut& shortcut) {
  in.beginStructure();
  in >> shortcut.id >> shortcut.properties;
  in.endStructure();
  return in;
}

class Portal : public QDBusVirtualObject {
 public:
  Portal(QDBusConnection bus, bool refuse) : bus_(std::move(bus)), refuse_(refuse) {}

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QString member = message.member();
    const QList<QVariant> in = message.arguments();
    // Any property of GlobalShortcuts is answered with version 1; the property name in in[1] is
    // not checked.
    if (member == "Get" && in.size() == 2 && in[0] == "org.freedesktop.portal.GlobalShortcuts") {
      connection.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
      return true;
    }
    if (member == "CreateSession") {
      const QVariantMap options = qdbus_cast<QVariantMap>(in.value(0));
      // One session at a time: a later CreateSession replaces the path that Press signals on.
      session_ = "/org/freedesktop/portal/desktop/session/" + Sender(message) + "/" +
                 options.value("session_handle_token").toString();
      Answer(message, options, 0, {{"session_handle", session_}});
      return true;
    }
    // The arguments are session handle, shortcuts, parent window and options; each shortcut is
    // bound to its preferred trigger. With --refuse the response is 1, but the list is still sent.
    if (member == "BindShortcuts" && in.size() == 4) {
      QList<Shortcut> shortcuts;
      in[1].value<QDBusArgument>() >> shortcuts;
      QList<Shortcut> bound;
      for (const Shortcut& shortcut : shortcuts) {
        Log("bind " + shortcut.id + " " + shortcut.properties.value("preferred_trigger").toString());
        bound.append({shortcut.id,
                      {{"description", shortcut.properties.value("description")},
                       {"trigger_description", shortcut.properties.value("preferred_trigger")}}});
      }
      Answer(message, qdbus_cast<QVariantMap>(in[3]), refuse_ ? 1 : 0, {{"shortcuts", QVariant::fromValue(bound)}});
      return true;
    }
    if (member == "Press" && in.size() == 1) {
      QDBusMessage pressed = QDBusMessage::createSignal("/org/freedesktop/portal/desktop",
                                                        "org.freedesktop.portal.GlobalShortcuts", "Activated");
      // Activated carries the session, the shortcut id, a timestamp of 0 and empty options, and is
      // sent to the whole bus.
      pressed << QVariant::fromValue(QDBusObjectPath(session_)) << in[0].toString() << qulonglong(0) << QVariantMap();
      bus_.send(pressed);
      Log("pressed " + in[0].toString());
      connection.send(message.createReply());
      return true;
    }
    // Any other member, or a known one with the wrong argument count, is left unhandled.
    return false;
  }

 private:
  // The caller's unique name without its leading ':' and with dots as underscores; for example
  // ":1.42" gives "1_42".
  static QString Sender(const QDBusMessage& message) { return message.service().mid(1).replace('.', '_'); }
  // The call's Request object, and its answer on it.
  void Answer(const QDBusMessage& message, const QVariantMap& options, uint response, const QVariantMap& results) {
    const QString request =
        "/org/freedesktop/portal/desktop/request/" + Sender(message) + "/" + options.value("handle_token").toString();
    // The caller first gets the Request path in the reply, then the Response signal on that path;
    // 0 means success.
    bus_.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    QDBusMessage answer = QDBusMessage::createSignal(request, "org.freedesktop.portal.Request", "Response");
    answer << response << results;
    bus_.send(answer);
  }

  QDBusConnection bus_;
  bool refuse_;
  QString session_;
};

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: shortcuts-standin BUS_ADDRESS LOG_FILE [--refuse]\n");
    // Exit code 2 for bad usage, 1 when the log or the bus name cannot be had.
    return 2;
  }
  logFile = std::fopen(argv[2], "a");
  if (!logFile) return 1;
  qDBusRegisterMetaType<Shortcut>();
  qDBusRegisterMetaType<QList<Shortcut>>();
  QDBusConnection bus = QDBusConnection::connectToBus(QString(argv[1]), "standin");
  // Only a fourth argument of exactly "--refuse" turns refusal on.
  Portal portal(bus, argc >= 4 && QString(argv[3]) == "--refuse");
  if (!bus.registerVirtualObject("/org/freedesktop/portal/desktop", &portal) ||
      !bus.registerService("org.freedesktop.portal.Desktop")) {
    Log("cannot register: " + bus.lastError().message());
    return 1;
  }
  // Logged only after the object and the name are registered, so a test can wait for this line.
  Log("ready");
  return application.exec();
}
