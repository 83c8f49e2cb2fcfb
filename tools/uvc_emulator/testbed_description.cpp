/*
 * Builds one text description, in umockdev's record format with blank lines between records, of
 * every camera in a profile, together with the sysfs paths of each USB device and video node. Root
 * hubs come first, one per bus in use, and then, camera by camera in profile order, any hubs a
 * port path passes, the USB device and, per node, a control interface, a streaming interface and a
 * video4linux device. Device numbers count per bus from 2 and video numbers count across the whole
 * profile, so both depend on camera order. Each hub's record comes before those of the devices
 * beneath it.
 */
#include "testbed_description.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

namespace uvc_emulator {
namespace {

// Every generated device path starts with this fixed controller path.
constexpr const char* kController = "/devices/pci0000:00/0000:00:14.0";

// Zero-padded lower-case hex: Hex(2, 2) gives "02".
std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", digits, value);
  return text;
}

// Zero-padded decimal: Padded(7, 3) gives "007", as the usbfs names and BUSNUM/DEVNUM are written.
std::string Padded(int value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*d", digits, value);
  return text;
}

// An attribute's value in the record format: backslashes escaped.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// "/devices/.../usb1/1-1/1-1.4" for bus 1, port path "1.4".
std::string DevicePath(int bus, const std::string& port_path) {
  std::string path = std::string(kController) + "/usb" + std::to_string(bus);
  // One component per prefix of the port path: bus 1 and "1.4" append "/1-1" (dot at 1) and then
  // "/1-1.4" (npos ends the loop); a path without dots gives a single component.
  for (std::size_t at = 0;;) {
    const std::size_t dot = port_path.find('.', at);
    path += "/" + std::to_string(bus) + "-" + port_path.substr(0, dot);
    if (dot == std::string::npos) break;
    at = dot + 1;
  }
  return path;
}

// Hub record: devpath "0" marks a bus's root hub and picks the other idVendor, and speed 5000 or
// more picks the other idProduct.
std::string HubRecord(const std::string& path, int bus, const std::string& devpath, int devnum,
                      int speed_mbps, const std::string& product) {
  std::ostringstream out;
  out << "P: " << path << "\nE: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\nE: DRIVER=usb\n"
      << "A: idVendor=" << (devpath == "0" ? "1d6b" : "05e3") << "\n"
      << "A: idProduct=" << (speed_mbps >= 5000 ? "0003" : "0002") << "\n"
      << "A: bDeviceClass=09\nA: product=" << product << "\nA: busnum=" << bus
      << "\nA: devnum=" << devnum << "\nA: devpath=" << devpath << "\nA: speed=" << speed_mbps
      << "\n\n";
  return out.str();
}

}  // namespace

