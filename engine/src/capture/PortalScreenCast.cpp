#include "src/capture/PortalScreenCast.h"

#include <fcntl.h>
#include <libportal/portal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "platform/Log.h"
#include "src/capture/MediaInput.h"

namespace capmill {
namespace {

std::mutex tokenLock;
std::string& StoredToken() {
  static std::string token;
  return token;
}

// Whether this process can reach a session bus at all: libportal crashes
// without one.
bool HaveSessionBus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime && ::access((std::string(runtime) + "/bus").c_str(), F_OK) == 0;
}

}  // namespace

void SetScreenShareToken(const std::string& token) {
  std::lock_guard<std::mutex> hold(tokenLock);
  StoredToken() = token;
}

std::string ScreenShareToken() {
  std::lock_guard<std::mutex> hold(tokenLock);
  return StoredToken();
}

// A GLib main loop on a thread of its own, where libportal's calls and
// callbacks run.
struct PortalScreenCast::Loop {
  GMainContext* context = nullptr;
  GMainLoop* mainLoop = nullptr;
  XdpPortal* portal = nullptr;
  XdpSession* session = nullptr;
  GCancellable* cancellable = nullptr;
  GDBusConnection* bus = nullptr;
  guint closedSubscription = 0;
  XdpCursorMode cursorMode = XDP_CURSOR_MODE_EMBEDDED;
  bool pointer = true;  // drawn into the pictures, where the portal can
  std::thread thread;

  // The handshake's outcome, handed to the caller's thread.
  std::mutex lock;
  std::condition_variable changed;
  bool finished = false;
  std::string failure;
  std::string withdrawnBecause;  // the request was withdrawn: why, as the failure
  std::string token;      // asked with
  bool retried = false;   // without the token, once
  PortalScreenCast* owner = nullptr;

  void Run(std::function<void()> work) {
    auto* call = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        call, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  void Finish(const std::string& why) {
    std::lock_guard<std::mutex> hold(lock);
    if (finished) return;
    finished = true;
    failure = why;
    changed.notify_all();
  }

  // libportal listens for the session's Closed signal without asking the
  // bus to send it, so the end of a share the person stopped never reached
  // it: this match rule on the same connection brings the signal in.
  void ListenForClosed() {
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    closedSubscription = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Session", "Closed", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
          auto* self = static_cast<Loop*>(data);
          if (self->session) self->owner->closed_ = true;  // the only portal session of this connection
        },
        this, nullptr);
  }

  void StopListening() {
    if (closedSubscription) g_dbus_connection_signal_unsubscribe(bus, closedSubscription);
    closedSubscription = 0;
    g_clear_object(&bus);
  }

  // The pointer is drawn into the pictures where the portal offers that,
  // and left out otherwise, or when it is not wanted (and the portal offers
  // that): asking for a mode it lacks fails the share.
  void ChooseCursorMode() {
    if (!bus) return;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", "org.freedesktop.portal.ScreenCast", "AvailableCursorModes"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return;  // not told: embedded, as a desktop commonly offers
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const uint32_t offered =
        value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 0;
    if (!pointer && (offered & XDP_CURSOR_MODE_HIDDEN)) {
      cursorMode = XDP_CURSOR_MODE_HIDDEN;
    } else if (offered && !(offered & XDP_CURSOR_MODE_EMBEDDED)) {
      cursorMode = XDP_CURSOR_MODE_HIDDEN;
      log::Debug("The desktop portal cannot draw the pointer into the pictures; it is left out\n");
    }
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
  }

  void CreateSession() {
    xdp_portal_create_screencast_session(
        portal, XDP_OUTPUT_MONITOR, XDP_SCREENCAST_FLAG_NONE, cursorMode, XDP_PERSIST_MODE_PERSISTENT,
        token.empty() ? nullptr : token.c_str(), cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          static_cast<Loop*>(data)->Created(XDP_PORTAL(source), result);
        },
        this);
  }

  void Created(XdpPortal* from, GAsyncResult* result) {
    GError* error = nullptr;
    session = xdp_portal_create_screencast_session_finish(from, result, &error);
    if (!session) return Failed(error);
    g_signal_connect(session, "closed", G_CALLBACK(+[](XdpSession*, gpointer data) {
                       static_cast<Loop*>(data)->owner->closed_ = true;
                     }),
                     this);
    xdp_session_start(
        session, nullptr, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          static_cast<Loop*>(data)->Started(XDP_SESSION(source), result);
        },
        this);
  }

  void Started(XdpSession* started, GAsyncResult* result) {
    GError* error = nullptr;
    if (!xdp_session_start_finish(started, result, &error)) return Failed(error);
    const int fd = xdp_session_open_pipewire_remote(started);
    uint32_t node = 0;
    bool found = false;
    if (GVariant* streams = xdp_session_get_streams(started)) {
      GVariantIter iter;
      g_variant_iter_init(&iter, streams);
      GVariant* properties = nullptr;
      found = g_variant_iter_next(&iter, "(u@a{sv})", &node, &properties);
      if (properties) g_variant_unref(properties);
    }
    if (fd < 0 || !found) {
      if (fd >= 0) ::close(fd);
      return Finish("Screen sharing gave no picture stream");
    }
    char* newToken = xdp_session_get_restore_token(started);
    owner->fd_ = fd;
    owner->node_ = node;
    owner->newToken_ = newToken ? newToken : "";
    g_free(newToken);
    Finish("");
  }

  void Failed(GError* error) {
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    const std::string said = error ? error->message : "";
    if (error) g_error_free(error);
    if (session) {
      xdp_session_close(session);
      g_clear_object(&session);
    }
    if (!withdrawnBecause.empty()) return Finish(withdrawnBecause);
    // A stored choice the portal no longer knows: asked once without it.
    if (!token.empty() && !retried && !cancelled) {
      log::Debug("The portal refused the stored screen choice (" + said + "); asking without it\n");
      retried = true;
      token.clear();
      return CreateSession();
    }
    // The person said no (response 1); anything else (response 2, a D-Bus
    // error, a backend that is gone) is the desktop's failure, not a refusal.
    if (cancelled) return Finish("Screen sharing was not allowed");
    Finish("Screen sharing is not available: " + (said.empty() ? std::string("the desktop gave no reason") : said));
  }
};

