/*
 * Answers method calls on the plugin's channel, lists USB devices through the DeviceInstallApi
 * backend and watches for device changes through a NotificationWindow backend. HandleMethodCall
 * dispatches each call; getInsertedUsbDevices enumerates and makes that list the baseline in
 * known_devices_. A qualifying device-change message restarts a debounce timer, and when it fires
 * ProcessDeviceChange enumerates again, compares with known_devices_ and sends usbDeviceAdded or
 * usbDeviceRemoved over the channel. Each enumeration runs EnumerateUsbDevices, BuildDeviceRecord,
 * FindCameraToken and ClassifyDevice with one RunState shared across its records. The constructor
 * starts the watcher and the destructor stops it before releasing the channel.
 */
#include "orvex_core_plugin.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <string_view>
#include <utility>

#include "console.h"

namespace orvex_core {
namespace {

using host::EncodableList;
using host::EncodableMap;
using host::EncodableValue;

// Buffer sizes the Windows reads offer; the backends fail a read that does
// not fit, as Windows would.
constexpr std::size_t kPropertyBufferBytes = 2048;
// The location read gets a smaller buffer; a location too long for it fails, and the built-in
// judgement then falls back to the capabilities property.
constexpr std::size_t kLocationBufferBytes = 256;

// USB class codes as read from a compatible ID such as "Class_0e": hex 0E is 14, 09 is 9, 03 is 3.
constexpr int kClassCamera = 14;
constexpr int kClassHub = 9;
constexpr int kClassHid = 3;

// ASCII-only case mapping: the runtime's default-locale mapping the
// classification relies on changes nothing else.
std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only A to Z change; bytes of multi-byte UTF-8 text are above 'Z' and pass through untouched.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The text after the last backslash; the whole text when there is none.
std::string LastSegment(const std::string& id) {
  // Example: "USB\VID_046D&PID_0825\ABC123" gives "ABC123".
  std::size_t slash = id.rfind('\\');
  return slash == std::string::npos ? id : id.substr(slash + 1);
}

// Up to four hexadecimal digits; parsing stops at the first other character.
// Empty when the text does not begin with a hexadecimal digit.
std::optional<int32_t> ParseHexId(std::string_view text) {
  // Example: "046D&PID_0825" gives 0x046D = 1133; "12G" gives 0x12 = 18. At most four digits are
  // read, so the value never exceeds 0xFFFF and cannot overflow.
  int32_t value = 0;
  std::size_t digits = 0;
  for (; digits < 4 && digits < text.size(); ++digits) {
    char c = text[digits];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      break;
    }
    value = value * 16 + digit;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

// Rebuilds the four uppercase digits of a parsed ID, e.g. 1133 gives "046D", so the result can be
// matched against uppercased instance IDs; only the low 16 bits are used.
std::string Hex4(int32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(4, '0');
  for (int i = 3; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    value >>= 4;
  }
  return out;
}

// Empty when the key is absent or holds no string; ProcessDeviceChange matches records by this
// value.
std::string IdOf(const EncodableMap& record) {
  const auto* id = host::GetIf<std::string>(record, "deviceId");
  return id ? *id : std::string();
}

std::string TypeOf(const EncodableMap& record) {
  const auto* type = host::GetIf<std::string>(record, "deviceType");
  return type ? *type : std::string();
}

// A map argument holding `key` as a string.
const std::string* StringArgument(const host::MethodCall& call, const char* key) {
  // Null when the arguments are not a map, or the key is missing or not a string.
  const auto* map = call.arguments.get_if<EncodableMap>();
  return map ? host::GetIf<std::string>(*map, key) : nullptr;
}

// The friendly name of a set member's device, else its device description.
std::optional<std::string> ReadName(DeviceInterfaceSet& set, const DeviceInterfaceEntry& entry) {
  // Same fallback as BuildDeviceRecord's name step, without its log lines; used for camera
  // interface members.
  if (auto name =
          set.ReadTextProperty(entry, RegistryProperty::friendlyName, kPropertyBufferBytes)) {
    return name;
  }
  return set.ReadTextProperty(entry, RegistryProperty::deviceDesc, kPropertyBufferBytes);
}

}  // namespace

void OrvexCorePlugin::RegisterWithRegistrar(host::PluginRegistrar* registrar) {
  // The platform's own backends; the other overload lets tests and the simulation pass theirs.
  RegisterWithRegistrar(registrar, CreatePlatformBackends(registrar));
}

void OrvexCorePlugin::RegisterWithRegistrar(host::PluginRegistrar* registrar,
                                            PlatformBackends backends) {
  // The registrar takes ownership of the plugin, which keeps its channel alive with it.
  registrar->AddPlugin(Create(registrar->messenger(), std::move(backends)));
}

std::unique_ptr<OrvexCorePlugin> OrvexCorePlugin::Create(host::BinaryMessenger* messenger,
                                                         PlatformBackends backends) {
  auto channel = std::make_unique<host::MethodChannel>(messenger, kChannelName);
  auto plugin = std::make_unique<OrvexCorePlugin>(std::move(backends));
  // The plugin is moved to the registrar after this, so the handler keeps a plain pointer to the
  // plugin rather than the owning pointer.
  OrvexCorePlugin* raw = plugin.get();
  channel->SetMethodCallHandler(
      [raw](const host::MethodCall& call, std::unique_ptr<host::MethodResult> result) {
        // The host calls through a C boundary: nothing may unwind into it. A
        // result dropped unanswered answers "not implemented".
        try {
          raw->HandleMethodCall(call, std::move(result));
        } catch (const std::exception& error) {
          ConsoleLine("Method call " + call.method + " failed: " + error.what());
        }
      });
  // The channel is attached only after construction, so while the constructor's StartWatcher runs
  // channel_ is still null; every sender checks channel_ before invoking.
  plugin->channel_ = std::move(channel);
  return plugin;
}

OrvexCorePlugin::OrvexCorePlugin(PlatformBackends backends)
    : devices_(std::move(backends.devices)), windows_(std::move(backends.windows)) {
  // A failed window or registration is only logged: the plugin is still built and answers method
  // calls, but reports no changes.
  StartWatcher();
}

OrvexCorePlugin::~OrvexCorePlugin() {
  // The watcher goes first so that no timer or device message reaches this object, whose pointer
  // sits in the window's user data, while its members are being torn down.
  StopWatcher();
  known_devices_.clear();
  channel_.reset();
}

// ---------------------------------------------------------------------------
// Method handling

void OrvexCorePlugin::HandleMethodCall(const host::MethodCall& call,
                                       std::unique_ptr<host::MethodResult> result) {
  const std::string& method = call.method;
  if (method == "getInsertedUsbDevices") {
    EncodableList devices = EnumerateUsbDevices();
    // The reply to this call becomes the baseline that the next ProcessDeviceChange diffs against,
    // replacing whatever was known before.
    known_devices_.clear();
    for (const EncodableValue& device : devices) {
      if (const auto* map = device.get_if<EncodableMap>()) known_devices_.push_back(*map);
    }
    result->Success(EncodableValue(std::move(devices)));
  } else if (method == "openUsbDevice" || method == "closeUsbDevice") {
    // Without a string deviceId the answer is false and no status is sent; with one, the status
    // event goes out before the answer of true.
    const std::string* device_id = StringArgument(call, "deviceId");
    if (!device_id) {
      result->Success(EncodableValue(false));
      return;
    }
    SendDeviceStatus(*device_id, method == "openUsbDevice" ? "connected" : "disconnected", "");
    result->Success(EncodableValue(true));
  } else if (method == "getFirmwareInfo") {
    if (!StringArgument(call, "deviceId")) {
      // A missing deviceId gets an empty map; any given deviceId gets the same fixed map, whatever
      // device it names.
      result->Success(EncodableValue(EncodableMap{}));
      return;
    }
    result->Success(EncodableValue(EncodableMap{
        {"version", "1.0.0"}, {"buildDate", "2026-03-12"}, {"deviceModel", "OTG Camera"}}));
  } else if (method == "getImageFrame") {
    if (!StringArgument(call, "deviceId")) {
      result->Success(EncodableValue(EncodableMap{}));
      return;
    }
    // The low 32 bits of the tick count, as the frame's time stamp.
    auto timestamp = static_cast<int32_t>(static_cast<uint32_t>(devices_->TickCountMs()));
    result->Success(EncodableValue(EncodableMap{{"data", EncodableList{}},
                                                {"width", int32_t{640}},
                                                {"height", int32_t{480}},
                                                {"format", int32_t{0}},
                                                {"timestamp", timestamp}}));
  } else if (method == "readFromDevice") {
    const std::string* device_id = StringArgument(call, "deviceId");
    const auto* map = call.arguments.get_if<EncodableMap>();
    const int32_t* length = map ? host::GetIf<int32_t>(*map, "length") : nullptr;
    EncodableList data;
    // An empty list is answered also when deviceId or an int32 length is missing.
    if (device_id && length) data = ReadFromDevice(*device_id, *length);
    result->Success(EncodableValue(std::move(data)));
  } else if (method == "writeToDevice") {
    const std::string* device_id = StringArgument(call, "deviceId");
    const auto* map = call.arguments.get_if<EncodableMap>();
    const EncodableList* data = map ? host::GetIf<EncodableList>(*map, "data") : nullptr;
    if (!device_id || !data) {
      result->Success(EncodableValue(false));
      return;
    }
    // The bytes are collected and dropped: nothing is written to any device.
    std::vector<uint8_t> buffer;
    // Each int32 element keeps its low byte, e.g. 300 becomes 44; elements of any other type are
    // skipped, and the answer is true whenever deviceId and data are present.
    buffer.reserve(data->size());
    for (const EncodableValue& element : *data) {
      if (const auto* value = element.get_if<int32_t>()) {
        buffer.push_back(static_cast<uint8_t>(static_cast<uint32_t>(*value) & 0xFFu));
      }
    }
    result->Success(EncodableValue(true));
  } else {
    result->NotImplemented();
  }
}

host::EncodableList OrvexCorePlugin::ReadFromDevice(const std::string& /*device_id*/,
                                                    int32_t /*length*/) {
  // No device is ever read: the answer is always empty.
  return {};
}

void OrvexCorePlugin::SendDeviceStatus(const std::string& device_id, const std::string& status,
                                       const std::string& error_message) {
  // The time stamp is seconds since system start, e.g. a tick count of 12345 ms gives 12.345.
  EncodableMap map{{"deviceId", device_id},
                   {"status", status},
                   {"errorMessage", error_message},
                   {"timestamp", static_cast<double>(devices_->TickCountMs()) / 1000.0}};
  if (channel_) channel_->InvokeMethod("deviceStatusChanged", EncodableValue(std::move(map)));
}

// ---------------------------------------------------------------------------
// Enumeration and classification

host::EncodableList OrvexCorePlugin::EnumerateUsbDevices() {
  EncodableList devices;
  // A set that cannot be opened yields an empty list, which ProcessDeviceChange treats as every
  // known device removed.
  std::unique_ptr<DeviceInterfaceSet> set = devices_->OpenInterfaceSet(InterfaceClass::usbDevice);
  if (!set) return devices;
  // A fresh RunState per enumeration: duplicate keys and camera tokens are tracked only within
  // this one walk.
  RunState run;
  for (uint32_t index = 0;; ++index) {
    DeviceInterfaceEntry entry;
    DeviceInterfaceSet::Member member = set->EnumerateMember(index, &entry);
    if (member == DeviceInterfaceSet::Member::end) break;
    // A member whose detail cannot be read is skipped and the walk goes on to the next index; only
    // `end` stops it.
    if (member == DeviceInterfaceSet::Member::detailFailed) continue;
    EncodableMap record;
    // A record is dropped when BuildDeviceRecord finds its key already seen in this run.
    if (BuildDeviceRecord(*set, entry, run, record)) devices.emplace_back(std::move(record));
  }
  return devices;
}

bool OrvexCorePlugin::BuildDeviceRecord(DeviceInterfaceSet& set, const DeviceInterfaceEntry& entry,
                                        RunState& run, EncodableMap& record) {
  // Identifiers from the first hardware ID.
  int32_t vendor_id = 0;
  int32_t product_id = 0;
  // Only the first hardware ID is read, and "VID_" and "PID_" are searched case-sensitively.
  // Example: "USB\VID_046D&PID_0825&REV_0010" gives vendorId 1133 and productId 2085; an ID
  // without them leaves both at 0 and the keys absent.
  if (auto hardware_id =
          set.ReadTextProperty(entry, RegistryProperty::hardwareId, kPropertyBufferBytes)) {
    ConsoleLine("Hardware ID: " + *hardware_id);
    if (std::size_t at = hardware_id->find("VID_"); at != std::string::npos) {
      if (auto id = ParseHexId(std::string_view(*hardware_id).substr(at + 4))) {
        vendor_id = *id;
        record.insert_or_assign("vendorId", vendor_id);
      }
    }
    if (std::size_t at = hardware_id->find("PID_"); at != std::string::npos) {
      if (auto id = ParseHexId(std::string_view(*hardware_id).substr(at + 4))) {
        product_id = *id;
        record.insert_or_assign("productId", product_id);
      }
    }
  }

  // Instance ID, deviceId and the seen-devices key.
  std::string device_id = std::to_string(vendor_id) + "-" + std::to_string(product_id);
  std::string serial;
  std::string key;
  if (auto instance_id = devices_->ReadInstanceId(entry.node)) {
    serial = LastSegment(*instance_id);
    std::string flattened = *instance_id;
    std::replace(flattened.begin(), flattened.end(), '\\', '_');
    device_id += "-" + flattened;
    key = *instance_id;
  } else {
    key = device_id;
  }
  // The key is the instance ID when one is readable, else the deviceId, so two devices with the
  // same VID and PID and no instance ID collapse into the first.
  if (!run.seen_devices.insert(key).second) return false;
  record.insert_or_assign("deviceId", device_id);
  if (!serial.empty()) record.insert_or_assign("serialNumber", serial);
  // The tick count at this enumeration in seconds, not the device's arrival time, so it changes on
  // every enumeration.
  record.insert_or_assign("connectedAt", static_cast<double>(devices_->TickCountMs()) / 1000.0);

  // Name.
  if (auto name =
          set.ReadTextProperty(entry, RegistryProperty::friendlyName, kPropertyBufferBytes)) {
    record.insert_or_assign("productName", *name);
    ConsoleLine("Friendly Name: " + *name);
  } else if (auto desc =
                 set.ReadTextProperty(entry, RegistryProperty::deviceDesc, kPropertyBufferBytes)) {
    record.insert_or_assign("productName", *desc);
    ConsoleLine("Product Name: " + *desc);
  }

  // Class code from the first compatible ID.
  int class_code = 0;
  // Only the first compatible ID is read; the camera class is accepted in either case and takes
  // precedence over hub, then HID.
  if (auto compatible_id =
          set.ReadTextProperty(entry, RegistryProperty::compatibleIds, kPropertyBufferBytes)) {
    ConsoleLine("Compatible IDs: " + *compatible_id);
    if (Contains(*compatible_id, "Class_0e") || Contains(*compatible_id, "Class_0E")) {
      class_code = kClassCamera;
    } else if (Contains(*compatible_id, "Class_09")) {
      class_code = kClassHub;
    } else if (Contains(*compatible_id, "Class_03")) {
      class_code = kClassHid;
    }
  }

  // Camera token of a composite device.
  if (class_code == 0 && vendor_id > 0 && product_id > 0) {
    class_code = FindCameraToken(entry.node, vendor_id, product_id, run, record);
  }

  // Built-in judgement, then the type.
  bool built_in = false;
  // Matched after ASCII lowering, so "Internal" and "INTERNAL" both count.
  if (auto location = set.ReadTextProperty(entry, RegistryProperty::locationInformation,
                                           kLocationBufferBytes)) {
    std::string lower = AsciiLower(*location);
    if (Contains(lower, "internal") || Contains(lower, "built-in") || Contains(lower, "inside")) {
      built_in = true;
      ConsoleWideLine("Device identified as built-in by location: " + *location);
    }
  }
  if (!built_in) {
    auto capabilities = set.ReadNumberProperty(entry, RegistryProperty::capabilities);
    // A missing capabilities value leaves the device removable; a value without bit 0x4, e.g. 0x0,
    // marks it built-in.
    if (capabilities && (*capabilities & kCapabilityRemovable) == 0) {
      built_in = true;
      ConsoleWideLine("Device identified as built-in (removable flag not set)");
    }
  }
  // A built-in device is typed "other" without consulting its name or class code.
  std::string type = built_in ? "other" : ClassifyDevice(record, class_code);
  record.insert_or_assign("deviceType", type);
  record.insert_or_assign("isBuiltIn", built_in);

  const auto* product_name = host::GetIf<std::string>(record, "productName");
  ConsoleLine("USB device found: " + device_id + " productName: " +
              (product_name ? *product_name : std::string("unknown")) + " deviceType: " + type);
  return true;
}

int OrvexCorePlugin::FindCameraToken(DevNode node, int32_t vendor_id, int32_t product_id,
                                     RunState& run, EncodableMap& record) {
  ConsoleLine("Enumerating children of composite device to find video interface...");
  // Both parts are uppercase, and every instance ID is uppercased before matching, so the
  // comparison ignores case; vendor 1133 gives "VID_046D".
  const std::string vendor_part = "VID_" + Hex4(vendor_id);
  const std::string product_part = "PID_" + Hex4(product_id);

  // Child walk: a child of the composite device carrying its interface number
  // names the video function; the camera interface whose ID contains that
  // child's token is the match.
  for (std::optional<DevNode> child = devices_->FirstChild(node); child;
       child = devices_->NextSibling(*child)) {
    std::optional<std::string> child_id = devices_->ReadInstanceId(*child);
    if (!child_id) continue;
    ConsoleLine("Child: " + *child_id);
    std::string upper_child = AsciiUpper(*child_id);
    // Only a child whose ID names an interface ("&MI_") of this same VID and PID is taken as the
    // video function.
    if (!Contains(upper_child, "&MI_") || !Contains(upper_child, vendor_part) ||
        !Contains(upper_child, product_part)) {
      continue;
    }
    std::string token = LastSegment(*child_id);
    ConsoleLine("Found video interface child token: " + token);
    std::string upper_token = AsciiUpper(token);
    // The camera set is reopened for every matching child; if it cannot be opened, the next child
    // is tried.
    std::unique_ptr<DeviceInterfaceSet> cameras =
        devices_->OpenInterfaceSet(InterfaceClass::videoCamera);
    if (!cameras) continue;
    for (uint32_t index = 0;; ++index) {
      DeviceInterfaceEntry camera;
      DeviceInterfaceSet::Member member = cameras->EnumerateMember(index, &camera);
      if (member == DeviceInterfaceSet::Member::end) break;
      if (member == DeviceInterfaceSet::Member::detailFailed) continue;
      std::optional<std::string> camera_id = devices_->ReadInstanceId(camera.node);
      // The camera interface must contain the child's token anywhere in its instance ID, compared
      // in uppercase.
      if (!camera_id || !Contains(AsciiUpper(*camera_id), upper_token)) continue;
      std::string camera_token = LastSegment(*camera_id);
      record.insert_or_assign("serialNumber", camera_token);
      ConsoleLine("Camera token (serialNumber): " + camera_token);
      // The first match wins; unlike the fallback, this pass does not record the token in
      // run.assigned_tokens.
      if (auto name = ReadName(*cameras, camera)) record.insert_or_assign("productName", *name);
      return kClassCamera;
    }
  }

  // Fallback: camera interfaces carrying the device's VID and PID, each token
  // handed out once per run so that identical cameras get distinct tokens.
  ConsoleLine("Child enumeration found no video interface, trying VID/PID fallback...");
  std::unique_ptr<DeviceInterfaceSet> cameras =
      devices_->OpenInterfaceSet(InterfaceClass::videoCamera);
  // Returning 0 leaves the device to name rules, else "unknown", in ClassifyDevice.
  if (!cameras) return 0;
  for (uint32_t index = 0;; ++index) {
    DeviceInterfaceEntry camera;
    DeviceInterfaceSet::Member member = cameras->EnumerateMember(index, &camera);
    if (member == DeviceInterfaceSet::Member::end) break;
    if (member == DeviceInterfaceSet::Member::detailFailed) continue;
    std::optional<std::string> camera_id = devices_->ReadInstanceId(camera.node);
    if (!camera_id) continue;
    std::string upper_camera = AsciiUpper(*camera_id);
    if (!Contains(upper_camera, vendor_part) || !Contains(upper_camera, product_part)) continue;
    std::string candidate = LastSegment(*camera_id);
    // Two identical cameras in one enumeration: the first device takes the first matching
    // interface's token, and the second skips it and takes the next one.
    if (run.assigned_tokens.count(candidate) != 0) {
      ConsoleLine("Token " + candidate + " already assigned, skipping.");
      continue;
    }
    run.assigned_tokens.insert(candidate);
    record.insert_or_assign("serialNumber", candidate);
    ConsoleLine("Fallback camera token (serialNumber): " + candidate);
    if (auto name = ReadName(*cameras, camera)) record.insert_or_assign("productName", *name);
    return kClassCamera;
  }
  return 0;
}

// Name keywords are tried before the class code, so a name hit overrides the class; without a
// productName, or without any keyword hit, the class code decides.
std::string OrvexCorePlugin::ClassifyDevice(const host::EncodableMap& record, int class_code) {
  if (const auto* name = host::GetIf<std::string>(record, "productName")) {
    std::string lower = AsciiLower(*name);
    ConsoleLine("Checking device type for: " + *name);
    struct Rule {
      std::vector<std::string_view> keywords;
      const char* type;
      const char* line;
    };
    // Order matters: the first keyword hit decides ("Integrated Webcam" is
    // built-in, "USB Keyboard Hub" a keyboard).
    static const Rule kRules[] = {
        {{"integrated", "facetime", "built-in", "built in"},
         "other",
         "Device identified as built-in (skipped): "},
        {{"camera", "webcam"}, "camera", "Device identified as camera by name: "},
        {{"mouse"}, "mouse", "Device identified as mouse by name: "},
        {{"keyboard"}, "keyboard", "Device identified as keyboard by name: "},
        {{"hub"}, "hub", "Device identified as hub by name: "},
        {{"otg"}, "otg", "Device identified as otg by name: "},
    };
    for (const Rule& rule : kRules) {
      for (std::string_view keyword : rule.keywords) {
        // Substring match on the lowered name, so "webcamera" hits "camera" and "Github" would hit
        // "hub".
        if (Contains(lower, keyword)) {
          ConsoleLine(rule.line + *name);
          return rule.type;
        }
      }
    }
  }
  ConsoleLine("Device class: " + std::to_string(class_code));
  switch (class_code) {
    case kClassCamera:
      ConsoleLine("Device identified as camera by class");
      return "camera";
    case kClassHub:
      ConsoleLine("Device identified as hub by class");
      return "hub";
    case kClassHid:
      ConsoleLine("Device identified as HID device by class");
      // A HID class code without a name hit yields "other", the same type as a built-in device.
      return "other";
    default:
      ConsoleLine("Device identified as unknown");
      return "unknown";
  }
}

// ---------------------------------------------------------------------------
// Watcher

void OrvexCorePlugin::StartWatcher() {
  ConsoleLine("Initializing USB device listening on Windows");
  // The procedure is a static function and finds this object only through the user data set below;
  // until then it sees null and ignores device changes.
  notification_window_ = windows_->CreateHiddenWindow(&OrvexCorePlugin::WindowProcedure, this);
  if (!notification_window_) {
    ConsoleLine("Failed to create notification window: " +
                std::to_string(windows_->LastErrorCode()));
    return;
  }
  windows_->SetUserData(notification_window_, this);
  // A failed registration is logged but the window is kept, so whatever messages still reach it
  // are handled as usual.
  device_notification_ = windows_->RegisterDeviceNotifications(notification_window_);
  if (device_notification_) {
    ConsoleLine("Successfully registered for USB device notifications");
  } else {
    ConsoleLine("Failed to register for USB device notifications: " +
                std::to_string(windows_->LastErrorCode()));
  }
}

void OrvexCorePlugin::StopWatcher() {
  // Handles are nulled after release, so a second call does nothing; registration is released
  // before the window it names.
  if (device_notification_) {
    windows_->UnregisterDeviceNotifications(device_notification_);
    device_notification_ = nullptr;
  }
  if (notification_window_) {
    windows_->DestroyHiddenWindow(notification_window_);
    notification_window_ = nullptr;
  }
}

void OrvexCorePlugin::WindowProcedure(NotificationWindow& windows, WindowHandle window,
                                      const WindowMessage& message) {
  // Null until StartWatcher has stored the pointer; both branches then skip the plugin but still
  // run the rest.
  auto* plugin = static_cast<OrvexCorePlugin*>(windows.UserData(window));
  // Window messages arrive from the platform's dispatch: nothing may unwind
  // into it.
  try {
    if (message.message == kWmDeviceChange && plugin) {
      plugin->HandleDeviceChange(message);
    } else if (message.message == kWmTimer && message.wparam == kDeviceChangeTimerId) {
      // A one-shot: the timer is killed when it fires.
      windows.KillTimer(window, kDeviceChangeTimerId);
      if (plugin) plugin->ProcessDeviceChange();
    }
  } catch (const std::exception& error) {
    ConsoleLine(std::string("Device change handling failed: ") + error.what());
  }
}

void OrvexCorePlugin::HandleDeviceChange(const WindowMessage& message) {
  ConsoleLine("HandleDeviceChange called, wParam=" + std::to_string(message.wparam));
  // DBT_DEVNODES_CHANGED always qualifies; arrival and removal qualify only with no header or a
  // device-interface or volume header, so an arrival with a port header (3) or a query-remove is
  // ignored.
  bool qualifies = message.wparam == kDbtDevNodesChanged;
  if (message.wparam == kDbtDeviceArrival || message.wparam == kDbtDeviceRemoveComplete) {
    qualifies = !message.header_device_type ||
                *message.header_device_type == kDbtDevTypDeviceInterface ||
                *message.header_device_type == kDbtDevTypVolume;
  }
  // Without a window there is no timer to run, so the message is dropped.
  if (!qualifies || !notification_window_) return;
  // Trailing debounce: every qualifying message restarts the full delay.
  windows_->KillTimer(notification_window_, kDeviceChangeTimerId);
  windows_->SetTimer(notification_window_, kDeviceChangeTimerId, kDeviceChangeDebounceMs);
  ConsoleLine("Device change timer (re)set");
}

void OrvexCorePlugin::ProcessDeviceChange() {
  ConsoleLine("ProcessDeviceChange: enumerating devices...");
  // A device enumerated here but never seen by getInsertedUsbDevices is reported as added, so with
  // an empty baseline every present device is added.
  std::vector<EncodableMap> current;
  for (EncodableValue& device : EnumerateUsbDevices()) {
    if (auto* map = device.get_if<EncodableMap>()) current.push_back(std::move(*map));
  }

  // Additions (and type changes), in the order of the new enumeration.
  for (const EncodableMap& record : current) {
    std::string id = IdOf(record);
    if (id.empty()) continue;
    auto known = std::find_if(known_devices_.begin(), known_devices_.end(),
                              [&](const EncodableMap& k) { return IdOf(k) == id; });
    // A new ID is added to the baseline before the event, so a later record with the same ID in
    // this pass counts as known.
    if (known == known_devices_.end()) {
      known_devices_.push_back(record);
      if (channel_) {
        channel_->InvokeMethod("usbDeviceAdded", EncodableValue(record));
        ConsoleLine("Sent usbDeviceAdded: " + id);
      }
      continue;
    }
    std::string old_type = TypeOf(*known);
    std::string new_type = TypeOf(record);
    // Only a type change is reported for a known device; other changed fields such as name or
    // serial are neither sent nor stored.
    if (old_type == new_type) continue;
    ConsoleLine("Device " + id + " type changed from " + old_type + " to " + new_type +
                ", re-sending usbDeviceAdded");
    *known = record;
    if (channel_) {
      channel_->InvokeMethod("usbDeviceAdded", EncodableValue(record));
      ConsoleLine("Re-sent usbDeviceAdded (type changed): " + id);
    }
  }

  // Removals, in the order of the known list, each with the record as known.
  std::set<std::string> present;
  for (const EncodableMap& record : current) present.insert(IdOf(record));
  std::vector<EncodableMap> removed;
  for (const EncodableMap& known : known_devices_) {
    if (present.count(IdOf(known)) == 0) removed.push_back(known);
  }
  for (const EncodableMap& record : removed) {
    std::string id = IdOf(record);
    // Every known entry with this ID goes, and the event carries the record as last known rather
    // than a fresh one.
    std::erase_if(known_devices_, [&](const EncodableMap& k) { return IdOf(k) == id; });
    if (channel_) {
      channel_->InvokeMethod("usbDeviceRemoved", EncodableValue(record));
      ConsoleLine("Sent usbDeviceRemoved: " + id);
    }
  }
}

}  // namespace orvex_core
