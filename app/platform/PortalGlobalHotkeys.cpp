// The four keys on a Wayland desktop: no program may grab keys there, but a
// desktop portal with global shortcuts (KDE's, GNOME's since 48) binds them
// for the program once the person agrees, and says when one is pressed.
// The calls are answered later, through the portal's Request objects.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QObject>
#include <map>

#include "platform/DebugChannel.h"
#include "platform/GlobalHotkeys.h"

namespace orvex {
namespace {

constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kShortcuts[] = "org.freedesktop.portal.GlobalShortcuts";
constexpr char kRequest[] = "org.freedesktop.portal.Request";

// One shortcut as BindShortcuts takes it: an id and its properties.
struct PortalShortcut {
  QString id;
  QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& out, const PortalShortcut& shortcut) {
  out.beginStructure();
  out << shortcut.id << shortcut.properties;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, PortalShortcut& shortcut) {
  in.beginStructure();
  in >> shortcut.id >> shortcut.properties;
  in.endStructure();
  return in;
}

}  // namespace
}  // namespace orvex

Q_DECLARE_METATYPE(orvex::PortalShortcut)

namespace orvex {
namespace {

struct KeyName {
  GlobalHotkeys::Key key;
  const char* id;
  const char* description;
  const char* trigger;  // as desktops write keys: "CTRL+ALT+s"
};
const KeyName kKeys[] = {
    {GlobalHotkeys::Key::S, "StartStopRecording", "Start or stop recording", "CTRL+ALT+s"},
    {GlobalHotkeys::Key::P, "PauseRecording", "Pause the recording", "CTRL+ALT+p"},
    {GlobalHotkeys::Key::R, "ResumeRecording", "Resume the recording", "CTRL+ALT+r"},
    {GlobalHotkeys::Key::C, "ShowCamera", "Show the camera preview", "CTRL+ALT+c"},
};

class PortalGlobalHotkeys : public QObject, public GlobalHotkeys {
  Q_OBJECT

 public:
  PortalGlobalHotkeys() : bus_(QDBusConnection::sessionBus()) {
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
  }
  ~PortalGlobalHotkeys() override {
    onChanged_ = nullptr;  // its owner is going too
    Unregister();
  }

  void Register(std::function<void(Key)> onPress, std::function<void()> onChanged) override {
    Unregister();
    onPress_ = std::move(onPress);
    onChanged_ = std::move(onChanged);
    if (!bus_.isConnected()) return DebugOutput("Global shortcuts: no session bus\n");
    // A portal without the interface answers the property with an error.
    QDBusMessage version =
        QDBusMessage::createMethodCall(kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get");
    version << QString(kShortcuts) << QString("version");
    auto* asked = new QDBusPendingCallWatcher(bus_.asyncCall(version), this);
    connect(asked, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
      call->deleteLater();
      if (call->isError())
        return DebugOutput("Global shortcuts: the desktop portal has none (" + call->error().message().toStdString() +
                           ")\n");
      CreateSession();
    });
  }

  void Unregister() override {
    if (!session_.isEmpty()) {
      bus_.call(QDBusMessage::createMethodCall(kPortal, session_, "org.freedesktop.portal.Session", "Close"),
                QDBus::NoBlock);
      bus_.disconnect(kPortal, kPortalPath, kShortcuts, "Activated", this,
                      SLOT(Activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    }
    session_.clear();
    const bool had = !keys_.empty();
    keys_.clear();
    if (had && onChanged_) onChanged_();
  }

  std::set<Key> registered() const override { return keys_; }

 private slots:
  void Activated(const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&) {
    if (session.path() != session_) return;
    for (const KeyName& name : kKeys)
      if (id == name.id && keys_.count(name.key) && onPress_) onPress_(name.key);
  }
  void SessionCreated(uint response, const QVariantMap& results) {
    if (response != 0) return DebugOutput("Global shortcuts: the session was refused\n");
    const QVariant handle = results.value("session_handle");
    session_ = handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path() : handle.toString();
    bus_.connect(kPortal, kPortalPath, kShortcuts, "Activated", this,
                 SLOT(Activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    QList<PortalShortcut> shortcuts;
    for (const KeyName& name : kKeys)
      shortcuts.append(
          {name.id, {{"description", QString(name.description)}, {"preferred_trigger", QString(name.trigger)}}});
    QDBusMessage bind = QDBusMessage::createMethodCall(kPortal, kPortalPath, kShortcuts, "BindShortcuts");
    bind << QVariant::fromValue(QDBusObjectPath(session_)) << QVariant::fromValue(shortcuts) << QString()
         << QVariantMap{{"handle_token", Await("orvex_bind", SLOT(ShortcutsBound(uint, QVariantMap)))}};
    bus_.call(bind, QDBus::NoBlock);
  }
  void ShortcutsBound(uint response, const QVariantMap& results) {
    if (response != 0) return DebugOutput("Global shortcuts: the person did not bind them\n");
    QList<PortalShortcut> bound;
    results.value("shortcuts").value<QDBusArgument>() >> bound;
    for (const PortalShortcut& shortcut : bound)
      for (const KeyName& name : kKeys)
        if (shortcut.id == name.id) keys_.insert(name.key);
    DebugOutput("Global shortcuts: " + std::to_string(keys_.size()) + " bound by the desktop portal\n");
    if (onChanged_) onChanged_();
  }

 private:
  void CreateSession() {
    QDBusMessage create = QDBusMessage::createMethodCall(kPortal, kPortalPath, kShortcuts, "CreateSession");
    create << QVariantMap{{"handle_token", Await("orvex_session", SLOT(SessionCreated(uint, QVariantMap)))},
                          {"session_handle_token", QString("orvex")}};
    bus_.call(create, QDBus::NoBlock);
  }
  // The token of a request whose answer goes to `slot`: the portal's
  // Response comes on a path made of the caller's name and the token, which
  // is listened to before the call is made so that no answer is missed.
  QString Await(const QString& token, const char* slot) {
    const QString sender = bus_.baseService().mid(1).replace('.', '_');
    bus_.connect(kPortal, QString("%1/request/%2/%3").arg(kPortalPath, sender, token), kRequest, "Response", this,
                 slot);
    return token;
  }

  QDBusConnection bus_;
  QString session_;
  std::set<Key> keys_;
  std::function<void(Key)> onPress_;
  std::function<void()> onChanged_;
};

}  // namespace

std::unique_ptr<GlobalHotkeys> MakePortalGlobalHotkeys() { return std::make_unique<PortalGlobalHotkeys>(); }

}  // namespace orvex

#include "PortalGlobalHotkeys.moc"
