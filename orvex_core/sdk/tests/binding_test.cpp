// Binding a USB device to a capture camera, against the simulated cameras.
#include <gtest/gtest.h>

#include <string_view>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include "capture/simulated_capture_service.h"
#include "sdk/uvc_camera_manager.h"
#include "sdk_test_support.h"

namespace orvex {

// Friend of the manager: reaches the private matching step.
class UvcCameraManagerTest : public test::SdkFixture {
 protected:
  void SetUp() override {
    SdkFixture::SetUp();
    // Each test writes its camera list to sim.json in the fixture's directory.
    m_fixture = path(QStringLiteral("sim.json"));
  }
  void TearDown() override {
    // The manager goes first, since it holds a raw pointer to the service and is connected to it.
    m_manager.reset();
    m_service.reset();
    SdkFixture::TearDown();
  }

  void start(const QJsonArray& cameras) {
    // Writes the list, then builds a new simulated service wrapped in the recording service, and a
    // manager over it, so counters and state start fresh on each call.
    writeFixture(cameras);
    m_service = std::make_unique<test::RecordingCaptureService>(
        std::make_unique<SimulatedCaptureService>(m_fixture));
    m_manager = std::make_unique<UvcCameraManager>(m_service.get());
  }
  static QJsonObject camera(const QString& name, int w = 640, int h = 480,
                            const QString& lens = QStringLiteral("external")) {
    // One simulated camera entry. Fault keys such as fail_create are added by the tests that need
    // them.
    return {{QStringLiteral("name"), name},
            {QStringLiteral("width"), w},
            {QStringLiteral("height"), h},
            {QStringLiteral("lens"), lens}};
  }
  static UsbDevice device(const QString& id, std::optional<QString> name,
                          std::optional<QString> serial = {}) {
    // A camera device with no vendor or product id, so only the rules based on names, serials and
    // the device id string can pick a camera.
    UsbDevice d;
    d.deviceId = id;
    d.productName = std::move(name);
    d.serialNumber = std::move(serial);
    d.deviceType = UsbDeviceType::camera;
    return d;
  }
  std::optional<QString> open(const UsbDevice& d) {
    // Runs the opening to completion. A value is the camera id as text; nullopt means the opening
    // failed.
    return test::wait(m_manager->convertToUvcCamera(d));
  }
  QString cacheContent() const {
    QFile file(UvcCameraManager::_cameraIdCacheFile());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll())
                                          : QStringLiteral("<none>");
  }
  static void writeCache(const QByteArray& content) {
    QFile file(UvcCameraManager::_cameraIdCacheFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
  }
  static std::optional<CameraDescription> match(const UvcCameraManager& manager,
                                                const QList<CameraDescription>& cameras,
                                                const UsbDevice& d) {
    return manager._findMatchingCamera(cameras, d);
  }

  QString m_fixture;
  std::unique_ptr<test::RecordingCaptureService> m_service;
  std::unique_ptr<UvcCameraManager> m_manager;
};

namespace {

CameraDescription cam(const char* name, LensDirection lens = LensDirection::external) {
  // No USB identity, so the USB device rule never applies to these cameras.
  return CameraDescription{QString::fromUtf8(name), lens, 0, {}, {}, {}};
}

// A camera of the USB device vendor:product with that serial number and port.
CameraDescription camOf(const char* name, int vendor, int product, const char* serial,
                        const char* port) {
  CameraDescription camera = cam(name);
  camera.usb = UsbIdentity{vendor, product, QString::fromUtf8(serial), QString::fromUtf8(port)};
  return camera;
}

UsbDevice usbDevice(int vendor, int product, const char* token, const char* name) {
  UsbDevice d;
  // The device id starts with the decimal vendor and product: 0x2B8D and 0x0A11 give
  // "11149-2577-X".
  d.deviceId = QStringLiteral("%1-%2-X").arg(vendor).arg(product);
  d.vendorId = vendor;
  d.productId = product;
  d.serialNumber = QString::fromUtf8(token);
  d.productName = QString::fromUtf8(name);
  d.deviceType = UsbDeviceType::camera;
  return d;
}

TEST_F(UvcCameraManagerTest, FindMatchingCameraAppliesRulesInOrder) {
  // Each case lists the cameras, the device, the expected name and the trace prefix. The trace
  // must then hold exactly one line: that prefix plus the chosen name.
  start({});
  using L = LensDirection;
  struct Case {
    QList<CameraDescription> cameras;
    UsbDevice device;
    const char* expected;  // null: no match
    const char* line;
  };
  // In these cases, 1133 and 2085 are 0x046D and 0x0825 in hex, which links the device id to the
  // vid_046d&pid_0825 name. A serial matches a name regardless of letter case. A name of two
  // spaces becomes empty and so lies within every name. The last list yields nothing, although all
  // three cameras are external.
  const Case cases[] = {
      // Two cameras of one model: the USB device's own camera, by its serial
      // number or (without one) its port, before any name rule.
      {{camOf("Twin", 0x2B8D, 0x0A11, "TWIN1", "1-1"),
        camOf("Twin", 0x2B8D, 0x0A11, "TWIN2", "1-2")},
       usbDevice(0x2B8D, 0x0A11, "TWIN2", "Twin"),
       "Twin",
       "Matched camera by USB device: "},
      {{camOf("Twin", 0x2B8D, 0x0A11, "", "1-1"), camOf("Twin", 0x2B8D, 0x0A11, "", "1-2")},
       usbDevice(0x2B8D, 0x0A11, "1-2", "Twin"),
       "Twin",
       "Matched camera by USB device: "},
      // Another product with that serial: the name rules decide.
      {{camOf("Twin", 0x2B8D, 0x0A12, "TWIN2", "1-1")},
       usbDevice(0x2B8D, 0x0A11, "TWIN2", "Twin"),
       "Twin",
       "Matched camera by name: "},
      {{cam("Integrated Webcam 5&2F3A"), cam("USB Cam 5&2f3a1b")},
       device("1133-2085-X", QStringLiteral("Nothing alike"), QStringLiteral("5&2F3A")),
       "USB Cam 5&2f3a1b",
       "Matched camera by port-path (serialNumber): "},
      {{cam("Other"), cam("cam (vid_046d&pid_0825)")},
       device("1133-2085-USB_VID_046D", {}),
       "cam (vid_046d&pid_0825)",
       "Matched camera by VID/PID: "},
      // Not decimal: rule 2 is skipped and the name decides.
      {{cam("VID_046D&PID_0825"), cam("HD Webcam")},
       device("abc-2085", QStringLiteral("HD Webcam")),
       "HD Webcam",
       "Matched camera by name: "},
      // One part, no serial: matched by name, either way round.
      {{cam("Front", L::front), cam("hd webcam c270")},
       device("abc", QStringLiteral(" HD Webcam C270 USB ")),
       "hd webcam c270",
       "Matched camera by name: "},
      // An empty name is contained in every name: the first candidate.
      {{cam("A", L::front), cam("B")},
       device("x", QStringLiteral("  ")),
       "A",
       "Matched camera by name: "},
      {{cam("A", L::front), cam("B", L::external)},
       device("x", QStringLiteral("Q")),
       "B",
       "Selected first external camera: "},
      {{cam("A", L::front)},
       device("x", QStringLiteral("Q")),
       "A",
       "Only one camera available, using it: "},
      {{cam("A", L::front), cam("B", L::back)},
       device("x", QStringLiteral("Q")),
       "B",
       "Selected first non-front camera: "},
      {{cam("A", L::front), cam("B", L::front)},
       device("x", QStringLiteral("Q")),
       "A",
       "Using first available camera: "},
      {{cam("FaceTime HD Camera"), cam("Internal IR"), cam("MacBook cam")},
       device("x", {}),
       nullptr,
       nullptr},
  };
  for (const Case& c : cases) {
    // Cleared per case, so the single-line check sees only this match's trace.
    m_trace.clear();
    const auto found = match(*m_manager, c.cameras, c.device);
    // A null expectation only checks that nothing was found; its trace is not compared.
    if (!c.expected) {
      EXPECT_FALSE(found.has_value());
      continue;
    }
    ASSERT_TRUE(found.has_value()) << c.expected;
    EXPECT_EQ(found->name, QString::fromUtf8(c.expected));
    EXPECT_EQ(m_trace.lines(), QStringList{QString::fromUtf8(c.line) + found->name});
    // When both the camera and the device carry USB ids, usb.matches must be true exactly when the
    // USB rule was reported. So the other-product case must report a mismatch.
    if (found->usb.isValid() && c.device.vendorId && c.device.productId && c.device.serialNumber) {
      EXPECT_EQ(found->usb.matches(*c.device.vendorId, *c.device.productId, *c.device.serialNumber),
                std::string_view(c.line) == "Matched camera by USB device: ")
          << found->usb.key().toStdString();
    }
  }
}

TEST_F(UvcCameraManagerTest, InitialisedSizeSetsNativeSizeAndResolution) {
  struct Case {
    int w;
    int h;
    CameraResolution expected;
  };
  // The native size decides the resolution: 1920x1080 gives ultraHD, 1280x960 gives medium and
  // 720x720 gives square1080. Each case starts from low so the change shows. Closing the device
  // then clears the id, the map and the cache file.
  const Case cases[] = {{1920, 1080, CameraResolution::ultraHD},
                        {1280, 960, CameraResolution::medium},
                        {720, 720, CameraResolution::square1080}};
  for (const Case& c : cases) {
    // start replaces the service and manager per case, so each case opens a fresh camera.
    start({camera(QStringLiteral("Sim Cam"), c.w, c.h)});
    m_manager->setCurrentCameraResolution(CameraResolution::low);
    const auto id = open(device(QStringLiteral("1-2-X"), QStringLiteral("Sim Cam")));
    ASSERT_TRUE(id.has_value()) << m_trace.lines().join(u'\n').toStdString();
    EXPECT_EQ(m_manager->nativeWidth(), c.w);
    EXPECT_EQ(m_manager->nativeHeight(), c.h);
    EXPECT_EQ(m_manager->currentCameraResolution(), c.expected);
    EXPECT_EQ(m_manager->deviceStatus().status, DeviceStatus::connected);
    EXPECT_EQ(m_manager->deviceStatus().productName, QStringLiteral("Sim Cam"));
    EXPECT_EQ(m_manager->cameraId(), id->toInt());
    EXPECT_EQ(m_manager->usbToCameraId().value(QStringLiteral("1-2-X")), *id);
    EXPECT_EQ(cacheContent(), *id);
    EXPECT_TRUE(
        m_trace.has(QStringLiteral("[nativeResolution] EVENT FIRED: %1x%2").arg(c.w).arg(c.h)));
    EXPECT_TRUE(
        m_trace.has(QStringLiteral("Mapped USB device 1-2-X to camera Sim Cam (ID: %1)").arg(*id)));
    EXPECT_TRUE(test::wait(m_manager->closeUsbDevice(QStringLiteral("1-2-X"))));
    // The last id removed: no empty file is left behind.
    EXPECT_FALSE(QFileInfo::exists(UvcCameraManager::_cameraIdCacheFile()));
    EXPECT_TRUE(m_manager->usbToCameraId().isEmpty());
    EXPECT_EQ(m_manager->cameraId(), -1);
    EXPECT_EQ(m_manager->deviceStatus().status, DeviceStatus::disconnected);
  }
}

TEST_F(UvcCameraManagerTest, MissingSizeEventFallsBackTo640x480AndStillConnects) {
  start({camera(QStringLiteral("Sim Cam"), 1920, 1080)});
  // With the size event held back, the opening waits, times out and uses 640x480 with the medium
  // resolution, yet still reports connected.
  m_service->holdInitializedEvents = true;
  ASSERT_TRUE(open(device(QStringLiteral("1-2"), QStringLiteral("Sim Cam"))).has_value());
  EXPECT_EQ(m_manager->nativeWidth(), 640);
  EXPECT_EQ(m_manager->nativeHeight(), 480);
  EXPECT_EQ(m_manager->currentCameraResolution(), CameraResolution::medium);
  EXPECT_EQ(m_manager->deviceStatus().status, DeviceStatus::connected);
  EXPECT_TRUE(
      m_trace.has(QStringLiteral("[nativeResolution] timeout waiting for event, using preset")));
}

TEST_F(UvcCameraManagerTest, AlreadyExistsDisposesZeroToNineAndRetriesOnce) {
  QJsonObject once = camera(QStringLiteral("Sim Cam"));
  // fail_create set to 1 makes only the first creation fail. One disposal of ids 0..9 and one
  // retry are then enough: two creations in all.
  once.insert(QStringLiteral("fail_create"), 1);
  start({once});
  const auto id = open(device(QStringLiteral("1-2"), QStringLiteral("Sim Cam")));
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(m_service->createCalls, 2);
  // The opening's sweep of 1..20, then 0..9 before the retry.
  QList<int> expected;
  for (int i = 1; i <= 20; ++i) expected << i;
  for (int i = 0; i <= 9; ++i) expected << i;
  EXPECT_EQ(m_service->disposeCalls, expected);
  EXPECT_TRUE(m_trace.has(QStringLiteral("Attempting to dispose all cameras and retry...")));
  EXPECT_TRUE(m_trace.has(QStringLiteral("Retry createCameraWithSettings succeeded: ") + *id));
}

TEST_F(UvcCameraManagerTest, FailuresLeaveDisconnectedWithErrorAfterOneCallerRetry) {
  struct Case {
    const char* fault;
    int creates;  // createCamera calls over the opening and its one retry
    const char* errorLine;
  };
  // With creation always failing, each attempt makes two creations (first and retry), and the
  // caller's retry doubles that to four. A failing initialisation stops after one creation per
  // attempt, giving two.
  const Case cases[] = {{"fail_create", 4, "Retry also failed: "},
                        {"fail_initialize", 2, "Error during camera initialization: "}};
  for (const Case& c : cases) {
    QJsonObject faulty = camera(QStringLiteral("Sim Cam"));
    faulty.insert(QString::fromUtf8(c.fault), true);
    start({faulty});
    m_trace.clear();
    EXPECT_FALSE(open(device(QStringLiteral("1-2"), QStringLiteral("Sim Cam"))).has_value());
    EXPECT_EQ(m_service->createCalls, c.creates) << c.fault;
    const DeviceStatusInfo status = m_manager->deviceStatus();
    EXPECT_EQ(status.status, DeviceStatus::disconnected) << c.fault;
    ASSERT_TRUE(status.errorMessage.has_value()) << c.fault;
    EXPECT_FALSE(status.errorMessage->isEmpty());
    EXPECT_EQ(m_manager->cameraId(), -1);
    EXPECT_TRUE(m_trace.has(QStringLiteral("Init failed, retrying once..."))) << c.fault;
    const QStringList errors = m_trace.lines().filter(QString::fromUtf8(c.errorLine));
    // One error line per attempt; the last one carries the message left in the status.
    EXPECT_EQ(errors.size(), 2) << c.fault;
    EXPECT_TRUE(errors.last().endsWith(*status.errorMessage)) << c.fault;
    // Disposed failed cameras leave no id behind.
    EXPECT_FALSE(QFileInfo::exists(UvcCameraManager::_cameraIdCacheFile())) << c.fault;
  }
}

TEST_F(UvcCameraManagerTest, NoCameraOrOnlyBuiltInCamerasGiveDisconnected) {
  // Neither an empty list nor a lone built-in camera leads to a creation. Only the empty list is
  // queried a second time, so the retry line appears just in that case.
  for (const QJsonArray& cameras :
       {QJsonArray{}, QJsonArray{camera(QStringLiteral("Integrated Camera"))}}) {
    start(cameras);
    m_trace.clear();
    EXPECT_FALSE(open(device(QStringLiteral("1-2"), QStringLiteral("Cam"))).has_value());
    EXPECT_EQ(m_manager->deviceStatus().status, DeviceStatus::disconnected);
    EXPECT_TRUE(m_trace.has(QStringLiteral("No suitable camera found")));
    EXPECT_EQ(m_service->createCalls, 0);
    // An empty list is asked for once more, after a wait.
    EXPECT_EQ(m_trace.has(QStringLiteral("Windows: Retry found 0 cameras")), cameras.isEmpty());
  }
}

TEST_F(UvcCameraManagerTest, PersistedIdsAreDisposedAndTheFileDeleted) {
  struct Case {
    QByteArray content;
    QList<int> disposed;  // before the sweep of 1..20
  };
  // "3,,4" gives 3 and 4, with the empty item dropped. "a" gives nothing, and "7,7,x," gives 7
  // once, so duplicates and non-numbers are skipped.
  const Case cases[] = {{"3,,4", {3, 4}}, {"a", {}}, {"7,7,x,", {7}}};
  for (const Case& c : cases) {
    start({});  // no camera: the opening ends after its clean-up
    writeCache(c.content);
    EXPECT_EQ(UvcCameraManager::persistedCameraIds().size(), c.disposed.size());
    open(device(QStringLiteral("1-2"), QStringLiteral("Cam")));
    // Persisted ids are disposed first, in file order, and the fixed sweep of 1..20 follows.
    EXPECT_EQ(m_service->disposeCalls.mid(0, c.disposed.size()), c.disposed) << c.content.data();
    EXPECT_EQ(m_service->disposeCalls.size(), c.disposed.size() + 20);
    EXPECT_FALSE(QFileInfo::exists(UvcCameraManager::_cameraIdCacheFile())) << c.content.data();
  }
}

TEST_F(UvcCameraManagerTest, CacheFileIsPerUserAndNeverWrittenThroughALink) {
  // The cache lives in the runtime directory. A link placed there to another file holding 99 must
  // neither be read (99 is never disposed) nor written through. Afterwards the cache is a plain
  // file with the new id, and the other file still holds 99.
  start({camera(QStringLiteral("Sim Cam"))});
  const QString cache = UvcCameraManager::_cameraIdCacheFile();
  EXPECT_EQ(cache, m_runtimeDir + QStringLiteral("/orvex_ids.txt"));
  const QString victim = path(QStringLiteral("victim.txt"));
  {
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("99");
  }
  ASSERT_TRUE(QFile::link(victim, cache));
  const auto id = open(device(QStringLiteral("1-2"), QStringLiteral("Sim Cam")));
  ASSERT_TRUE(id.has_value());
  EXPECT_FALSE(m_service->disposeCalls.contains(99)) << "read through the link";
  EXPECT_FALSE(QFileInfo(cache).isSymLink());
  EXPECT_EQ(cacheContent(), *id);
  QFile file(victim);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("99"));
}

}  // namespace
}  // namespace orvex
