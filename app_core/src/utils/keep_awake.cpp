/*
 * Keeps the display (and on Windows the system) awake on request and reports whether the hold is
 * in effect. On Windows, enable() calls the OS directly on the caller's thread. On other platforms
 * each request is queued onto a one-thread pool, so requests run one after another and never block
 * the caller. g_held is shared between that worker and any thread calling isHeld(). Tests call
 * waitForKeepAwakeRequests() to drain the queue before checking isHeld().
 */
#include "app_core/keep_awake.h"

#include <QCoreApplication>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <mutex>

#include "app_core_test_support/test_hooks.h"
#include "base/trace.h"

#if defined(Q_OS_WIN)
#include <windows.h>
#elif defined(Q_OS_LINUX)
#include <QDBusConnection>
#include <QDBusMessage>
#endif

namespace orvex {
namespace {

std::mutex g_mutex;  // one request at a time, in order
// Written by the request thread and read by isHeld() from any thread, hence atomic.
std::atomic<bool> g_held{false};

QThreadPool& pool() {
  // One thread: requests are answered in the order they were made.
  static QThreadPool* p = [] {
    auto* created = new QThreadPool();
    created->setMaxThreadCount(1);
    // A timeout of -1 keeps the single worker thread alive instead of letting it expire when idle.
    created->setExpiryTimeout(-1);
    return created;
  }();
  return *p;
}

#if defined(Q_OS_LINUX)
// Cookie returned by Inhibit and required by UnInhibit; it is meaningful only while g_held is
// true.
uint g_cookie = 0;

constexpr int kCallTimeoutMs = 2000;

void requestLinux(bool on) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    trace(QStringLiteral("KeepAwake: no session bus, the display may go to sleep"));
    return;
  }
  const QString service = QStringLiteral("org.freedesktop.ScreenSaver");
  const QString path = QStringLiteral("/org/freedesktop/ScreenSaver");
  if (on) {
    // A repeated "on" returns here, so at most one inhibit cookie is held at a time.
    if (g_held) return;
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, service, "Inhibit");
    call << QCoreApplication::applicationName() << QStringLiteral("Camera preview");
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      trace(QStringLiteral("KeepAwake: screen saver inhibit failed: ") + reply.errorMessage());
      return;
    }
    g_cookie = reply.arguments().constFirst().toUInt();
    g_held = true;
  } else {
    if (!g_held) return;
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, service, "UnInhibit");
    call << g_cookie;
    // The reply is not checked: the hold is marked released even if UnInhibit fails or times out.
    bus.call(call, QDBus::Block, kCallTimeoutMs);
    g_held = false;
  }
}
#endif

void request(bool on) {
  std::lock_guard lock(g_mutex);
#if defined(Q_OS_WIN)
  // Passing only ES_CONTINUOUS for "off" clears the display and system flags set earlier.
  const EXECUTION_STATE state =
      on ? (ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED) : ES_CONTINUOUS;
  // The state belongs to the calling thread: the GUI thread calls this directly.
  if (SetThreadExecutionState(state) == 0) {
    trace(
        QStringLiteral("KeepAwake: SetThreadExecutionState failed, error %1").arg(GetLastError()));
    return;
  }
  g_held = on;
#elif defined(Q_OS_LINUX)
  requestLinux(on);
#else
  (void)on;
  trace(QStringLiteral("KeepAwake: not available on this platform"));
#endif
}

}  // namespace

void KeepAwake::enable(bool on) {
#if defined(Q_OS_WIN)
  request(on);
#else
  pool().start([on] { request(on); });
#endif
}

bool KeepAwake::isHeld() {
  return g_held;
}

void test::waitForKeepAwakeRequests() {
  // Blocks until every queued request has run.
  pool().waitForDone();
}

}  // namespace orvex