TestbedLayout DescribeTestbed(const Profile& profile) {
  TestbedLayout layout;
  std::ostringstream out;
  std::map<int, int> next_devnum;  // per bus
  std::map<int, int> bus_speed;
  for (const Camera& camera : profile.cameras) {
    // A bus runs at 5000 if any camera on it reaches 5000, else at 480; operator[] starts an
    // unseen bus at 0, so max works from the first camera.
    bus_speed[camera.bus] = std::max(bus_speed[camera.bus], camera.speed_mbps >= 5000 ? 5000 : 480);
  }
  // Root hubs are written in ascending bus order and take devnum 1, so the other devices on a bus
  // count from 2.
  for (const auto& [bus, speed] : bus_speed) {
    out << HubRecord(std::string(kController) + "/usb" + std::to_string(bus), bus, "0", 1, speed,
                     "xHCI Host Controller");
    next_devnum[bus] = 2;
  }
  std::set<std::string> hubs;
  int video_number = 0;
  for (std::size_t c = 0; c < profile.cameras.size(); ++c) {
    const Camera& camera = profile.cameras[c];
    // The hubs a port path such as 1.4 passes (here: the hub on port 1).
    for (std::size_t dot = camera.port_path.find('.'); dot != std::string::npos;
         dot = camera.port_path.find('.', dot + 1)) {
      const std::string hub_path = camera.port_path.substr(0, dot);
      const std::string path = DevicePath(camera.bus, hub_path);
      // The set writes a hub shared by several cameras only once, with the devnum it took the
      // first time.
      if (hubs.insert(path).second) {
        out << HubRecord(path, camera.bus, hub_path, next_devnum[camera.bus]++,
                         bus_speed[camera.bus], "USB2.0 Hub");
      }
    }
    const std::string device = DevicePath(camera.bus, camera.port_path);
    const std::string vendor = Hex(camera.vendor, 4);
    const std::string product = Hex(camera.product, 4);
    // Numbers follow the order of writing on a bus: cameras on "1-1.4" and then "1-2" give the hub
    // at 1-1 devnum 2, the first camera 3 and the second 4.
    const int devnum = next_devnum[camera.bus]++;
    const std::string usbfs = "bus/usb/" + Padded(camera.bus, 3) + "/" + Padded(devnum, 3);
    layout.usb_device_paths.push_back("/sys" + device);
    // PRODUCT writes unpadded hex, e.g. "12/ab/100", while the ID_ and id properties use four
    // digits; std::dec restores decimal for the numbers that follow.
    out << "P: " << device << "\nN: " << usbfs << "\nE: DEVNAME=/dev/" << usbfs
        << "\nE: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\nE: DRIVER=usb\nE: BUSNUM="
        << Padded(camera.bus, 3) << "\nE: DEVNUM=" << Padded(devnum, 3)
        << "\nE: PRODUCT=" << std::hex << camera.vendor << "/" << camera.product << std::dec
        << "/100\nE: ID_VENDOR_ID=" << vendor << "\nE: ID_MODEL_ID=" << product
        << "\nE: ID_BUS=usb\n";
    if (camera.serial) out << "E: ID_SERIAL_SHORT=" << *camera.serial << "\n";
    out << "A: idVendor=" << vendor << "\nA: idProduct=" << product
        << "\nA: bcdDevice=0100\nA: product=" << Escaped(camera.name) << "\n";
    if (camera.serial) out << "A: serial=" << *camera.serial << "\n";
    // Two interfaces per node; counts below 10 get a leading space, so one node gives " 2".
    out << "A: bDeviceClass=ef\nA: bDeviceSubClass=02\nA: bDeviceProtocol=01\n"
        << "A: bNumInterfaces=" << (camera.nodes.size() * 2 < 10 ? " " : "")
        << camera.nodes.size() * 2 << "\nA: bConfigurationValue=1\nA: busnum=" << camera.bus
        << "\nA: devnum=" << devnum << "\nA: devpath=" << camera.port_path
        << "\nA: speed=" << camera.speed_mbps
        << "\nA: version=" << (camera.speed_mbps >= 5000 ? " 3.20" : " 2.00")
        << "\nA: removable=removable\n\n";
    // Node n owns interfaces 2n (control) and 2n+1 (streaming), named "<port>:1.<number>", and its
    // video device hangs under the control interface.
    for (std::size_t n = 0; n < camera.nodes.size(); ++n) {
      const std::string control_number = Hex(unsigned(2 * n), 2);
      const std::string control = device + "/" + camera.port() + ":1." + std::to_string(2 * n);
      const std::string streaming =
          device + "/" + camera.port() + ":1." + std::to_string(2 * n + 1);
      const std::string name = "video" + std::to_string(video_number);
      // Pass 1 writes the control interface and pass 2 the streaming one; `sub` also sets the
      // subclass, the middle field of INTERFACE and the interface number.
      for (int sub = 1; sub <= 2; ++sub) {
        out << "P: " << (sub == 1 ? control : streaming)
            << "\nE: DEVTYPE=usb_interface\nE: SUBSYSTEM=usb\nE: DRIVER=uvcvideo\nE: INTERFACE=14/"
            << sub << "/0\nE: PRODUCT=" << std::hex << camera.vendor << "/" << camera.product
            << std::dec << "/100\nA: bInterfaceClass=0e\nA: bInterfaceSubClass=0" << sub
            << "\nA: bInterfaceProtocol=00\nA: bInterfaceNumber="
            << Hex(unsigned(2 * n + sub - 1), 2) << "\nA: bAlternateSetting= 0\n"
            << "A: interface=" << Escaped(camera.name) << "\n\n";
      }
      // MINOR equals the video number, which runs across cameras: two cameras with two nodes each
      // give video0 to video3.
      out << "P: " << control << "/video4linux/" << name << "\nN: " << name << "\nE: DEVNAME=/dev/"
          << name << "\nE: SUBSYSTEM=video4linux\nE: MAJOR=81\nE: MINOR=" << video_number
          << "\nE: ID_V4L_CAPABILITIES=:capture:\nE: ID_V4L_VERSION=2\nE: ID_V4L_PRODUCT="
          << camera.name << "\nE: ID_VENDOR_ID=" << vendor << "\nE: ID_MODEL_ID=" << product
          << "\n";
      if (camera.serial) out << "E: ID_SERIAL_SHORT=" << *camera.serial << "\n";
      out << "E: ID_BUS=usb\nE: ID_USB_INTERFACE_NUM=" << control_number
          << "\nA: name=" << Escaped(camera.name) << "\nA: index=0\n\n";
      // The placement's sysfs paths carry a "/sys" prefix, while the paths in the description do
      // not.
      layout.nodes.push_back({c, n, video_number, "/dev/" + name,
                              "/sys" + control + "/video4linux/" + name, "/sys" + control});
      ++video_number;
    }
  }
  layout.description = out.str();
  return layout;
}

}  // namespace uvc_emulator
