/*
 * Implements the device-install interface on Linux by reading udev. One scan of the usb subsystem
 * builds a Tree of nodes carrying Windows-style instance IDs, hardware and compatible IDs,
 * descriptions, locations and capability bits. video4linux capture nodes are later matched to
 * those nodes through their USB interface's sysfs path. OpenInterfaceSet rebuilds the tree on each
 * usbDevice request and reuses it for camera requests, reading cameras at most once per tree.
 * Interface sets keep a shared pointer to the tree they were built from, while ReadInstanceId,
 * FirstChild and NextSibling read the newest tree.
 */
#include "platform/linux/udev_device_install_api.h"

#include <libudev.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/property_text.h"

namespace orvex_core {

namespace {

// Lets DevicePtr drop its udev reference on scope exit, so each early continue in the enumeration
// loops releases the device it opened.
struct DeviceDeleter {
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
using DevicePtr = std::unique_ptr<udev_device, DeviceDeleter>;

struct EnumerateDeleter {
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
};

// A missing sysattr gives nullopt, which keeps it apart from an attribute whose text is empty.
std::optional<std::string> Attr(udev_device* device, const char* name) {
  const char* value = udev_device_get_sysattr_value(device, name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// Strips spaces, tabs and line breaks from both ends, e.g. " 046d\n" -> "046d"; empty or
// all-whitespace input gives an empty string.
std::string Trim(std::string_view text) {
  std::size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

// A hexadecimal sysfs attribute ("046d", "ef").
std::optional<unsigned> HexAttr(udev_device* device, const char* name) {
  std::optional<std::string> text = Attr(device, name);
  if (!text) return std::nullopt;
  std::string trimmed = Trim(*text);
  // Eight hex digits fit in 32 bits, so longer text is rejected rather than risking overflow;
  // empty text is rejected too.
  if (trimmed.empty() || trimmed.size() > 8) return std::nullopt;
  char* end = nullptr;
  unsigned long value = std::strtoul(trimmed.c_str(), &end, 16);
  // Any trailing non-hex character rejects the whole value, e.g. "12g" gives nullopt rather than
  // 0x12.
  if (*end != '\0') return std::nullopt;
  return static_cast<unsigned>(value);
}

std::optional<long> DecimalAttr(udev_device* device, const char* name) {
  std::optional<std::string> text = Attr(device, name);
  if (!text) return std::nullopt;
  std::string trimmed = Trim(*text);
  // Nine decimal digits stay below 2^31, so the result cannot overflow even where long is 32 bits.
  if (trimmed.empty() || trimmed.size() > 9) return std::nullopt;
  char* end = nullptr;
  long value = std::strtol(trimmed.c_str(), &end, 10);
  if (*end != '\0') return std::nullopt;
  return value;
}

// Substitutes up to three unsigned values into a printf format; unused slots are passed as 0 and
// ignored by formats with fewer conversions. Output beyond 95 characters is cut off.
std::string Format(const char* format, unsigned a, unsigned b = 0, unsigned c = 0) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, format, a, b, c);
  return buffer;
}

// "1-1.4" -> {1, 1, 4}; empty when the name is not a port path.
std::vector<unsigned> PortPath(std::string_view sysname) {
  std::vector<unsigned> path;
  unsigned value = 0;
  bool digits = false;
  // Digits build up in value. A '-' is accepted only before the first component is pushed and a
  // '.' only after, and each needs digits before it. For "1-1.4": '-' pushes 1, '.' pushes 1, and
  // the final 4 is pushed after the loop. "usb1" fails at 'u' and "1-1.4:1.0" fails at ':'.
  for (char c : sysname) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<unsigned>(c - '0');
      digits = true;
      // Capping each component keeps value * 10 from overflowing.
      if (value > 100000) return {};
    } else if ((c == '-' && path.empty()) || (c == '.' && !path.empty())) {
      if (!digits) return {};
      path.push_back(value);
      value = 0;
      digits = false;
    } else {
      return {};
    }
  }
  // A name with no separator such as "3", or one ending in a separator, yields an empty path.
  if (!digits || path.empty()) return {};
  path.push_back(value);
  return path;
}

// The numeric suffix of "video12", for index order.
unsigned NameIndex(std::string_view sysname) {
  // Reads the trailing run of digits. "video12" has its last non-digit at 4, so it reads "12" ->
  // 12; a name with no trailing digits gives 0.
  std::size_t start = sysname.find_last_not_of("0123456789");
  start = start == std::string_view::npos ? 0 : start + 1;
  unsigned value = 0;
  for (char c : sysname.substr(start)) value = value * 10 + static_cast<unsigned>(c - '0');
  return value;
}

// A serial number Windows would accept as the instance token.
std::optional<std::string> UsableSerial(udev_device* device) {
  std::optional<std::string> serial = Attr(device, "serial");
  // An empty serial, one over 64 characters, or one containing a space, control, non-ASCII, comma
  // or backslash gives nullopt, and the caller then uses the sysname.
  if (!serial || serial->empty() || serial->size() > 64) return std::nullopt;
  std::string upper;
  for (char c : *serial) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == ',' || c == '\\') return std::nullopt;
    // Only ASCII lower-case letters change, e.g. "ab12-c" -> "AB12-C".
    upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return upper;
}

// Gives the description for a non-composite device from its class code; unlisted classes get the
// generic text.
const char* DescriptionForClass(unsigned device_class) {
  switch (device_class) {
    case 0x01:
      return "USB Audio Device";
    case 0x02:
      return "USB Serial Device";
    case 0x03:
      return "USB Input Device";
    case 0x07:
      return "USB Printing Support";
    case 0x08:
      return "USB Mass Storage Device";
    case 0x09:
      return "Generic USB Hub";
    case 0x0E:
      return "USB Video Device";
    default:
      return "USB Device";
  }
}

}  // namespace

