// Chooses the device-installation and window backends for this process.
#pragma once

#include <memory>
#include <string>

#include "device_install_api.h"
#include "notification_window.h"

namespace host {
class PluginRegistrar;
}

namespace orvex_core {

struct PlatformBackends {
  std::unique_ptr<DeviceInstallApi> devices;
  std::unique_ptr<NotificationWindow> windows;
};

// The environment variable naming the simulation's fixture file.
inline constexpr const char* kSimulationVariable = "ORVEX_SIMULATION";

// The fixture backend when ORVEX_SIMULATION names a file, else the platform's
// real one. On Linux the window backends run on `registrar`'s run-loop
// services, which must outlive them (the registrar destroys its plugins first).
PlatformBackends CreatePlatformBackends(host::PluginRegistrar* registrar);

#ifndef _WIN32
// The Linux backends on `registrar`'s run loop; `speed` > 1 shortens the
// watcher's delays (tests only).
PlatformBackends CreateFixtureBackends(host::PluginRegistrar* registrar, const std::string& path,
                                       double speed = 1.0);
PlatformBackends CreateUdevBackends(host::PluginRegistrar* registrar, double speed = 1.0);
#endif

}  // namespace orvex_core
