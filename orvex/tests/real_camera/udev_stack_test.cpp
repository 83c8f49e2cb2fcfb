// The whole Linux stack of a real webcam, with nothing of the app simulated:
// the plugin's udev backend finds the webcam in a umockdev testbed, the
// GStreamer capture service streams it, the service reads the node's USB
// device from the testbed's sysfs, and the SDK pairs the two by it. The
// webcam's video node is played either by a virtual camera (its
// "device_path") or by an emulated UVC driver that GStreamer's own v4l2
// device provider and v4l2src talk to through umockdev's ioctl and read
// emulation. Runs under umockdev-wrapper (CTest: orvex_real_camera_udev_stack
// and orvex_real_camera_v4l2_stack); a plain run, without the preload, skips
// them and says so.
#include <gtest/gtest.h>

#ifdef ORVEX_HAVE_UMOCKDEV
// glib's headers first: they use "signals", which Qt's define as a keyword.
#include <linux/videodev2.h>
#include <umockdev.h>
#include <unistd.h>

#include <QApplication>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QImage>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "app_core/app_window.h"
#include "capture/gstreamer_capture_service.h"
#include "managers/device_controller.h"
#include "managers/devices_manager.h"
#include "sdk/orvex_sdk.h"
#include "test_support/emulated_ioctl.h"
#include "test_support/run_task.h"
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
E: DEVNAME=/dev/video0
E: SUBSYSTEM=video4linux
E: ID_V4L_CAPABILITIES=:capture:
E: ID_V4L_VERSION=2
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

// A UVC webcam's driver as GStreamer's v4l2 code meets it, answered on
// umockdev's thread: one raw format (YUYV 640 x 480 at 30 fps) delivered by
// read(), studio-range BT.601 as uvcvideo reports it (sRGB colorspace, the
// rest default). The picture is four upright stripes of known colours. After
// unplug() every call fails with ENODEV, as on a disconnected device.
class EmulatedUvcWebcam {
 public:
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 480;
  static constexpr int kFrameRate_fps = 30;
  struct Stripe {
    quint8 y, u, v;  // as the camera sends it
    QRgb rgb;        // what a true conversion makes of it
  };
  static constexpr std::array<Stripe, 4> kStripes = {{
      {235, 128, 128, 0xffffffff},  // white
      {81, 90, 240, 0xfffe0000},    // red
      {126, 128, 128, 0xff808080},  // grey
      {16, 128, 128, 0xff000000},   // black
  }};

  void unplug() { m_gone = true; }
  [[nodiscard]] int framesRead() const { return m_framesRead; }