// One snapshot of the bus. nodes is indexed by DevNode, usb holds device members in port-path
// order, functions links cameras to nodes, and cameras is filled lazily.
struct UdevDeviceInstallApi::Tree {
  struct Node {
    // Stays nullopt when the device lacked vendor, product or a token.
    std::optional<std::string> instance_id;
    std::vector<DevNode> children;
    // Set only on interface children of composite devices, chaining them in interface-number
    // order.
    std::optional<DevNode> next_sibling;
  };
  struct Properties {
    std::optional<std::string> hardware_id, compatible_id, friendly_name, device_desc, location;
    std::optional<uint32_t> capabilities;
  };
  struct Member {
    DevNode node = 0;
    Properties properties;
  };
  std::vector<Node> nodes;
  std::vector<Member> usb;
  // USB function (interface or non-composite device) by sysfs path.
  std::map<std::string, DevNode> functions;
  // Set before the camera scan starts, so a failed scan is not retried on the same tree.
  bool cameras_read = false;
  std::vector<Member> cameras;

  // A node's DevNode is its index in nodes; nodes are only ever appended, so earlier handles stay
  // valid within this tree.
  DevNode AddNode(std::optional<std::string> instance_id) {
    nodes.push_back(Node{std::move(instance_id), {}, std::nullopt});
    return static_cast<DevNode>(nodes.size() - 1);
  }
};

