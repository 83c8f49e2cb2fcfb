/*
 * Implements device installation with SetupAPI and the configuration manager. OpenInterfaceSet
 * asks SetupAPI for the present devices that expose the USB-device or video-camera interface, and
 * wraps the list in a Win32InterfaceSet, which destroys it. EnumerateMember reads one interface's
 * detail, keeps the device's SP_DEVINFO_DATA in a slot vector, and returns its devnode together
 * with that slot; the property readers find the device again by slot. Instance IDs and the child
 * and sibling walk go straight to the configuration manager by devnode.
 */
#include "platform/win32/win32_device_install_api.h"

// clang-format off
#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>
// clang-format on

#include <vector>

namespace orvex_core {

namespace {

// GUID_DEVINTERFACE_USB_DEVICE and KSCATEGORY_VIDEO_CAMERA (public identifiers).
constexpr GUID kUsbDeviceInterface = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
constexpr GUID kVideoCameraCategory = {
    0xE5323777, 0xF976, 0x4F5B, {0x9B, 0x55, 0xB9, 0x46, 0x99, 0xC4, 0x6E, 0x44}};

// Checks the 64-bit layout of the SetupAPI structures whose cbSize this code fills.
static_assert(sizeof(void*) != 8 ||
              (sizeof(SP_DEVICE_INTERFACE_DATA) == 32 && sizeof(SP_DEVINFO_DATA) == 32 &&
               sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == 8));

// Device instance IDs are read into buffers of this many characters.
constexpr ULONG kInstanceIdChars = 200;

class Win32InterfaceSet final : public DeviceInterfaceSet {
 public:
  Win32InterfaceSet(HDEVINFO info, const GUID& guid) : info_(info), guid_(guid) {}
  ~Win32InterfaceSet() override { SetupDiDestroyDeviceInfoList(info_); }
  Win32InterfaceSet(const Win32InterfaceSet&) = delete;
  Win32InterfaceSet& operator=(const Win32InterfaceSet&) = delete;

  Member EnumerateMember(uint32_t index, DeviceInterfaceEntry* entry) override {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    GUID guid = guid_;
    // Every enumeration failure reads as end, not only running past the last member.
    if (!SetupDiEnumDeviceInterfaces(info_, nullptr, &guid, index, &data)) return Member::end;
    DWORD required = 0;
    // This first call passes no buffer and only reports the size the detail needs.
    SetupDiGetDeviceInterfaceDetailW(info_, &data, nullptr, 0, &required, nullptr);
    // A size too small for the structure's own header cannot be a detail.
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return Member::detailFailed;
    std::vector<unsigned char> buffer(required, 0);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    // cbSize is the fixed structure size, not the buffer size; the path follows the header inside
    // the buffer.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    if (!SetupDiGetDeviceInterfaceDetailW(info_, &data, detail, required, nullptr, &device)) {
      return Member::detailFailed;
    }
    // Each successful call appends, so a slot counts details read so far and is not the index;
    // reading one index twice gives two slots.
    devices_.push_back(device);
    *entry = DeviceInterfaceEntry{static_cast<DevNode>(device.DevInst),
                                  static_cast<uint32_t>(devices_.size() - 1)};
    return Member::present;
  }

  std::optional<std::string> ReadTextProperty(const DeviceInterfaceEntry& entry,
                                              RegistryProperty property,
                                              std::size_t buffer_bytes) override {
    // A slot this set never handed out reads as no value.
    if (entry.slot >= devices_.size()) return std::nullopt;
    // Two extra zero bytes keep the text terminated even when the value fills
    // the offered buffer exactly.
    std::vector<wchar_t> buffer(buffer_bytes / sizeof(wchar_t) + 1, L'\0');
    // The call is offered buffer_bytes, not the vector's size, so a value too long for the
    // caller's buffer fails. For example, buffer_bytes 10 gives a vector of 6 wide chars, of which
    // SetupAPI may fill 5.
    if (!SetupDiGetDeviceRegistryPropertyW(
            info_, &devices_[entry.slot], static_cast<DWORD>(property), nullptr,
            reinterpret_cast<PBYTE>(buffer.data()), static_cast<DWORD>(buffer_bytes), nullptr)) {
      return std::nullopt;
    }
    return WideToUtf8(buffer.data());
  }

  std::optional<uint32_t> ReadNumberProperty(const DeviceInterfaceEntry& entry,
                                             RegistryProperty property) override {
    if (entry.slot >= devices_.size()) return std::nullopt;
    DWORD value = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(
            info_, &devices_[entry.slot], static_cast<DWORD>(property), nullptr,
            reinterpret_cast<PBYTE>(&value), sizeof(value), nullptr)) {
      return std::nullopt;
    }
    return static_cast<uint32_t>(value);
  }

 private:
  HDEVINFO info_;
  GUID guid_;
  std::vector<SP_DEVINFO_DATA> devices_;  // by slot
};

}  // namespace

std::string WideToUtf8(const wchar_t* text) {
  if (!text) return {};
  // With length -1 the input counts as NUL-terminated, so this sizing call returns the byte count
  // including the terminator.
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size - 1));  // drop the terminator
  return out;
}

std::unique_ptr<DeviceInterfaceSet> Win32DeviceInstallApi::OpenInterfaceSet(
    InterfaceClass interface_class) {
  // Any class other than usbDevice gets the video-camera category.
  const GUID& guid =
      interface_class == InterfaceClass::usbDevice ? kUsbDeviceInterface : kVideoCameraCategory;
  HDEVINFO info =
      SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  // SetupAPI signals failure with INVALID_HANDLE_VALUE rather than null; here that becomes
  // nullptr.
  if (info == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<Win32InterfaceSet>(info, guid);
}

std::optional<std::string> Win32DeviceInstallApi::ReadInstanceId(DevNode node) {
  // The extra character keeps the text terminated even when an ID fills all kInstanceIdChars.
  char buffer[kInstanceIdChars + 1] = {};
  if (CM_Get_Device_IDA(static_cast<DEVINST>(node), buffer, kInstanceIdChars, 0) != CR_SUCCESS) {
    return std::nullopt;
  }
  return std::string(buffer);
}

// Node 0 is no answer: the root of the device tree is nobody's child or
// sibling, and a configuration manager that reports success without writing
// its output (Wine's CM_Get_Child does) leaves the 0 it was given.
std::optional<DevNode> Win32DeviceInstallApi::FirstChild(DevNode node) {
  DEVINST child = 0;
  if (CM_Get_Child(&child, static_cast<DEVINST>(node), 0) != CR_SUCCESS || child == 0) {
    return std::nullopt;
  }
  return static_cast<DevNode>(child);
}

std::optional<DevNode> Win32DeviceInstallApi::NextSibling(DevNode node) {
  DEVINST sibling = 0;
  if (CM_Get_Sibling(&sibling, static_cast<DEVINST>(node), 0) != CR_SUCCESS || sibling == 0) {
    return std::nullopt;
  }
  return static_cast<DevNode>(sibling);
}

// GetTickCount64 counts from system start, the same clock BootTimeMs uses on Windows.
uint64_t Win32DeviceInstallApi::TickCountMs() {
  return GetTickCount64();
}

}  // namespace orvex_core
