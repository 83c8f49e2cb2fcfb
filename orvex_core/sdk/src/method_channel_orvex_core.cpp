/*
 * Connects the SDK to the host runtime over one method channel. Outgoing calls become coroutines
 * that suspend until the host answers, and incoming calls fan out to registered listeners. invoke
 * sends a call through ReplyAwaiter, whose ReplyState is shared with the AwaitedResult handed to
 * the channel, so the reply reaches the waiting coroutine whether it comes during InvokeMethod or
 * later. handleMethodCall reshapes USB events, then notify walks a listener list while watching
 * its version counter. The process-wide platform is built lazily from the default messenger, so
 * setDefaultMessenger must run before the first instance() call to have any effect.
 */
#include "sdk/method_channel_orvex_core.h"

#include <coroutine>
#include <stdexcept>

#include "base/time_source.h"
#include "base/trace.h"
#include "sdk/sdk_errors.h"
#include "sdk/value_text.h"

namespace orvex {
namespace {

using host::EncodableMap;
using host::EncodableValue;

// Holds the platform that instance() returns; setInstance replaces it and destroys the previous
// one.
std::unique_ptr<OrvexCorePlatform>& instanceSlot() {
  // Never destroyed at exit: the client's channel refers to the host's
  // messenger, which is gone by then.
  static auto* slot = new std::unique_ptr<OrvexCorePlatform>();
  return *slot;
}

// Read only when instance() first builds the platform. A null messenger yields a platform without
// a channel, and every call on it throws MissingPluginError.
host::BinaryMessenger*& defaultMessengerSlot() {
  static host::BinaryMessenger* messenger = nullptr;
  return messenger;
}

// Shared between a suspended coroutine and the reply callback.
struct ReplyState {
  std::coroutine_handle<> waiter;
  // Set only once InvokeMethod has returned without an answer. finish resumes the coroutine only
  // then, so an answer given during InvokeMethod never resumes a coroutine that has not suspended.
  bool suspended = false;
  bool answered = false;
  // Left default-constructed, this is the not-implemented reply, which is what await_resume
  // returns when no channel exists.
  host::MethodReply reply;
};

// Hands the reply to the awaiting coroutine. A result dropped unanswered (the
// runtime went away) answers "not implemented", so the caller never waits forever.
class AwaitedResult final : public host::MethodResult {
 public:
  explicit AwaitedResult(std::shared_ptr<ReplyState> state) : m_state(std::move(state)) {}
  ~AwaitedResult() override { AnswerIfUnanswered(); }

 protected:
  void SuccessInternal(const EncodableValue& value) override {
    finish({host::MethodReply::Kind::success, value, {}});
  }
  void ErrorInternal(const std::string& code, const std::string& message,
                     const EncodableValue& details) override {
    finish({host::MethodReply::Kind::error, {}, {code, message, details}});
  }
  void NotImplementedInternal() override { finish({}); }

 private:
  void finish(host::MethodReply reply) {
    m_state->reply = std::move(reply);
    m_state->answered = true;
    if (m_state->suspended) m_state->waiter.resume();
  }
  std::shared_ptr<ReplyState> m_state;
};

struct ReplyAwaiter {
  host::MethodChannel* channel;
  std::string method;
  EncodableValue arguments;
  std::shared_ptr<ReplyState> state = std::make_shared<ReplyState>();