  static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    static_cast<EmulatedUvcWebcam*>(self)->answer(client);
    return TRUE;
  }
  static gboolean onRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    static_cast<EmulatedUvcWebcam*>(self)->deliverFrame(client);
    return TRUE;
  }

 private:
  static void describeFormat(v4l2_format& format) {
    format.fmt = {};
    format.fmt.pix.width = kWidth;
    format.fmt.pix.height = kHeight;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    format.fmt.pix.bytesperline = kWidth * 2;
    format.fmt.pix.sizeimage = kWidth * kHeight * 2;
    format.fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
  }

  // The errno of `request` on the argument `arg` (0: done).
  static int handle(gulong request, void* arg) {
    switch (request) {
      case VIDIOC_QUERYCAP: {
        auto& caps = *static_cast<v4l2_capability*>(arg);
        caps = {};
        std::strcpy(reinterpret_cast<char*>(caps.driver), "uvcvideo");
        std::strcpy(reinterpret_cast<char*>(caps.card), kCameraName);
        std::strcpy(reinterpret_cast<char*>(caps.bus_info), "usb-0000:00:14.0-1");
        caps.version = (6 << 16) | (1 << 8);
        caps.device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE;
        caps.capabilities = caps.device_caps | V4L2_CAP_DEVICE_CAPS;
        return 0;
      }
      case VIDIOC_ENUM_FMT: {
        auto& format = *static_cast<v4l2_fmtdesc*>(arg);
        if (format.index != 0 || format.type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
        format.flags = 0;
        std::strcpy(reinterpret_cast<char*>(format.description), "YUYV 4:2:2");
        format.pixelformat = V4L2_PIX_FMT_YUYV;
        return 0;
      }
      case VIDIOC_ENUM_FRAMESIZES: {
        auto& size = *static_cast<v4l2_frmsizeenum*>(arg);
        if (size.index != 0 || size.pixel_format != V4L2_PIX_FMT_YUYV) return EINVAL;
        size.type = V4L2_FRMSIZE_TYPE_DISCRETE;
        size.discrete = {kWidth, kHeight};
        return 0;
      }
      case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto& interval = *static_cast<v4l2_frmivalenum*>(arg);
        if (interval.index != 0 || interval.pixel_format != V4L2_PIX_FMT_YUYV ||
            interval.width != kWidth || interval.height != kHeight) {
          return EINVAL;
        }
        interval.type = V4L2_FRMIVAL_TYPE_DISCRETE;
        interval.discrete = {1, kFrameRate_fps};
        return 0;
      }
      case VIDIOC_G_FMT:
      case VIDIOC_S_FMT:
      case VIDIOC_TRY_FMT: {
        auto& format = *static_cast<v4l2_format*>(arg);
        if (format.type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
        describeFormat(format);
        return 0;
      }
      case VIDIOC_G_PARM:
      case VIDIOC_S_PARM: {
        auto& parameters = *static_cast<v4l2_streamparm*>(arg);
        if (parameters.type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
        parameters.parm = {};
        parameters.parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        parameters.parm.capture.timeperframe = {1, kFrameRate_fps};
        parameters.parm.capture.readbuffers = 2;
        return 0;
      }
      case VIDIOC_ENUMINPUT: {
        auto& input = *static_cast<v4l2_input*>(arg);
        if (input.index != 0) return EINVAL;
        input = {};
        std::strcpy(reinterpret_cast<char*>(input.name), "Camera 1");
        input.type = V4L2_INPUT_TYPE_CAMERA;
        return 0;
      }
      case VIDIOC_G_INPUT:
        *static_cast<int*>(arg) = 0;
        return 0;
      case VIDIOC_S_INPUT:
        return *static_cast<int*>(arg) == 0 ? 0 : EINVAL;
      case VIDIOC_QUERYCTRL:
      case VIDIOC_QUERY_EXT_CTRL:
        return EINVAL;  // no controls
      default:
        return ENOTTY;  // streaming I/O, standards, cropping, events
    }
  }

  void answer(UMockdevIoctlClient* client) {
    test::answerIoctl(client, [this](gulong request, UMockdevIoctlData* argument) {
      return m_gone ? ENODEV : handle(request, argument->data);
    });
  }

  // One whole frame per read, at the camera's pace.
  void deliverFrame(UMockdevIoctlClient* client) {
    if (m_gone) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return;
    }
    const auto period = std::chrono::microseconds(1'000'000 / kFrameRate_fps);
    const auto now = std::chrono::steady_clock::now();
    m_nextFrame = std::max(m_nextFrame, now);
    std::this_thread::sleep_until(m_nextFrame);
    m_nextFrame += period;
    UMockdevIoctlData* buffer = umockdev_ioctl_client_get_arg(client);
    const int size = std::min(buffer->data_len, kWidth * kHeight * 2);
    quint8* out = buffer->data;
    for (int at = 0; at + 4 <= size; at += 4) {
      const int x = (at % (kWidth * 2)) / 2;  // of the pair's first pixel
      const Stripe& stripe = kStripes[std::size_t(x * int(kStripes.size()) / kWidth)];
      out[at] = stripe.y;
      out[at + 1] = stripe.u;
      out[at + 2] = stripe.y;
      out[at + 3] = stripe.v;
    }
    ++m_framesRead;
    umockdev_ioctl_client_complete(client, size, 0);
  }

  std::atomic<bool> m_gone{false};
  std::atomic<int> m_framesRead{0};
  std::chrono::steady_clock::time_point m_nextFrame;  // umockdev's thread only
};

