/*
 * Picks the device-installation and notification-window backends from the ORVEX_SIMULATION
 * variable: a non-empty value selects the fixture backends reading that file, anything else the
 * platform's own. On Windows the same Win32NotificationWindow serves both cases, and it gets the
 * fixture path only in simulation. Elsewhere each window backend is wrapped in
 * OwningRunLoopWindow, which owns a RegistrarRunLoop built from the registrar and a speed factor,
 * so the loop lives exactly as long as the window that uses it.
 */
#include "platform_backends.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "platform/fixture/fixture_device_install_api.h"

#ifdef _WIN32
#include "platform/win32/win32_device_install_api.h"
#include "platform/win32/win32_notification_window.h"
#else
#include "platform/fixture/fixture_notification_window.h"
#include "platform/linux/udev_device_install_api.h"
#include "platform/linux/udev_notification_window.h"
#include "platform/run_loop.h"
#endif

namespace orvex_core {

#ifndef _WIN32
namespace {

// Keeps the loop in its own base so it can be initialised before the Window base, which is handed
// a raw pointer to it.
struct RunLoopHolder {
  std::unique_ptr<RunLoop> run_loop;
};

// A window backend that owns the run loop it runs on. The holder is the first
// base, so it is destroyed last, after the window has let go of the loop.
template <typename Window>
class OwningRunLoopWindow final : private RunLoopHolder, public Window {
 public:
  // Bases are initialised in declaration order, so run_loop is already set when Window's
  // constructor receives run_loop.get(); any extra arguments, such as the fixture path, go on to
  // Window.
  template <typename... Args>
  explicit OwningRunLoopWindow(std::unique_ptr<RunLoop> loop, Args&&... args)
      : RunLoopHolder{std::move(loop)}, Window(run_loop.get(), std::forward<Args>(args)...) {}
};

}  // namespace

PlatformBackends CreateFixtureBackends(host::PluginRegistrar* registrar, const std::string& path,
                                       double speed) {
  PlatformBackends backends;
  backends.devices =
      std::make_unique<FixtureDeviceInstallApi>(FixtureDeviceInstallApi::FileSource(path));
  backends.windows = std::make_unique<OwningRunLoopWindow<FixtureNotificationWindow>>(
      std::make_unique<RegistrarRunLoop>(registrar, speed), path);
  return backends;
}

PlatformBackends CreateUdevBackends(host::PluginRegistrar* registrar, double speed) {
  PlatformBackends backends;
  backends.devices = std::make_unique<UdevDeviceInstallApi>();
  backends.windows = std::make_unique<OwningRunLoopWindow<UdevNotificationWindow>>(
      std::make_unique<RegistrarRunLoop>(registrar, speed));
  return backends;
}
#endif

PlatformBackends CreatePlatformBackends(host::PluginRegistrar* registrar) {
  PlatformBackends backends;
  const char* simulation = std::getenv(kSimulationVariable);
  // An unset variable and one set to an empty string both select the real backends.
  const std::string fixture = simulation ? simulation : "";
#ifdef _WIN32
  (void)registrar;
  if (!fixture.empty()) {
    backends.devices =
        std::make_unique<FixtureDeviceInstallApi>(FixtureDeviceInstallApi::FileSource(fixture));
  } else {
    backends.devices = std::make_unique<Win32DeviceInstallApi>();
  }
  backends.windows = fixture.empty() ? std::make_unique<Win32NotificationWindow>()
                                     : std::make_unique<Win32NotificationWindow>(fixture);
#else
  backends =
      fixture.empty() ? CreateUdevBackends(registrar) : CreateFixtureBackends(registrar, fixture);
#endif
  return backends;
}

}  // namespace orvex_core