PortalScreenCast::PortalScreenCast(const std::string& restoreToken, std::chrono::milliseconds answerWithin,
                                   bool pointer, StopToken* stop)
    : loop_(std::make_unique<Loop>()) {
  if (!HaveSessionBus())
    throw CaptureError("Screen sharing needs the desktop portal, and this session has no D-Bus session bus");
  Loop& loop = *loop_;
  loop.owner = this;
  loop.token = restoreToken;
  loop.pointer = pointer;
  loop.context = g_main_context_new();
  loop.mainLoop = g_main_loop_new(loop.context, FALSE);
  loop.cancellable = g_cancellable_new();
  std::promise<bool> ready;
  loop.thread = std::thread([&loop, &ready] {
    // libportal answers on the thread-default context it was made under.
    g_main_context_push_thread_default(loop.context);
    loop.portal = xdp_portal_new();
    if (loop.portal) loop.ListenForClosed();
    ready.set_value(loop.portal != nullptr);
    g_main_loop_run(loop.mainLoop);
    if (loop.session) {
      xdp_session_close(loop.session);
      g_clear_object(&loop.session);
    }
    loop.StopListening();
    g_clear_object(&loop.portal);
    // What the close left to send goes out before the context goes.
    while (g_main_context_iteration(loop.context, FALSE)) {
    }
    g_main_context_pop_thread_default(loop.context);
  });
  if (!ready.get_future().get()) {
    Shutdown();
    throw CaptureError("Screen sharing needs the desktop portal, which could not be reached");
  }
  log::Debug(restoreToken.empty() ? "Asking the desktop portal for a screen to share\n"
                                  : "Asking the desktop portal for the screen shared before\n");
  loop.Run([&loop] {
    loop.ChooseCursorMode();
    loop.CreateSession();
  });
  // The recording's stop wakes the wait: nobody has to wait out the picker.
  StopToken fallback;
  StopToken& stopping = stop ? *stop : fallback;
  const StopToken::Hook wake = stopping.OnStop([&loop] {
    std::lock_guard<std::mutex> held(loop.lock);
    loop.changed.notify_all();
  });
  std::unique_lock<std::mutex> hold(loop.lock);
  if (!loop.changed.wait_for(hold, answerWithin, [&] { return loop.finished || stopping.requested(); }) ||
      !loop.finished) {
    const std::string because = stopping.requested() ? "Recording stopped before the screen was shared"
                                                     : "Screen sharing was not answered";  // nobody at the picker
    hold.unlock();
    log::Debug("The screen-share request is withdrawn: " + because + "\n");
    loop.Run([&loop, because] {
      loop.withdrawnBecause = because;
      g_cancellable_cancel(loop.cancellable);
    });
    hold.lock();
    loop.changed.wait_for(hold, std::chrono::seconds(5), [&loop] { return loop.finished; });
    if (!loop.finished) loop.failure = because;
  }
  const std::string failure = loop.failure;
  hold.unlock();
  if (!failure.empty()) {
    Shutdown();
    throw CaptureError(failure);
  }
  log::Debug("The desktop portal shares PipeWire node " + std::to_string(node_) + "\n");
}

PortalScreenCast::~PortalScreenCast() { Shutdown(); }

void PortalScreenCast::Shutdown() {
  if (!loop_) return;
  Loop& loop = *loop_;
  if (loop.thread.joinable()) {
    // Through the loop itself: a quit before it runs would be lost.
    loop.Run([&loop] { g_main_loop_quit(loop.mainLoop); });
    loop.thread.join();
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  g_clear_object(&loop.cancellable);
  if (loop.mainLoop) g_main_loop_unref(loop.mainLoop);
  if (loop.context) g_main_context_unref(loop.context);
  loop_.reset();
}

}  // namespace capmill