// A webcam in a umockdev testbed, and the app over it with the real capture
// service.
class RealCameraUdevStack : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload == nullptr || std::strstr(preload, "libumockdev-preload") == nullptr) {
      GTEST_SKIP() << "needs umockdev's preload: CTest runs it under umockdev-wrapper "
                      "(orvex_real_camera_udev_stack, orvex_real_camera_v4l2_stack)";
    }
    m_bed = umockdev_testbed_new();
    ASSERT_TRUE(umockdev_in_mock_environment());
    GError* error = nullptr;
    ASSERT_TRUE(umockdev_testbed_add_from_string(m_bed, testbed().constData(), &error))
        << (error ? error->message : "");
  }

  // Starts the app; a virtual camera plays the webcam's node when asked to.
  void startApp(bool virtualCamera) {
    m_folders.emplace(m_dir);
    m_window = std::make_unique<AppWindow>();
    m_window->show();
    m_fixture = m_dir.filePath(QStringLiteral("cameras.json"));
    ASSERT_TRUE(writeCameras(m_fixture, virtualCamera));
    m_sdk = std::make_unique<test::SimulatedSdk>();
    const auto failed = m_sdk->start(
        m_fixture,
        [this](std::unique_ptr<CaptureService>) -> std::unique_ptr<CaptureService> {
          qputenv("ORVEX_SIMULATION", m_fixture.toUtf8());  // for the virtual cameras only
          return std::make_unique<GstreamerCaptureService>();
        },
        test::SimulatedSdk::UsbDevices::fromSystem);
    ASSERT_FALSE(failed.has_value()) << failed->toStdString();
  }

  // The app goes first (it may still call the emulated driver while it
  // closes), then the driver and the testbed.
  void TearDown() override {
    m_sdk.reset();
    m_window.reset();
    if (m_driver != nullptr) {
      umockdev_testbed_detach_ioctl(m_bed, "/dev/video0", nullptr);
      g_object_unref(m_driver);
    }
    if (m_bed != nullptr) g_object_unref(m_bed);
  }

  // Answers the webcam's node as the emulated UVC driver (m_webcam).
  void attachDriver() {
    m_driver = umockdev_ioctl_base_new();
    g_signal_connect(m_driver, "handle-ioctl", G_CALLBACK(&EmulatedUvcWebcam::onIoctl), &m_webcam);
    g_signal_connect(m_driver, "handle-read", G_CALLBACK(&EmulatedUvcWebcam::onRead), &m_webcam);
    GError* error = nullptr;
    ASSERT_TRUE(umockdev_testbed_attach_ioctl(m_bed, "/dev/video0", m_driver, &error))
        << (error ? error->message : "");
    // poll() waits on the node's socket, whose far end the testbed holds,
    // while read() goes to the driver: one byte there keeps the node
    // readable, and the driver paces the frames.
    const int node = umockdev_testbed_get_dev_fd(m_bed, "/dev/video0");
    ASSERT_GE(node, 0);
    ASSERT_EQ(::write(node, "!", 1), 1);
  }

  // Pulls the webcam out: udev reports the removal.
  void removeWebcam() {
    const QByteArray sysPath = QByteArray("/sys") + kUsbDevice;
    umockdev_testbed_uevent(m_bed, sysPath.constData(), "remove");
    umockdev_testbed_remove_device(m_bed, sysPath.constData());
  }

  UMockdevTestbed* m_bed = nullptr;
  UMockdevIoctlBase* m_driver = nullptr;
  EmulatedUvcWebcam m_webcam;  // outlives the app, which reads it until it is closed
  QTemporaryDir m_dir;
  std::optional<test::ScopedUserFolders> m_folders;
  test::TraceRecorder m_trace;
  std::unique_ptr<AppWindow> m_window;
  QString m_fixture;
  std::unique_ptr<test::SimulatedSdk> m_sdk;
};

