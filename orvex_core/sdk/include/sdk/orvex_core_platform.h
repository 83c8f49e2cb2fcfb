// The application's client of the device plugin: the abstract interface and
// the process-wide instance.
//
// The instance is created on first access as a MethodChannelOrvexCore on the
// messenger given to setDefaultMessenger() (the HostRuntime's). Set the
// messenger at start-up, before anything touches the instance; without one
// every call fails with MissingPluginError. Only classes derived from this
// base can serve as the instance (the type of setInstance guarantees it).
// Thread: the GUI thread only.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "host/client/binary_messenger.h"
#include "host/client/encodable_value.h"

namespace orvex {

// Receives one channel event's argument. It may throw; the client logs the
// failure and goes on with the next listener.
using ChannelListener = std::function<void(const host::EncodableValue& argument)>;

class OrvexCorePlatform {
 public:
  OrvexCorePlatform() = default;
  virtual ~OrvexCorePlatform() = default;
  OrvexCorePlatform(const OrvexCorePlatform&) = delete;
  OrvexCorePlatform& operator=(const OrvexCorePlatform&) = delete;

  // The process-wide client; created on first access, lives until the end.
  static OrvexCorePlatform& instance();
  // Replaces the instance (tests; an application with its own transport).
  // Destroying the previous instance is the caller's concern only in that
  // nothing may still be awaiting one of its calls.
  static void setInstance(std::unique_ptr<OrvexCorePlatform> platform);
  // The messenger the default instance talks through; not owned, must outlive it.
  static void setDefaultMessenger(host::BinaryMessenger* messenger);

  // The attached devices' raw records (null reply → nullopt). Channel errors
  // (PlatformError, MissingPluginError) reach the caller unchanged.
  virtual QCoro::Task<std::optional<host::EncodableList>> getInsertedUsbDevices() = 0;
  // Asks the plugin to close `deviceId` (null reply → nullopt).
  virtual QCoro::Task<std::optional<bool>> closeUsbDevice(QString deviceId) = 0;
  // Adds a listener for usbDeviceAdded / usbDeviceRemoved. There is no removal.
  virtual void registerUsbEventListener(ChannelListener callback) = 0;
};

}  // namespace orvex
