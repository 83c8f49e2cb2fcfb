// The USB device plugin: serves the channel "orvex_core", enumerates and
// classifies USB devices and watches them come and go.
//
// Ownership: the host's registrar owns the plugin; the plugin owns its channel
// and its platform backends. The channel's method handler holds a plain
// pointer to the plugin, valid because the channel dies with the plugin.
// Thread: the host's platform thread only; method calls, window messages and
// enumerations run one at a time, so nothing is locked. An enumeration blocks
// that thread for its duration.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device_install_api.h"
#include "host/client/binary_messenger.h"
#include "host/client/method_channel.h"
#include "host/client/plugin_registrar.h"
#include "notification_window.h"
#include "platform_backends.h"

namespace orvex_core {

inline constexpr const char* kChannelName = "orvex_core";
inline constexpr uint32_t kDeviceChangeTimerId = 1001;
inline constexpr uint32_t kDeviceChangeDebounceMs = 300;

class OrvexCorePlugin final : public host::Plugin {
 public:
  // Creates the channel, the plugin (whose constructor starts the watcher) and
  // the method handler, and hands the plugin to `registrar`.
  static void RegisterWithRegistrar(host::PluginRegistrar* registrar);
  // The same with chosen backends (tools and tests).
  static void RegisterWithRegistrar(host::PluginRegistrar* registrar, PlatformBackends backends);
  // The plugin with its channel on `messenger`, not handed to any registrar.
  static std::unique_ptr<OrvexCorePlugin> Create(host::BinaryMessenger* messenger,
                                                 PlatformBackends backends);

  // Starts the watcher.
  explicit OrvexCorePlugin(PlatformBackends backends);
  // Stops the watcher, releases the known devices, then the channel.
  ~OrvexCorePlugin() override;
  OrvexCorePlugin(const OrvexCorePlugin&) = delete;
  OrvexCorePlugin& operator=(const OrvexCorePlugin&) = delete;

  // Dispatches one incoming call and answers it exactly once: success or
  // not-implemented, never an error.
  void HandleMethodCall(const host::MethodCall& call, std::unique_ptr<host::MethodResult> result);

  // Sends deviceStatusChanged (when the plugin holds its channel).
  void SendDeviceStatus(const std::string& device_id, const std::string& status,
                        const std::string& error_message);

  // Every present USB device as a device record, in enumeration order.
  host::EncodableList EnumerateUsbDevices();

  // The device type by the record's product name, else by the class code.
  static std::string ClassifyDevice(const host::EncodableMap& record, int class_code);

  // Compares a fresh enumeration with the known devices and sends the
  // usbDeviceAdded / usbDeviceRemoved events.
  void ProcessDeviceChange();

  // The watcher's window procedure; finds the plugin in the window's user data.
  static void WindowProcedure(NotificationWindow& windows, WindowHandle window,
                              const WindowMessage& message);

  [[nodiscard]] const std::vector<host::EncodableMap>& known_devices() const {
    return known_devices_;
  }

 private:
  // The state of one enumeration run.
  struct RunState {
    std::set<std::string> seen_devices;
    std::set<std::string> assigned_tokens;
  };
  // A record for one interface; false when its device was already seen.
  bool BuildDeviceRecord(DeviceInterfaceSet& set, const DeviceInterfaceEntry& entry, RunState& run,
                         host::EncodableMap& record);
  // The camera token search of a composite device; returns the class code.
  int FindCameraToken(DevNode node, int32_t vendor_id, int32_t product_id, RunState& run,
                      host::EncodableMap& record);
  void StartWatcher();
  void StopWatcher();
  void HandleDeviceChange(const WindowMessage& message);
  host::EncodableList ReadFromDevice(const std::string& device_id, int32_t length);

  std::unique_ptr<host::MethodChannel> channel_;
  WindowHandle notification_window_ = nullptr;
  DeviceNotificationHandle device_notification_ = nullptr;
  std::vector<host::EncodableMap> known_devices_;
  std::unique_ptr<DeviceInstallApi> devices_;
  std::unique_ptr<NotificationWindow> windows_;
};

}  // namespace orvex_core