namespace {

using Tree = UdevDeviceInstallApi::Tree;

// number comes from bInterfaceNumber and is the sort key for child order.
struct Interface {
  DevicePtr device;
  unsigned number = 0;
};

// syspath is what interfaces match against their parent, and port_path orders the devices.
struct UsbDevice {
  DevicePtr device;
  std::string syspath;
  std::vector<unsigned> port_path;
  std::vector<Interface> interfaces;
};

void ReadUsbDevice(UsbDevice& usb, Tree& tree) {
  udev_device* device = usb.device.get();
  std::optional<unsigned> vendor = HexAttr(device, "idVendor");
  std::optional<unsigned> product = HexAttr(device, "idProduct");
  std::optional<unsigned> revision = HexAttr(device, "bcdDevice");
  unsigned device_class = HexAttr(device, "bDeviceClass").value_or(0);
  unsigned device_subclass = HexAttr(device, "bDeviceSubClass").value_or(0);
  unsigned device_protocol = HexAttr(device, "bDeviceProtocol").value_or(0);
  // Sorting by interface number fixes the child order and makes front() the lowest-numbered
  // interface.
  std::sort(usb.interfaces.begin(), usb.interfaces.end(),
            [](const Interface& a, const Interface& b) { return a.number < b.number; });
  long interface_count = static_cast<long>(usb.interfaces.size());
  // With no interface entries, the device's own bNumInterfaces decides whether it is composite.
  if (interface_count == 0) interface_count = DecimalAttr(device, "bNumInterfaces").value_or(0);
  const bool association =
      device_class == 0xEF && device_subclass == 0x02 && device_protocol == 0x01;
  // E.g. class 0xEF/0x02/0x01 with 3 interfaces is composite, class 0 with 2 interfaces is
  // composite, and class 0x02 with 2 interfaces is not.
  const bool composite = interface_count > 1 && (device_class == 0 || association);

  Tree::Member member;
  std::optional<std::string> serial = UsableSerial(device);
  const char* sysname = udev_device_get_sysname(device);
  // The token is the usable serial if there is one, else the sysname such as "1-1.4".
  std::string token = serial ? *serial : std::string(sysname ? sysname : "");
  std::string ids;
  // Vendor 0x46d and product 0x825 give "VID_046D&PID_0825"; both are masked to 16 bits.
  if (vendor && product) ids = Format("VID_%04X&PID_%04X", *vendor & 0xFFFF, *product & 0xFFFF);
  std::optional<std::string> instance_id;
  // With serial "AB12" this gives USB\VID_046D&PID_0825\AB12; without ids or a token the node has
  // no instance ID.
  if (!ids.empty() && !token.empty()) instance_id = "USB\\" + ids + "\\" + token;
  member.node = tree.AddNode(instance_id);

  Tree::Properties& p = member.properties;
  if (!ids.empty() && revision) {
    // A revision of 0x12 appends "&REV_0012"; the hardware ID needs both the ids and a revision.
    p.hardware_id = "USB\\" + ids + Format("&REV_%04X", *revision & 0xFFFF);
  }
  // Composite devices get a DevClass ID and class-coded devices a Class ID. A class 0 device takes
  // its first interface's triple, and a class 0 device with no interfaces gets none.
  if (composite) {
    p.compatible_id = Format("USB\\DevClass_%02x&SubClass_%02x&Prot_%02x", device_class,
                             device_subclass, device_protocol);
  } else if (device_class != 0) {
    p.compatible_id = Format("USB\\Class_%02x&SubClass_%02x&Prot_%02x", device_class,
                             device_subclass, device_protocol);
  } else if (!usb.interfaces.empty()) {
    udev_device* first = usb.interfaces.front().device.get();
    p.compatible_id = Format("USB\\Class_%02x&SubClass_%02x&Prot_%02x",
                             HexAttr(first, "bInterfaceClass").value_or(0),
                             HexAttr(first, "bInterfaceSubClass").value_or(0),
                             HexAttr(first, "bInterfaceProtocol").value_or(0));
  }

  // The device's own product string wins; the hardware database model is the fallback, and both
  // are trimmed.
  if (std::optional<std::string> name = Attr(device, "product"); name && !Trim(*name).empty()) {
    p.friendly_name = Trim(*name);
  } else if (const char* model = udev_device_get_property_value(device, "ID_MODEL_FROM_DATABASE");
             model && !Trim(model).empty()) {
    p.friendly_name = Trim(model);
  }
  // A class 0 device is described by its first interface's class, e.g. a lone 0x03 interface reads
  // "USB Input Device".
  unsigned function_class = device_class;
  if (function_class == 0 && !usb.interfaces.empty()) {
    function_class = HexAttr(usb.interfaces.front().device.get(), "bInterfaceClass").value_or(0);
  }
  p.device_desc = composite ? "USB Composite Device" : DescriptionForClass(function_class);

  // The nearest usb_device above the device is its hub. The hub's devnum gives the hub number and
  // the last port-path component the port, e.g. {1,1,4} under devnum 5 -> "Port_#0004.Hub_#0005".
  udev_device* hub = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
  if (hub && !usb.port_path.empty()) {
    // A missing or negative devnum becomes 0.
    long hub_number = DecimalAttr(hub, "devnum").value_or(0);
    p.location = Format("Port_#%04u.Hub_#%04u", usb.port_path.back(),
                        static_cast<unsigned>(std::max(0L, hub_number)));
  }
  std::string removable = Trim(Attr(device, "removable").value_or(""));
  std::string connect_type = Trim(Attr(device, "port/connect_type").value_or(""));
  uint32_t capabilities = 0;
  // Counted as removable unless sysfs reports it fixed or its port's connect type is hardwired or
  // fixed; missing attributes count as removable.
  if (removable != "fixed" && connect_type != "hardwired" && connect_type != "fixed") {
    capabilities |= kCapabilityRemovable;
  }
  if (serial) capabilities |= 0x10;  // CM_DEVCAP_UNIQUEID
  p.capabilities = capabilities;

  // The device's functions: its interfaces when composite, else itself.
  if (composite) {
    // Each interface becomes a child node, e.g. interface 2 with token AB12 ->
    // USB\VID_046D&PID_0825&MI_02\AB12&0002, linked to the previous child through next_sibling.
    std::optional<DevNode> previous;
    for (const Interface& iface : usb.interfaces) {
      std::optional<std::string> child_id;
      if (!ids.empty() && !token.empty()) {
        child_id = "USB\\" + ids + Format("&MI_%02X\\", iface.number & 0xFF) + token +
                   Format("&%04X", iface.number & 0xFF);
      }
      DevNode child = tree.AddNode(child_id);
      tree.nodes[member.node].children.push_back(child);
      if (previous) tree.nodes[*previous].next_sibling = child;
      previous = child;
      // functions maps each interface's syspath to the node a camera on it reports: the interface
      // child here, the device node itself for non-composite devices.
      tree.functions[udev_device_get_syspath(iface.device.get())] = child;
    }
  } else {
    for (const Interface& iface : usb.interfaces) {
      tree.functions[udev_device_get_syspath(iface.device.get())] = member.node;
    }
  }
  // Members are appended in sorted device order, so the usb set enumerates by port path.
  tree.usb.push_back(std::move(member));
}

// Returns nullptr when the enumeration cannot be created or scanned, and OpenInterfaceSet then
// returns no set.
std::shared_ptr<Tree> ReadTree(udev* context) {
  std::unique_ptr<udev_enumerate, EnumerateDeleter> enumerate(udev_enumerate_new(context));
  if (!enumerate) return nullptr;
  udev_enumerate_add_match_subsystem(enumerate.get(), "usb");
  if (udev_enumerate_scan_devices(enumerate.get()) < 0) return nullptr;

  std::vector<UsbDevice> devices;
  std::vector<DevicePtr> interfaces;
  udev_list_entry* entry = nullptr;
  // Interfaces are collected separately and attached once every device is known, so list order
  // does not matter.
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
    DevicePtr device(udev_device_new_from_syspath(context, udev_list_entry_get_name(entry)));
    if (!device) continue;  // gone meanwhile
    const char* devtype = udev_device_get_devtype(device.get());
    if (!devtype) continue;
    if (std::string_view(devtype) == "usb_interface") {
      interfaces.push_back(std::move(device));
      continue;
    }
    if (std::string_view(devtype) != "usb_device") continue;
    const char* sysname = udev_device_get_sysname(device.get());
    std::vector<unsigned> path = PortPath(sysname ? sysname : "");
    if (path.empty()) continue;  // a root hub ("usb1")
    std::string syspath = udev_device_get_syspath(device.get());
    devices.push_back(UsbDevice{std::move(device), std::move(syspath), std::move(path), {}});
  }
  // Vectors compare lexicographically: {1,1} before {1,1,4} before {1,2}.
  std::sort(devices.begin(), devices.end(),
            [](const UsbDevice& a, const UsbDevice& b) { return a.port_path < b.port_path; });
  // Each interface joins the device whose syspath equals its parent's; interfaces of skipped
  // devices such as root hubs are dropped.
  for (DevicePtr& iface : interfaces) {
    udev_device* parent = udev_device_get_parent(iface.get());
    if (!parent) continue;
    std::string_view parent_path = udev_device_get_syspath(parent);
    for (UsbDevice& device : devices) {
      if (device.syspath == parent_path) {
        // A missing interface number counts as 0.
        unsigned number = HexAttr(iface.get(), "bInterfaceNumber").value_or(0);
        device.interfaces.push_back(Interface{std::move(iface), number});
        break;
      }
    }
  }

