// The device-installation operations the enumeration needs, as a small
// interface of our own, so the algorithm is written once for every platform.
//
// The model is the Windows one: interface sets opened per interface class and
// walked by member index, device nodes with instance IDs, children and
// siblings, and registry properties read on a set member. Backends: Win32
// (SetupAPI and the configuration manager), Linux (libudev, sysfs mapped onto
// this model) and the fixture file of the simulation.
//
// Contract for every backend: nothing here throws for a platform failure (a
// failed read is an empty optional), nothing blocks longer than the platform
// call it stands for, and everything is called on the host's platform thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvex_core {

// A device node (DEVINST on Windows). Meaningful only to the backend that
// returned it, and only while the interface set it came from is open.
using DevNode = uint32_t;

// The interface classes the enumeration opens.
enum class InterfaceClass {
  usbDevice,    // GUID_DEVINTERFACE_USB_DEVICE
  videoCamera,  // KSCATEGORY_VIDEO_CAMERA
};

// Registry properties, numbered as SPDRP_* so the Win32 backend passes them on.
enum class RegistryProperty : uint32_t {
  deviceDesc = 0,
  hardwareId = 1,
  compatibleIds = 2,
  friendlyName = 12,
  locationInformation = 13,
  capabilities = 15,
};

// Capability bit of RegistryProperty::capabilities (CM_DEVCAP_REMOVABLE).
inline constexpr uint32_t kCapabilityRemovable = 0x4;

// One member of an interface set whose detail could be read.
struct DeviceInterfaceEntry {
  DevNode node = 0;
  // The backend's own index of the member's device data within the set.
  uint32_t slot = 0;
};

// An open set of present devices exposing one interface class
// (SetupDiGetClassDevsW); destroying it releases the set
// (SetupDiDestroyDeviceInfoList).
class DeviceInterfaceSet {
 public:
  enum class Member {
    present,       // `entry` is filled
    detailFailed,  // the member exists but its detail could not be read: skip it
    end,           // no member at this index: the walk stops
  };

  virtual ~DeviceInterfaceSet() = default;

  // Member `index` (0, 1, 2, ...): SetupDiEnumDeviceInterfaces followed by
  // SetupDiGetDeviceInterfaceDetailW.
  virtual Member EnumerateMember(uint32_t index, DeviceInterfaceEntry* entry) = 0;

  // A text property of the member's device as UTF-8; for a multi-string only
  // its first entry. `buffer_bytes` is the size of the wide-character buffer
  // offered: a value that does not fit fails as it would on Windows. Empty when
  // the read fails or the property is absent.
  virtual std::optional<std::string> ReadTextProperty(const DeviceInterfaceEntry& entry,
                                                      RegistryProperty property,
                                                      std::size_t buffer_bytes) = 0;

  // A 32-bit property of the member's device; empty when the read fails.
  virtual std::optional<uint32_t> ReadNumberProperty(const DeviceInterfaceEntry& entry,
                                                     RegistryProperty property) = 0;
};

class DeviceInstallApi {
 public:
  virtual ~DeviceInstallApi() = default;

  // The present devices exposing `interface_class`, in the platform's order;
  // null when the set cannot be opened.
  virtual std::unique_ptr<DeviceInterfaceSet> OpenInterfaceSet(InterfaceClass interface_class) = 0;

  // The node's device instance ID (CM_Get_Device_IDA); empty on failure.
  virtual std::optional<std::string> ReadInstanceId(DevNode node) = 0;

  // CM_Get_Child / CM_Get_Sibling; empty when there is none or the call fails.
  virtual std::optional<DevNode> FirstChild(DevNode node) = 0;
  virtual std::optional<DevNode> NextSibling(DevNode node) = 0;

  // Milliseconds since the system started (GetTickCount64).
  virtual uint64_t TickCountMs() = 0;
};

}  // namespace orvex_core
