// OrvexCorePlatform over the host channel "orvex_core".
//
// Outgoing calls await the plugin's reply on the event loop. Incoming calls
// (the plugin's events) are handled one at a time in arrival order and
// answered with null; listeners run synchronously inside that handling.
// Thread: the GUI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/client/method_channel.h"
#include "sdk/orvex_core_platform.h"

namespace orvex {

class MethodChannelOrvexCore final : public OrvexCorePlatform {
 public:
  static constexpr const char* kChannelName = "orvex_core";

  // `messenger` is not owned and must outlive this object; null makes every
  // outgoing call fail with MissingPluginError.
  explicit MethodChannelOrvexCore(host::BinaryMessenger* messenger);
  // Removes the incoming-call handler. Calls still awaiting a reply then get
  // none (the host drops them with its runtime); do not destroy while awaited.
  ~MethodChannelOrvexCore() override;

  QCoro::Task<std::optional<host::EncodableList>> getInsertedUsbDevices() override;
  QCoro::Task<std::optional<bool>> closeUsbDevice(QString deviceId) override;
  void registerUsbEventListener(ChannelListener callback) override;

  [[nodiscard]] std::size_t usbEventListenerCount() const {
    return m_usbEventListeners.callbacks.size();
  }
  // Adds a callback for "deviceStatusChanged" events (argument unchanged).
  // Nothing in the application registers one today.
  void registerDeviceStatusListener(ChannelListener callback);

  // Invokes `method` and returns the success value; an error reply throws
  // PlatformError, "not implemented" (or no messenger) MissingPluginError.
  QCoro::Task<host::EncodableValue> invoke(std::string method, host::EncodableValue arguments);

 private:
  struct ListenerList {
    std::vector<ChannelListener> callbacks;
    // Bumped on every change, so a walk can tell the list changed under it.
    std::uint64_t version = 0;
  };

  void _setupMethodCallHandler();
  void handleMethodCall(const host::MethodCall& call, std::unique_ptr<host::MethodResult> result);
  // Calls every listener in order; a throwing listener is logged and skipped.
  // Throws std::logic_error when the list changes during the walk.
  static void notify(const ListenerList& list, const host::EncodableValue& argument,
                     const QString& callingLine, const QString& errorPrefix);

  std::unique_ptr<host::MethodChannel> m_channel;
  // False once this object is destroyed; calls that resume later check it.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
  ListenerList m_usbEventListeners;
  ListenerList m_deviceStatusListeners;
};

}  // namespace orvex