  auto tree = std::make_shared<Tree>();
  for (UsbDevice& device : devices) ReadUsbDevice(device, *tree);
  return tree;
}

// Adds the video4linux capture nodes as camera members, each pointing at the node of the USB
// function it sits on.
void ReadCameras(udev* context, Tree& tree) {
  tree.cameras_read = true;
  std::unique_ptr<udev_enumerate, EnumerateDeleter> enumerate(udev_enumerate_new(context));
  if (!enumerate) return;
  udev_enumerate_add_match_subsystem(enumerate.get(), "video4linux");
  if (udev_enumerate_scan_devices(enumerate.get()) < 0) return;
  struct Camera {
    unsigned index;
    Tree::Member member;
  };
  std::vector<Camera> cameras;
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
    DevicePtr device(udev_device_new_from_syspath(context, udev_list_entry_get_name(entry)));
    if (!device) continue;
    // Capture nodes only: a camera's metadata node is not a camera.
    const char* caps = udev_device_get_property_value(device.get(), "ID_V4L_CAPABILITIES");
    // With a capabilities property, only values containing ":capture:" pass. Without one, a node
    // whose index is nonzero is skipped, and a missing index is accepted.
    if (caps && std::string_view(caps).find(":capture:") == std::string_view::npos) continue;
    if (!caps) {
      std::optional<long> index = DecimalAttr(device.get(), "index");
      if (index && *index != 0) continue;
    }
    Tree::Member member;
    // The camera's USB interface is looked up by syspath, so a camera on a composite device shares
    // its interface's child node and one on a plain device shares the device node.
    udev_device* function =
        udev_device_get_parent_with_subsystem_devtype(device.get(), "usb", "usb_interface");
    auto found =
        function ? tree.functions.find(udev_device_get_syspath(function)) : tree.functions.end();
    // A camera that is not on USB (or appeared since the tree was read) has
    // no readable instance ID.
    member.node = found != tree.functions.end() ? found->second : tree.AddNode(std::nullopt);
    // The kernel's name attribute wins; ID_V4L_PRODUCT is the fallback, and both are trimmed.
    if (std::optional<std::string> name = Attr(device.get(), "name");
        name && !Trim(*name).empty()) {
      member.properties.friendly_name = Trim(*name);
    } else if (const char* product = udev_device_get_property_value(device.get(), "ID_V4L_PRODUCT");
               product && !Trim(product).empty()) {
      member.properties.friendly_name = Trim(product);
    }
    member.properties.device_desc = "USB Video Device";
    const char* sysname = udev_device_get_sysname(device.get());
    cameras.push_back(Camera{NameIndex(sysname ? sysname : ""), std::move(member)});
  }
  // Sorting by number puts video2 before video10, where a string sort would not; stability keeps
  // scan order for equal numbers.
  std::stable_sort(cameras.begin(), cameras.end(),
                   [](const Camera& a, const Camera& b) { return a.index < b.index; });
  for (Camera& camera : cameras) tree.cameras.push_back(std::move(camera.member));
}

