/*
 * Exposes the SDK's public operations and holds the process-wide OrvexSDK instance. OrvexSDK owns
 * a capture service, a control value store and a camera manager built on both. It reaches the host
 * through an injected platform or, without one, through the global OrvexCorePlatform. Device lists
 * arrive from the platform as raw records, are parsed with UsbDevice::fromMap and, when required
 * devices are set, are narrowed by passesFilter. Resolution and preview requests go straight to
 * the camera manager.
 */
#include "sdk/orvex_sdk.h"

#include <QCoreApplication>

#include "base/trace.h"
#include "controls/control_value_store.h"
#include "sdk/value_text.h"
#include "sdk_text.h"

namespace orvex {
namespace {

std::unique_ptr<OrvexSDK>& sdkSlot() {
  // Never destroyed: the SDK outlives every screen and is released with the
  // process (its Qt objects must not be torn down after QApplication).
  static auto* slot = new std::unique_ptr<OrvexSDK>();
  return *slot;
}

// A case-sensitive substring search, so callers lower-case the text first.
bool containsAny(const QString& text, std::initializer_list<const char16_t*> words) {
  for (const char16_t* word : words) {
    if (text.contains(QStringView(word))) return true;
  }
  return false;
}

}  // namespace

// m_cameraManager receives m_captureService.get(), so it relies on m_captureService being
// initialised before it.
OrvexSDK::OrvexSDK(std::unique_ptr<CaptureService> captureService, OrvexCorePlatform* platform)
    : m_captureService(std::move(captureService)),
      m_controlValues(std::make_unique<ControlValueStore>(ControlValueStore::defaultFilePath())),
      m_cameraManager(std::make_unique<UvcCameraManager>(m_captureService.get())),
      m_platform(platform) {
  m_cameraManager->setControlValueStore(m_controlValues.get());
  // The SDK is released with the process, not destroyed: the last changes
  // are written when the application quits.
  if (QCoreApplication* application = QCoreApplication::instance()) {
    // With the store as context, the connection drops if the store is destroyed first. If no
    // application object exists at construction, no flush on quit is arranged.
    QObject::connect(application, &QCoreApplication::aboutToQuit, m_controlValues.get(),
                     [store = m_controlValues.get()] { store->flush(); });
  }
}

OrvexSDK::~OrvexSDK() {
  // The manager refers to the service: it goes first.
  m_cameraManager.reset();
}

OrvexCorePlatform& OrvexSDK::platform() const {
  // The injected platform is only referenced, never owned.
  return m_platform ? *m_platform : OrvexCorePlatform::instance();
}

bool OrvexSDK::_isBuiltInCamera(const std::optional<QString>& name) {
  if (!name) return false;
  return containsAny(name->toLower(),
                     {u"facetime", u"integrated camera", u"built-in", u"built in", u"macbook",
                      u"内蔵", u"内置", u"内接", u"내장", u"intégré", u"integrata", u"integrada"});
}

bool OrvexSDK::passesFilter(const UsbDevice& device) const {
  // A required-device match returns true at once, before the built-in check, so a listed device
  // passes even when it is a built-in camera.
  for (const RequiredDevice& required : m_requiredDevices) {
    // An entry without "pid" or "vid" compares as none (and so matches a
    // device that lacks that id too).
    const auto entry = [&](const QString& key) {
      return required.contains(key) ? std::optional<int>(required.value(key)) : std::nullopt;
    };
    const std::optional<int> pid = entry(QStringLiteral("pid"));
    const std::optional<int> vid = entry(QStringLiteral("vid"));
    trace(QStringLiteral("Checking device %1 productName %2 deviceType %3 against required PID: "
                         "%4, VID: %5")
              .arg(device.deviceId, optionalText(device.productName), toString(device.deviceType),
                   optionalText(pid), optionalText(vid)));
    // Both ids are compared as optionals. For example, an entry holding only vid 1133 matches a
    // device with vendorId 1133 and no productId, but not one with productId 50.
    if (device.productId == pid && device.vendorId == vid) return true;
  }
  const QString name = optionalText(device.productName);
  if (device.deviceType == UsbDeviceType::camera) {
    if (device.isBuiltIn || _isBuiltInCamera(device.productName)) {
      trace(QStringLiteral("Device %1 filtered as built-in camera: %2").arg(device.deviceId, name));
      return false;
    }
    return true;
  }
  if (device.deviceType == UsbDeviceType::unknown && device.productName) {
    const QString lower = device.productName->toLower();
    if (_isBuiltInCamera(lower)) {
      trace(QStringLiteral("Device %1 filtered as built-in camera: %2").arg(device.deviceId, name));
      return false;
    }
    // Phones offer their cameras as "camera" devices too: phone words win.
    if (containsAny(lower, {u"iphone", u"ipad", u"continuity", u"android", u"phone"})) return false;
    // Checked after the phone words, so "iphone camera" is rejected; the bare word "cam" matches
    // any name that contains it.
    if (containsAny(lower, {u"camera", u"webcam", u"uvc", u"cam", u"video", u"zelvo"})) {
      trace(
          QStringLiteral("Device %1 identified as camera by name: %2").arg(device.deviceId, name));
      return true;
    }
  }
  // Every other type, and an unknown device without a product name, ends here unless a required
  // entry matched.
  return false;
}

QCoro::Task<std::optional<QList<UsbDevice>>> OrvexSDK::getInsertedUsbDevices() {
  const std::optional<host::EncodableList> records = co_await platform().getInsertedUsbDevices();
  if (!records) co_return std::nullopt;
  QList<UsbDevice> devices;
  devices.reserve(static_cast<qsizetype>(records->size()));
  // fromMap throws TypeError on a malformed record, which ends the task with that error.
  for (const host::EncodableValue& record : *records) devices << UsbDevice::fromMap(record);

  // With no required devices nothing is filtered, built-in cameras included.
  if (m_requiredDevices.isEmpty()) {
    trace(QStringLiteral("No required devices set, returning all devices: %1").arg(devices.size()));
    for (const UsbDevice& d : devices) {
      trace(QStringLiteral("Device: %1, PID: %2, VID: %3, Type: %4, Name: %5")
                .arg(d.deviceId, optionalText(d.productId), optionalText(d.vendorId),
                     toString(d.deviceType), optionalText(d.productName)));
    }
    co_return devices;
  }
  QList<UsbDevice> passing;
  for (const UsbDevice& d : devices) {
    if (passesFilter(d)) passing << d;
  }
  co_return passing;
}

void OrvexSDK::registerUsbEventListener(ChannelListener callback) {
  platform().registerUsbEventListener(std::move(callback));
}

QCoro::Task<std::optional<bool>> OrvexSDK::closeUsbDevice(UsbDevice device) {
  // Errors from the camera manager are not caught and reach the caller; only the platform path
  // turns a failure into a trace and nullopt.
  if (device.deviceType == UsbDeviceType::camera) {
    co_return co_await m_cameraManager->closeUsbDevice(device.deviceId);
  }
  std::exception_ptr failure;
  try {
    co_return co_await platform().closeUsbDevice(device.deviceId);
  } catch (...) {
    failure = std::current_exception();
  }
  trace(QStringLiteral("Error closing USB device: ") + errorText(failure));
  co_return std::nullopt;
}

QList<CameraResolution> OrvexSDK::getAvailableResolutions() {
  return {kAllCameraResolutions.begin(), kAllCameraResolutions.end()};
}

QCoro::Task<> OrvexSDK::setCameraResolution(CameraResolution resolution) {
  co_await m_cameraManager->selectResolution(resolution);
}

CameraResolution OrvexSDK::currentCameraResolution() const {
  return m_cameraManager->currentCameraResolution();
}

int OrvexSDK::nativeWidth() const {
  return m_cameraManager->nativeWidth();
}
int OrvexSDK::nativeHeight() const {
  return m_cameraManager->nativeHeight();
}

QWidget* OrvexSDK::previewWidget(const QString& cameraId, QWidget* parent) {
  return m_cameraManager->getPreviewWidget(cameraId, parent);
}

OrvexSDK& orvexSDK() {
  auto& slot = sdkSlot();
  // Built on first use from a capture service alone; calling setOrvexSDK beforehand replaces it.
  if (!slot) slot = std::make_unique<OrvexSDK>(createCaptureService());
  return *slot;
}

void setOrvexSDK(std::unique_ptr<OrvexSDK> sdk) {
  // The previous instance is destroyed at once, so references taken earlier from orvexSDK() must
  // no longer be used.
  sdkSlot() = std::move(sdk);
}

}  // namespace orvex
