// Test and benchmark support: the application's device chain on simulated
// hardware. The USB plugin library is loaded through the host runtime with
// its fixture backend, the SDK talks to it over the "orvex_core" channel, and
// the simulated capture service plays the cameras; one fixture file feeds
// both (rewrite it to plug and unplug).
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTemporaryDir;

namespace host {
class HostRuntime;
}  // namespace host

namespace orvex {
class CaptureService;
class MethodChannelOrvexCore;
}  // namespace orvex

namespace orvex::test {

// One camera: the USB device the plugin reports and the capture camera the
// capture service lists for it, matched by name.
struct FixtureCamera {
  const char* name;
  const char* vidPid;  // "VID_1BCF&PID_2C9A"
  int width = 1280;
  int height = 720;
  int failStops = 0;                  // how many stops of a recording fail first
  bool stalled = false;               // the virtual camera's stream hangs (real capture backend)
  const char* serial = "SN1";         // the USB device's serial number
  const char* pixelFormat = nullptr;  // the one format of the virtual camera ("YUY2", "MJPEG")
  QJsonArray controls{};              // the camera's own controls (fixture "controls")
  int microphoneTone_hz = 0;          // its USB device's microphone plays this tone (0: none)
  bool syncMarks = false;             // a white flash and a sound burst at every whole second
};

// `camera` with a few controls of its own, as a webcam has them: an integer
// (brightness), an auto mode and its manual twin (white balance), a menu
// (power line frequency).
[[nodiscard]] FixtureCamera withWebcamControls(FixtureCamera camera);

// The fixture text for `cameras`, followed by `otherUsbDevices` (records of
// the plugin's "usb_devices" list that are no cameras).
[[nodiscard]] QByteArray fixtureText(const QList<FixtureCamera>& cameras,
                                     const QJsonArray& otherUsbDevices = {});
// A USB mouse record for otherUsbDevices.
[[nodiscard]] QJsonArray usbMouse();
// Replaces the fixture at `path` in one step (the plugin's watcher never
// reads half a file); false when it could not be written.
[[nodiscard]] bool writeFixture(const QString& path, const QList<FixtureCamera>& cameras,
                                const QJsonArray& otherUsbDevices = {});
// The device id the plugin gives the camera ("<vid>-<pid>-USB_<vidPid>_<serial>").
[[nodiscard]] QString deviceIdOf(const FixtureCamera& camera);

// Seconds of media in the video file at `path`, by ffprobe; -1 when it
// cannot be read.
[[nodiscard]] double videoDuration_s(const QString& path);

// Runs the event loop until the running recording of camera `cameraId` of
// Runs the event loop (as the application does, never sleeping outside it,
// unlike QTest::qWaitFor) until `done` or `limit_ms` passed; whether done. For
// the benchmarks, which time the GUI thread's stretches.
[[nodiscard]] bool waitInEventLoop(const std::function<bool()>& done, int limit_ms = 60000);

// `service` holds `length` of picture (what its encoder took, however long
// that takes on a busy machine), or `limit_ms` real time passed; whether it
// does. With no service and id: the bound camera of the process's SDK.
[[nodiscard]] bool waitForRecorded(std::chrono::milliseconds length,
                                   CaptureService* service = nullptr, int cameraId = -1,
                                   int limit_ms = 60000);

// Points HOME, XDG_RUNTIME_DIR (a private "runtime" folder), XDG_CONFIG_HOME
// and XDG_PICTURES_DIR (the album's base) into `folder` while alive, so nothing lands in a real
// user's folders; puts the old values back.
class ScopedUserFolders final {
 public:
  explicit ScopedUserFolders(const QTemporaryDir& folder);
  ~ScopedUserFolders();
  ScopedUserFolders(const ScopedUserFolders&) = delete;
  ScopedUserFolders& operator=(const ScopedUserFolders&) = delete;

 private:
  std::vector<std::pair<const char*, QByteArray>> m_saved;
};

// The plugin, the channel client and the process-wide SDK over the fixture
// at `fixturePath`; the SDK is removed again on destruction.
// Points Qt's media backend at GStreamer with the virtual cameras of
// tools/virtual_camera (`pluginDir`) and a plugin registry of its own, unless
// the environment says otherwise. Call before GStreamer starts.
void useVirtualCameras(const char* pluginDir, const char* registry);

// Under umockdev's preload, GStreamer's plugin scanner hangs in the camera
// plugins of a desktop (libcamera's): brings the registry that
// useVirtualCameras() names up to date in a process without the preload
// (gst-inspect-1.0), so that GStreamer in this one finds nothing to scan.
// Does nothing outside the preload. Call after the QCoreApplication exists
// and before GStreamer starts; blocks while the registry is built.
void updateGstRegistryOutsidePreload();

class SimulatedSdk final {
 public:
  // Wraps the simulated capture service (a decorator that watches calls), or
  // none to use it as it is.
  using Wrap = std::function<std::unique_ptr<CaptureService>(std::unique_ptr<CaptureService>)>;

  SimulatedSdk();
  ~SimulatedSdk();
  SimulatedSdk(const SimulatedSdk&) = delete;
  SimulatedSdk& operator=(const SimulatedSdk&) = delete;

  // Where the plugin finds the USB devices: the fixture's "usb_devices", or
  // the system's (udev; under umockdev in tests).
  enum class UsbDevices { fromFixture, fromSystem };

  // The error text when the plugin library could not be loaded.
  [[nodiscard]] std::optional<QString> start(const QString& fixturePath, const Wrap& wrap = {},
                                             UsbDevices usb = UsbDevices::fromFixture);

 private:
  std::unique_ptr<::host::HostRuntime> m_runtime;
  std::unique_ptr<MethodChannelOrvexCore> m_platform;
};

}  // namespace orvex::test