// Presents one member list of a tree as an enumerable set; an entry's slot is the member's index
// in that list.
class UdevInterfaceSet final : public DeviceInterfaceSet {
 public:
  // Holding the tree keeps this set's members readable even after OpenInterfaceSet replaces tree_.
  UdevInterfaceSet(std::shared_ptr<Tree> tree, const std::vector<Tree::Member>& members)
      : tree_(std::move(tree)), members_(members) {}

  // Callers count index up from 0 until end is returned.
  Member EnumerateMember(uint32_t index, DeviceInterfaceEntry* entry) override {
    if (index >= members_.size()) return Member::end;
    *entry = DeviceInterfaceEntry{members_[index].node, index};
    return Member::present;
  }

  std::optional<std::string> ReadTextProperty(const DeviceInterfaceEntry& entry,
                                              RegistryProperty property,
                                              std::size_t buffer_bytes) override {
    if (entry.slot >= members_.size()) return std::nullopt;
    const Tree::Properties& p = members_[entry.slot].properties;
    const std::optional<std::string>* value = nullptr;
    switch (property) {
      case RegistryProperty::deviceDesc:
        value = &p.device_desc;
        break;
      case RegistryProperty::hardwareId:
        value = &p.hardware_id;
        break;
      case RegistryProperty::compatibleIds:
        value = &p.compatible_id;
        break;
      case RegistryProperty::friendlyName:
        value = &p.friendly_name;
        break;
      case RegistryProperty::locationInformation:
        value = &p.location;
        break;
      // Capabilities are a number, answered by ReadNumberProperty.
      case RegistryProperty::capabilities:
        return std::nullopt;
    }
    // A property the member lacks, or text that fails FitsWideBuffer for buffer_bytes, gives
    // nullopt.
    if (!value || !*value || !FitsWideBuffer(**value, buffer_bytes)) return std::nullopt;
    return *value;
  }