TEST_F(RealCameraUdevStack, AUdevWebcamStreamsThroughTheVirtualCameraOfItsNode) {
  ASSERT_NO_FATAL_FAILURE(startApp(true));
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
  EXPECT_FALSE(m_trace.lines().filter(QStringLiteral("Matched camera by USB device: ")).isEmpty());

  // Pulled out: udev reports the removal and the node's camera goes with it.
  ASSERT_TRUE(writeCameras(m_fixture, false));
  removeWebcam();
  EXPECT_TRUE(QTest::qWaitFor([] { return !connected(); }, 30000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !manager.selectedDevice().has_value(); }, 30000));
}

TEST_F(RealCameraUdevStack, AUvcWebcamStreamsThroughGStreamersOwnV4l2Source) {
  ASSERT_NO_FATAL_FAILURE(attachDriver());
  ASSERT_NO_FATAL_FAILURE(startApp(false));  // no virtual camera

  DevicesManager& manager = devicesManager();
  ASSERT_TRUE(QTest::qWaitFor(connected, 30000)) << "the webcam did not stream:\n"
                                                 << m_trace.lines().join(u'\n').toStdString();
  ASSERT_TRUE(manager.selectedDevice().has_value());
  const QString deviceId = manager.selectedDevice()->deviceId;
  EXPECT_EQ(deviceId, QStringLiteral("14865-3630-USB_VID_3A11&PID_0E2E_STACK01"));
  const QList<CameraDescription> cameras =
      orvexSDK().cameraManager().captureService()->availableCameras();
  ASSERT_EQ(cameras.size(), 1);
  EXPECT_EQ(cameras.first().name, QString::fromLatin1(kCameraName));
  EXPECT_EQ(cameras.first().deviceId, QStringLiteral("/dev/video0"));
  EXPECT_EQ(cameras.first().usb.key(), QStringLiteral("3a11:0e2e:STACK01"));
  EXPECT_FALSE(m_trace.lines().filter(QStringLiteral("Matched camera by USB device: ")).isEmpty());
  EXPECT_FALSE(m_trace.lines().filter(QStringLiteral("640x480 YUY2")).isEmpty());

  // The stream runs, and a photo keeps the camera's colours: studio range
  // expanded once, by the colorimetry the driver reports.
  QSignalSpy frames(orvexSDK().cameraManager().captureService(),
                    &CaptureService::previewFrameChanged);
  ASSERT_TRUE(QTest::qWaitFor([&] { return frames.count() >= 5; }, 10000));
  const QString photo = manager.savePath() + QStringLiteral("Photo_20260101-120000.png");
  ASSERT_TRUE(test::run(manager.findController(deviceId)->takePicture(photo)));
  const QImage picture(photo);
  ASSERT_FALSE(picture.isNull());
  for (std::size_t i = 0; i < EmulatedUvcWebcam::kStripes.size(); ++i) {
    const QPoint middle(
        int((2 * i + 1) * picture.width() / (2 * EmulatedUvcWebcam::kStripes.size())),
        picture.height() / 2);
    const QRgb seen = picture.pixel(middle);
    const QRgb sent = EmulatedUvcWebcam::kStripes[i].rgb;
    SCOPED_TRACE(testing::Message() << "stripe " << i << " seen " << std::hex << seen);
    EXPECT_LE(std::abs(qRed(seen) - qRed(sent)), 3);
    EXPECT_LE(std::abs(qGreen(seen) - qGreen(sent)), 3);
    EXPECT_LE(std::abs(qBlue(seen) - qBlue(sent)), 3);
  }
  EXPECT_GE(m_webcam.framesRead(), 5);

  // Pulled out: the driver fails every read, which ends the stream with the
  // source's own error (read I/O names the node); udev then reports the removal.
  m_webcam.unplug();
  ASSERT_TRUE(QTest::qWaitFor([] { return !connected(); }, 30000));
  const QString failure =
      orvexSDK().cameraManager().deviceStatus().errorMessage.value_or(QString());
  EXPECT_TRUE(failure.contains(QStringLiteral("from device '/dev/video0'")))
      << failure.toStdString();
  removeWebcam();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !manager.selectedDevice().has_value(); }, 30000));
}

}  // namespace
}  // namespace orvex
#endif
