/*
 * Turns udev monitor events into Windows device-change messages. OpenSource makes a udev context
 * and a netlink monitor filtered to usb and video4linux, then hands the base class the monitor's
 * descriptor to watch. ReadSource drains the queued events and Delivers one message per event.
 * CloseSource releases the monitor, then the context, and can run more than once because it clears
 * both pointers.
 */
#include "platform/linux/udev_notification_window.h"

#include <libudev.h>

#include <cerrno>
#include <string_view>

namespace orvex_core {

UdevNotificationWindow::UdevNotificationWindow(RunLoop* run_loop) : RunLoopWindow(run_loop) {}

UdevNotificationWindow::~UdevNotificationWindow() {
  // StopWatching must come first, so the run loop stops watching the descriptor before CloseSource
  // releases the monitor.
  StopWatching();
  CloseSource();
}

int UdevNotificationWindow::OpenSource(uint32_t* error) {
  udev_ = udev_new();
  if (udev_) monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
  if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", nullptr) < 0 ||
      udev_monitor_filter_add_match_subsystem_devtype(monitor_, "video4linux", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor_) < 0) {
    *error = static_cast<uint32_t>(errno != 0 ? errno : EIO);
    // This also frees a context whose monitor could not be made.
    CloseSource();
    return -1;
  }
  return udev_monitor_get_fd(monitor_);
}

void UdevNotificationWindow::ReadSource() {
  // The monitor's socket does not block: read every queued event.
  while (monitor_) {
    udev_device* device = udev_monitor_receive_device(monitor_);
    if (!device) break;
    const char* action = udev_device_get_action(device);
    // An event with no action reads as empty, and so becomes a nodes-changed message.
    std::string_view name = action ? action : "";
    WindowMessage message{kWmDeviceChange, kDbtDevNodesChanged, std::nullopt};
    if (name == "add") {
      message = {kWmDeviceChange, kDbtDeviceArrival, kDbtDevTypDeviceInterface};
    } else if (name == "remove") {
      message = {kWmDeviceChange, kDbtDeviceRemoveComplete, kDbtDevTypDeviceInterface};
    }
    udev_device_unref(device);
    Deliver(message);
  }
}

void UdevNotificationWindow::CloseSource() {
  if (monitor_) udev_monitor_unref(monitor_);
  monitor_ = nullptr;
  if (udev_) udev_unref(udev_);
  udev_ = nullptr;
}

}  // namespace orvex_core