  std::optional<uint32_t> ReadNumberProperty(const DeviceInterfaceEntry& entry,
                                             RegistryProperty property) override {
    if (entry.slot >= members_.size() || property != RegistryProperty::capabilities) {
      return std::nullopt;
    }
    return members_[entry.slot].properties.capabilities;
  }

 private:
  std::shared_ptr<Tree> tree_;  // keeps members_ alive
  const std::vector<Tree::Member>& members_;
};

}  // namespace

// udev_new can return null; OpenInterfaceSet then returns nullptr for every request.
UdevDeviceInstallApi::UdevDeviceInstallApi() : udev_(udev_new()) {}

UdevDeviceInstallApi::~UdevDeviceInstallApi() {
  tree_.reset();
  if (udev_) udev_unref(udev_);
}

std::unique_ptr<DeviceInterfaceSet> UdevDeviceInstallApi::OpenInterfaceSet(
    InterfaceClass interface_class) {
  if (!udev_) return nullptr;
  // A usbDevice request always rereads the bus, discarding any camera list of the old tree; a
  // camera request reads the bus only when no tree exists yet.
  if (interface_class == InterfaceClass::usbDevice || !tree_) tree_ = ReadTree(udev_);
  if (!tree_) return nullptr;
  if (interface_class == InterfaceClass::usbDevice) {
    return std::make_unique<UdevInterfaceSet>(tree_, tree_->usb);
  }
  // Cameras are read after the tree so their interfaces can be found in functions.
  if (!tree_->cameras_read) ReadCameras(udev_, *tree_);
  return std::make_unique<UdevInterfaceSet>(tree_, tree_->cameras);
}

std::optional<std::string> UdevDeviceInstallApi::ReadInstanceId(DevNode node) {
  // An absent tree or an out-of-range node gives nullopt.
  if (!tree_ || node >= tree_->nodes.size()) return std::nullopt;
  return tree_->nodes[node].instance_id;
}

// Only composite device nodes have children.
std::optional<DevNode> UdevDeviceInstallApi::FirstChild(DevNode node) {
  if (!tree_ || node >= tree_->nodes.size() || tree_->nodes[node].children.empty()) {
    return std::nullopt;
  }
  return tree_->nodes[node].children.front();
}

std::optional<DevNode> UdevDeviceInstallApi::NextSibling(DevNode node) {
  if (!tree_ || node >= tree_->nodes.size()) return std::nullopt;
  return tree_->nodes[node].next_sibling;
}

uint64_t UdevDeviceInstallApi::TickCountMs() {
  return BootTimeMs();
}

}  // namespace orvex_core
