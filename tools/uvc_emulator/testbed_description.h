// Where a profile's cameras live in the testbed's sysfs, and the testbed's
// description of them (umockdev's record format) as a real system shows a
// UVC webcam: the host controller's root hub per bus (and any hub a port
// path passes), the USB device, per node a video control interface
// <port>:1.<2k> holding video4linux/videoN and its streaming interface
// <port>:1.<2k+1>, with the udev properties udev's rules would add.
#pragma once

#include <string>
#include <vector>

#include "profile.h"

namespace uvc_emulator {

struct NodePlacement {
  std::size_t camera = 0;  // index in the profile
  std::size_t node = 0;    // index in the camera
  int video_number = 0;    // N of /dev/videoN, counted over the profile in order
  std::string devnode;     // "/dev/videoN"
  std::string sys_path;    // "/sys/devices/.../video4linux/videoN"
  std::string interface_sys_path;
};

struct TestbedLayout {
  std::string description;                    // for umockdev_testbed_add_from_string
  std::vector<std::string> usb_device_paths;  // "/sys/devices/...", per camera
  std::vector<NodePlacement> nodes;
};

TestbedLayout DescribeTestbed(const Profile& profile);

}  // namespace uvc_emulator
