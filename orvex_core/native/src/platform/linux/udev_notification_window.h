// Device-change messages on Linux: a udev monitor for the subsystems usb and
// video4linux, read when the host's run loop finds it readable. "add" is
// DBT_DEVICEARRIVAL and "remove" DBT_DEVICEREMOVECOMPLETE, both with a
// device-interface header; every other action is DBT_DEVNODES_CHANGED.
#pragma once

#include "platform/run_loop_window.h"

struct udev;
struct udev_monitor;

namespace orvex_core {

class UdevNotificationWindow : public RunLoopWindow {
 public:
  explicit UdevNotificationWindow(RunLoop* run_loop);
  ~UdevNotificationWindow() override;

 protected:
  int OpenSource(uint32_t* error) override;
  void ReadSource() override;
  void CloseSource() override;

 private:
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
};

}  // namespace orvex_core