  // Without a channel the coroutine does not suspend. await_resume hands back the default reply,
  // and invoke then throws MissingPluginError.
  bool await_ready() const noexcept { return channel == nullptr; }
  bool await_suspend(std::coroutine_handle<> waiter) {
    state->waiter = waiter;
    // The result holds its own reference to the state. The state therefore survives the awaiter if
    // the answer is late, and survives the result if the answer comes first.
    channel->InvokeMethod(method, std::move(arguments), std::make_unique<AwaitedResult>(state));
    // A messenger may answer from inside InvokeMethod; then do not suspend.
    if (state->answered) return false;
    state->suspended = true;
    return true;
  }
  host::MethodReply await_resume() { return std::move(state->reply); }
};

}  // namespace

OrvexCorePlatform& OrvexCorePlatform::instance() {
  auto& slot = instanceSlot();
  // Built on first use only; a later change to the default messenger does not reach an existing
  // instance.
  if (!slot) slot = std::make_unique<MethodChannelOrvexCore>(defaultMessengerSlot());
  return *slot;
}

void OrvexCorePlatform::setInstance(std::unique_ptr<OrvexCorePlatform> platform) {
  instanceSlot() = std::move(platform);
}

void OrvexCorePlatform::setDefaultMessenger(host::BinaryMessenger* messenger) {
  defaultMessengerSlot() = messenger;
}

// Without a messenger no channel is made and no handler is set, so every invoke throws
// MissingPluginError.
MethodChannelOrvexCore::MethodChannelOrvexCore(host::BinaryMessenger* messenger) {
  if (messenger) m_channel = std::make_unique<host::MethodChannel>(messenger, kChannelName);
  _setupMethodCallHandler();
}

MethodChannelOrvexCore::~MethodChannelOrvexCore() {
  // A call still waiting for its answer is answered "not implemented" when
  // the messenger goes, possibly after this object: it must not touch it.
  *m_alive = false;
}

void MethodChannelOrvexCore::_setupMethodCallHandler() {
  trace(QStringLiteral("Setting up method call handler"));
  if (!m_channel) return;
  m_channel->SetMethodCallHandler(
      [this](const host::MethodCall& call, std::unique_ptr<host::MethodResult> result) {
        handleMethodCall(call, std::move(result));
      });
}

QCoro::Task<EncodableValue> MethodChannelOrvexCore::invoke(std::string method,
                                                           EncodableValue arguments) {
  // A named awaiter: g++ 12 destroys temporaries of a braced awaiter inside
  // co_await twice.
  ReplyAwaiter awaiter{m_channel.get(), method, std::move(arguments)};
  // Copied before suspending, because after resumption this object may be gone and only the shared
  // flag tells. The condition below tests it first, so m_channel is never read from a destroyed
  // object.
  const std::shared_ptr<bool> alive = m_alive;
  const host::MethodReply reply = co_await awaiter;
  if (!*alive || !m_channel || reply.kind == host::MethodReply::Kind::notImplemented) {
    throw MissingPluginError(method, kChannelName);
  }
  if (reply.kind == host::MethodReply::Kind::error) {
    throw PlatformError(reply.error.code, reply.error.message);
  }
  co_return reply.value;
}

QCoro::Task<std::optional<host::EncodableList>> MethodChannelOrvexCore::getInsertedUsbDevices() {
  const EncodableValue answer = co_await invoke("getInsertedUsbDevices", EncodableValue());
  // Null means the host has no list. Any other non-list kind raises TypeError quoting at most 80
  // characters of the answer.
  if (answer.IsNull()) co_return std::nullopt;
  if (const auto* list = answer.get_if<host::EncodableList>()) co_return *list;
  throw TypeError("getInsertedUsbDevices answered " + valueText(answer).left(80).toStdString() +
                  ", expected a list");
}

QCoro::Task<std::optional<bool>> MethodChannelOrvexCore::closeUsbDevice(QString deviceId) {
  // The id goes out as a UTF-8 std::string under the key deviceId.
  EncodableMap arguments{{"deviceId", deviceId.toStdString()}};
  const EncodableValue answer = co_await invoke("closeUsbDevice", std::move(arguments));
  if (answer.IsNull()) co_return std::nullopt;
  if (const auto* b = answer.get_if<bool>()) co_return *b;
  throw TypeError("closeUsbDevice answered " + valueText(answer).left(80).toStdString() +
                  ", expected a boolean");
}

void MethodChannelOrvexCore::registerUsbEventListener(ChannelListener callback) {
  m_usbEventListeners.callbacks.push_back(std::move(callback));
  // The version bump lets a running notify detect that a callback changed this list.
  ++m_usbEventListeners.version;
  trace(QStringLiteral("USB event listener added, total listeners: %1")
            .arg(m_usbEventListeners.callbacks.size()));
}

void MethodChannelOrvexCore::registerDeviceStatusListener(ChannelListener callback) {
  m_deviceStatusListeners.callbacks.push_back(std::move(callback));
  ++m_deviceStatusListeners.version;
}

// A callback's exception is traced and swallowed, so one failing listener does not stop the rest.
// A change to the list does stop them: with listeners A and B, where A registers C, only A runs
// before the logic_error is thrown.
void MethodChannelOrvexCore::notify(const ListenerList& list, const EncodableValue& argument,
                                    const QString& callingLine, const QString& errorPrefix) {
  const std::uint64_t version = list.version;
  for (std::size_t i = 0; i < list.callbacks.size(); ++i) {
    trace(callingLine);
    // Copy: the callback may add a listener, reallocating the list.
    const ChannelListener callback = list.callbacks[i];
    try {
      callback(argument);
    } catch (const std::exception& e) {
      trace(errorPrefix + QString::fromUtf8(e.what()));
    } catch (...) {
      trace(errorPrefix + QStringLiteral("unknown exception"));
    }
    if (list.version != version) {
      throw std::logic_error("Concurrent modification during iteration: listener list changed");
    }
  }
}

void MethodChannelOrvexCore::handleMethodCall(const host::MethodCall& call,
                                              std::unique_ptr<host::MethodResult> result) {
  const QString method = QString::fromStdString(call.method);
  trace(QStringLiteral("Method call received: ") + method + QStringLiteral(" with arguments: ") +
        valueText(call.arguments));
  try {
    if (call.method == "usbDeviceAdded" || call.method == "usbDeviceRemoved") {
      trace(QStringLiteral("USB event received: ") + method);
      trace(QStringLiteral("Number of USB event listeners: %1")
                .arg(m_usbEventListeners.callbacks.size()));
      EncodableValue argument = call.arguments;
      // Only a map argument is rebuilt; any other argument reaches the listeners unchanged.
      if (const auto* map = call.arguments.get_if<EncodableMap>()) {
        EncodableMap event;
        event.reserve(map->size() + 2);
        for (const auto& [key, value] : *map) {
          // Entries whose key is not a string are dropped.
          if (key.is<std::string>()) event.append_unchecked(key, value);
        }
        // Overrides any type the host sent, so a rebuilt event carries deviceAdded or
        // deviceRemoved.
        event.insert_or_assign("type",
                               call.method == "usbDeviceAdded" ? "deviceAdded" : "deviceRemoved");
        // Seconds since the epoch with a millisecond fraction; for example, 1500 ms becomes 1.5.
        event.insert_or_assign("timestamp",
                               static_cast<double>(TimeSource::now().toMSecsSinceEpoch()) / 1000.0);
        argument = std::move(event);
      }
      trace(QStringLiteral("Modified event data: ") + valueText(argument));
      notify(m_usbEventListeners, argument, QStringLiteral("Calling USB event listener"),
             QStringLiteral("Error in USB event listener: "));
    } else if (call.method == "deviceStatusChanged") {
      trace(QStringLiteral("Device status event received"));
      trace(QStringLiteral("Number of device status listeners: %1")
                .arg(m_deviceStatusListeners.callbacks.size()));
      notify(m_deviceStatusListeners, call.arguments,
             QStringLiteral("Calling device status listener"),
             QStringLiteral("Error in device status listener: "));
    } else {
      // An unknown method is not an error here: it falls through to a success reply.
      trace(QStringLiteral("Unknown method call: ") + method);
    }
  } catch (const std::exception& e) {
    // The handler itself failed (the listener list changed during a walk):
    // the sender gets an error reply, as for any failing handler.
    traceError(QString::fromUtf8(e.what()));
    // Each call is answered exactly once: either this error reply followed by a return, or the
    // success reply below.
    result->Error("error", e.what());
    return;
  }
  result->Success();
}

}  // namespace orvex
