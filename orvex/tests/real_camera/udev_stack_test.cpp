// The whole Linux stack of a real webcam, with nothing of the app simulated:
// the plugin's udev backend finds the webcam in a umockdev testbed, and the
// GStreamer capture service streams it, where a virtual camera plays the
// webcam's video node (its "device_path"); the service reads the node's USB
// device from the testbed's sysfs, and the SDK pairs the two by it. Runs under
// umockdev-wrapper (CTest: orvex_real_camera_udev_stack); the disabled name
// keeps it out of the plain runs, where the preload is missing.
#include <gtest/gtest.h>

#ifdef ORVEX_HAVE_UMOCKDEV
#include <umockdev.h>

#include <QApplication>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "app_core/app_window.h"
#include "capture/gstreamer_capture_service.h"
#include "managers/devices_manager.h"
#include "sdk/orvex_sdk.h"
#include "test_support/trace_recorder.h"
#include "tests/support/simulated_devices.h"

namespace orvex {
namespace {

constexpr const char* kUsbDevice = "/devices/pci0000:00/0000:00:14.0/usb1/1-1";
constexpr const char* kCameraName = "Stack Test Webcam";

// A UVC webcam: the USB device, its video control interface and the capture
// node /dev/video0 with the card name.
QByteArray testbed() {
  return QStringLiteral(R"(P: /devices/pci0000:00/0000:00:14.0/usb1
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
A: idVendor=1d6b
A: idProduct=0002
A: bDeviceClass=09
A: product=xHCI Host Controller
A: devnum=1

P: %1
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
A: idVendor=3a11
A: idProduct=0e2e
A: bcdDevice=0100
A: product=Stack Webcam
A: serial=STACK01
A: bDeviceClass=ef
A: bDeviceSubClass=02
A: bDeviceProtocol=01
A: bNumInterfaces= 1
A: busnum=1
A: devpath=1
A: devnum=2
A: removable=removable

P: %1/1-1:1.0
E: DEVTYPE=usb_interface
E: SUBSYSTEM=usb
A: bInterfaceClass=0e
A: bInterfaceSubClass=01
A: bInterfaceProtocol=00
A: bInterfaceNumber=00

P: %1/1-1:1.0/video4linux/video0
N: video0
E: SUBSYSTEM=video4linux
E: ID_V4L_CAPABILITIES=:capture:
A: name=%2
A: index=0
)")
      .arg(QString::fromLatin1(kUsbDevice), QString::fromLatin1(kCameraName))
      .toUtf8();
}

bool connected() {
  return orvexSDK().cameraManager().deviceStatus().status == DeviceStatus::connected;
}

// The virtual cameras' fixture: the webcam's node, or nothing.
bool writeCameras(const QString& path, bool present) {
  const QString camera = QStringLiteral(R"({"name": "%1", "width": 1280, "height": 720, )"
                                        R"("device_path": "/dev/video0"})")
                             .arg(QString::fromLatin1(kCameraName));
  QSaveFile file(path);
  return file.open(QIODevice::WriteOnly) &&
         file.write(
             QStringLiteral(R"({"cameras": [%1]})").arg(present ? camera : QString()).toUtf8()) >
             0 &&
         file.commit();
}

TEST(RealCameraUdevStack, DISABLED_AUdevWebcamStreamsThroughTheVirtualCameraOfItsNode) {
  const char* preload = std::getenv("LD_PRELOAD");
  ASSERT_TRUE(preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr)
      << "run under umockdev-wrapper";
  UMockdevTestbed* bed = umockdev_testbed_new();
  ASSERT_TRUE(umockdev_in_mock_environment());
  GError* error = nullptr;
  ASSERT_TRUE(umockdev_testbed_add_from_string(bed, testbed().constData(), &error))
      << (error ? error->message : "");

  QTemporaryDir dir;
  test::ScopedUserFolders folders(dir);
  test::TraceRecorder trace;
  auto window = std::make_unique<AppWindow>();
  window->show();
  const QString fixture = dir.filePath(QStringLiteral("cameras.json"));
  ASSERT_TRUE(writeCameras(fixture, true));
  auto sdk = std::make_unique<test::SimulatedSdk>();
  const auto failed = sdk->start(
      fixture,
      [&](std::unique_ptr<CaptureService>) -> std::unique_ptr<CaptureService> {
        qputenv("ORVEX_SIMULATION", fixture.toUtf8());  // for the virtual cameras only
        return std::make_unique<GstreamerCaptureService>();
      },
      test::SimulatedSdk::UsbDevices::fromSystem);
  ASSERT_FALSE(failed.has_value()) << failed->toStdString();

  DevicesManager& manager = devicesManager();
  ASSERT_TRUE(QTest::qWaitFor(connected, 30000)) << "the webcam did not stream";
  ASSERT_TRUE(manager.selectedDevice().has_value());
  EXPECT_EQ(manager.selectedDevice()->productName, QString::fromLatin1(kCameraName));
  EXPECT_EQ(manager.selectedDevice()->deviceId,
            QStringLiteral("14865-3630-USB_VID_3A11&PID_0E2E_STACK01"));
  QSignalSpy frames(orvexSDK().cameraManager().captureService(),
                    &CaptureService::previewFrameChanged);
  EXPECT_TRUE(frames.wait(10000));
  // Paired by the USB device the node belongs to, read from sysfs.
  const QList<CameraDescription> cameras =
      orvexSDK().cameraManager().captureService()->availableCameras();
  ASSERT_EQ(cameras.size(), 1);
  EXPECT_EQ(cameras.first().usb.key(), QStringLiteral("3a11:0e2e:STACK01"));
  EXPECT_EQ(cameras.first().usb.portPath, QStringLiteral("1-1"));
  EXPECT_FALSE(trace.lines().filter(QStringLiteral("Matched camera by USB device: ")).isEmpty());

  // Pulled out: udev reports the removal and the node's camera goes with it.
  ASSERT_TRUE(writeCameras(fixture, false));
  const QByteArray sysPath = QByteArray("/sys") + kUsbDevice;
  umockdev_testbed_uevent(bed, sysPath.constData(), "remove");
  umockdev_testbed_remove_device(bed, sysPath.constData());
  EXPECT_TRUE(QTest::qWaitFor([] { return !connected(); }, 30000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !manager.selectedDevice().has_value(); }, 30000));
}

}  // namespace
}  // namespace orvex
#endif
