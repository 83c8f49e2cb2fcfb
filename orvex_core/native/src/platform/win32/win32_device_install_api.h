// The device-installation backend for Windows: SetupAPI for the interface
// sets and registry properties, the configuration manager for instance IDs
// and the device tree, GetTickCount64 for the tick count.
#pragma once

#include <string>

#include "device_install_api.h"

namespace orvex_core {

// Converts a NUL-terminated wide text to UTF-8, stopping at the first
// terminator (so a multi-string yields its first entry). Empty for a missing
// text or a failed conversion.
std::string WideToUtf8(const wchar_t* text);

class Win32DeviceInstallApi final : public DeviceInstallApi {
 public:
  std::unique_ptr<DeviceInterfaceSet> OpenInterfaceSet(InterfaceClass interface_class) override;
  std::optional<std::string> ReadInstanceId(DevNode node) override;
  std::optional<DevNode> FirstChild(DevNode node) override;
  std::optional<DevNode> NextSibling(DevNode node) override;
  uint64_t TickCountMs() override;
};

}  // namespace orvex_core
