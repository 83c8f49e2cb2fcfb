// The V4L2 backend against a UVC webcam's controls emulated with umockdev's
// ioctl emulation. Needs umockdev's preload (CTest runs these under
// umockdev-wrapper); skips where it is not active.
//
// The emulation answers ioctls only: it cannot raise POLLPRI on the node, so
// control events are checked as far as their subscription.

// glib's headers first: they use "signals", which Qt's define as a keyword.
#ifdef ORVEX_HAVE_UMOCKDEV
#include <linux/videodev2.h>
#include <umockdev.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#endif

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "controls/camera_controls.h"
#include "controls/v4l2_control_device.h"
#ifdef ORVEX_HAVE_UMOCKDEV
#include "test_support/emulated_ioctl.h"
#endif
#include "test_helpers.h"
#include "test_support/trace_recorder.h"

namespace orvex {
namespace {

#ifdef ORVEX_HAVE_UMOCKDEV

using test::waitFor;

// The umockdev testbed describes three devices: a USB device with vendor, product and serial, its
// interface bound to uvcvideo, and the video4linux node /dev/video0 beneath it. P, N, E and A
// lines give the sysfs path, the device node, a udev property and a sysfs attribute.
constexpr const char* kTestbed = R"(P: /devices/pci0000:00/0000:00:14.0/usb1/1-1
N: bus/usb/001/002
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
A: idVendor=046d
A: idProduct=0825
A: serial=ABC123

P: /devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0
E: DEVTYPE=usb_interface
E: SUBSYSTEM=usb
E: DRIVER=uvcvideo
A: bInterfaceClass=0e

P: /devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/video4linux/video0
N: video0
E: DEVNAME=/dev/video0
E: SUBSYSTEM=video4linux
A: name=Test Webcam
)";

// One control of the emulated webcam.
struct EmulatedControl {
  quint32 id;
  const char* name;
  quint32 type;
  // value is the current value, returned by VIDIOC_G_EXT_CTRLS and changed by VIDIOC_S_EXT_CTRLS.
  // It can differ from defaultValue, as brightness (10) does.
  qint64 minimum, maximum, step, defaultValue, value;
  quint32 flags = 0;
  // Each pair carries its own index, so a menu can skip indices. auto_exposure lists only 1 and 3,
  // and queries for 0 or 2 fail.
  std::vector<std::pair<quint32, const char*>> menu = {};  // index → name; holes left out
};

// A UVC webcam's controls as its driver reports them: the user class first,
// then the camera class; an auto mode flips its twin's inactive flag.
// Thread: the handler runs on umockdev's thread, the test reads under the
// mutex.
class EmulatedWebcam {
 public:
  // The two class entries have no range and are flagged read-only and write-only. Enumeration
  // returns controls by ascending id, not by their order in this vector.
  EmulatedWebcam() {
    m_controls = {
        {V4L2_CID_USER_CLASS, "User Controls", V4L2_CTRL_TYPE_CTRL_CLASS, 0, 0, 0, 0, 0,
         V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY},
        {V4L2_CID_BRIGHTNESS, "Brightness", V4L2_CTRL_TYPE_INTEGER, -64, 64, 1, 0, 10},
        {V4L2_CID_CONTRAST, "Contrast", V4L2_CTRL_TYPE_INTEGER, 0, 95, 1, 32, 32},
        {V4L2_CID_AUTO_WHITE_BALANCE, "White Balance, Automatic", V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1,
         1, 1, V4L2_CTRL_FLAG_UPDATE},
        {V4L2_CID_POWER_LINE_FREQUENCY,
         "Power Line Frequency",
         V4L2_CTRL_TYPE_MENU,
         0,
         2,
         1,
         1,
         2,
         0,
         {{0, "Disabled"}, {1, "50 Hz"}, {2, "60 Hz"}}},
        {V4L2_CID_WHITE_BALANCE_TEMPERATURE, "White Balance Temperature", V4L2_CTRL_TYPE_INTEGER,
         2800, 6500, 10, 4600, 4600, V4L2_CTRL_FLAG_INACTIVE},
        {V4L2_CID_CAMERA_CLASS, "Camera Controls", V4L2_CTRL_TYPE_CTRL_CLASS, 0, 0, 0, 0, 0,
         V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY},
        {V4L2_CID_EXPOSURE_AUTO,
         "Auto Exposure",
         V4L2_CTRL_TYPE_MENU,
         0,
         3,
         1,
         3,
         3,
         V4L2_CTRL_FLAG_UPDATE,
         {{1, "Manual Mode"}, {3, "Aperture Priority Mode"}}},
        {V4L2_CID_EXPOSURE_ABSOLUTE, "Exposure Time, Absolute", V4L2_CTRL_TYPE_INTEGER, 3, 2047, 1,
         250, 250, V4L2_CTRL_FLAG_INACTIVE},
        {V4L2_CID_PAN_RELATIVE, "Pan, Relative", V4L2_CTRL_TYPE_INTEGER, -4480, 4480, 80, 0, 0,
         V4L2_CTRL_FLAG_WRITE_ONLY},
        {V4L2_CID_PRIVACY, "Privacy", V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1, 0, 1,
         V4L2_CTRL_FLAG_READ_ONLY},
    };
  }

  // The errno the next write of `id` fails with (0: none); ENODEV for every
  // call once the camera is unplugged.
  void failNextWrite(quint32 id, int error) {
    // It applies to a single write of that id. The first matching write returns the errno and
    // clears it.
    std::lock_guard lock(m_mutex);
    m_failNext = {id, error};
  }
  // From here on every ioctl fails with ENODEV and is counted, so the test can see whether
  // anything still touches the node.
  void unplug() {
    std::lock_guard lock(m_mutex);
    m_gone = true;
  }
  int callsAfterUnplug() {
    std::lock_guard lock(m_mutex);
    return m_callsAfterUnplug;
  }
  QList<std::pair<quint32, qint64>> writes() {
    std::lock_guard lock(m_mutex);
    return m_writes;
  }
  int subscriptions() {
    std::lock_guard lock(m_mutex);
    return m_subscriptions;
  }

  // This is the "handle-ioctl" signal handler. self is the EmulatedWebcam passed to
  // g_signal_connect, and returning TRUE marks the request as answered.
  static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    static_cast<EmulatedWebcam*>(self)->handle(client);
    return TRUE;
  }

 private:
  void handle(UMockdevIoctlClient* client) {
    test::answerIoctl(
        client, [this](gulong request, UMockdevIoctlData* data) { return answer(request, data); });
  }

  // It returns 0 or an errno. The lock is held for the whole answer, so the test's getters never
  // see a write half applied.
  int answer(gulong request, UMockdevIoctlData* data) {
    std::lock_guard lock(m_mutex);
    if (m_gone) {
      ++m_callsAfterUnplug;
      return ENODEV;
    }
    if (request == VIDIOC_QUERY_EXT_CTRL) {
      // data->data is the request's structure. Fields written into it are what the caller receives
      // back.
      return query(*reinterpret_cast<v4l2_query_ext_ctrl*>(data->data));
    }
    if (request == VIDIOC_QUERYMENU) {
      return queryMenu(*reinterpret_cast<v4l2_querymenu*>(data->data));
    }
    if (request == VIDIOC_G_EXT_CTRLS || request == VIDIOC_S_EXT_CTRLS) {
      auto* controls = reinterpret_cast<v4l2_ext_controls*>(data->data);
      GError* error = nullptr;
      // The v4l2_ext_control array is a pointer inside the structure, in the caller's memory. It
      // is resolved for count elements at the controls field, and a failed resolve is answered
      // with EFAULT.
      UMockdevIoctlData* items =
          umockdev_ioctl_data_resolve(data, offsetof(v4l2_ext_controls, controls),
                                      controls->count * sizeof(v4l2_ext_control), &error);
      if (items == nullptr) {
        g_clear_error(&error);
        return EFAULT;
      }
      return extControls(request == VIDIOC_S_EXT_CTRLS,
                         reinterpret_cast<v4l2_ext_control*>(items->data), controls->count);
    }
    if (request == VIDIOC_SUBSCRIBE_EVENT) {
      const auto& subscription = *reinterpret_cast<v4l2_event_subscription*>(data->data);
      // Only control events for ids the webcam has are counted. Every subscription request still
      // succeeds.
      if (subscription.type == V4L2_EVENT_CTRL && find(subscription.id)) ++m_subscriptions;
      return 0;
    }
    // ENOTTY is the answer for any request the emulation does not handle.
    return ENOTTY;
  }

  EmulatedControl* find(quint32 id) {
    for (EmulatedControl& control : m_controls) {
      if (control.id == id) return &control;
    }
    return nullptr;
  }

  int query(v4l2_query_ext_ctrl& query) {
    // With V4L2_CTRL_FLAG_NEXT_CTRL the smallest id above the given one is chosen, so starting
    // from 0 walks the controls in ascending id order. EINVAL when none is left ends the walk.
    const quint32 wanted = query.id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
    const bool next = query.id & V4L2_CTRL_FLAG_NEXT_CTRL;
    const EmulatedControl* found = nullptr;
    for (const EmulatedControl& control : m_controls) {
      if (next ? control.id > wanted && (!found || control.id < found->id) : control.id == wanted) {
        found = &control;
      }
    }
    if (found == nullptr) return EINVAL;
    // The structure is cleared first, so fields left unset read as 0. Copying size - 1 bytes then
    // leaves the name terminated.
    query = {};
    query.id = found->id;
    query.type = found->type;
    std::strncpy(query.name, found->name, sizeof query.name - 1);
    query.minimum = found->minimum;
    query.maximum = found->maximum;
    query.step = static_cast<quint64>(found->step);
    query.default_value = found->defaultValue;
    query.flags = found->flags;
    // Each control is reported as a single 4-byte element.
    query.elem_size = 4;
    query.elems = 1;
    return 0;
  }

  int queryMenu(v4l2_querymenu& menu) {
    const EmulatedControl* control = find(menu.id);
    if (control == nullptr) return EINVAL;
    // A missing index fails the query, which is how the holes in auto_exposure's menu show to the
    // caller.
    for (const auto& [index, name] : control->menu) {
      if (index == menu.index) {
        std::strncpy(reinterpret_cast<char*>(menu.name), name, sizeof menu.name - 1);
        return 0;
      }
    }
    return EINVAL;
  }

  // A read of a write-only control fails with EACCES. A write is logged before the injected
  // failure and the read-only check, so failed writes still appear in writes(). Values are clamped
  // to the range but not put onto the step.
  int extControls(bool set, v4l2_ext_control* items, quint32 count) {
    for (quint32 i = 0; i < count; ++i) {
      EmulatedControl* control = find(items[i].id);
      if (control == nullptr) return EINVAL;
      if (!set) {
        if (control->flags & V4L2_CTRL_FLAG_WRITE_ONLY) return EACCES;
        items[i].value = static_cast<qint32>(control->value);
        continue;
      }
      m_writes.append({control->id, qint64(items[i].value)});
      if (m_failNext.first == control->id && m_failNext.second != 0) {
        // std::exchange clears the injected failure, so the following write of the same id
        // succeeds.
        return std::exchange(m_failNext, {}).second;
      }
      if (control->flags & V4L2_CTRL_FLAG_READ_ONLY) return EACCES;
      control->value = std::clamp<qint64>(items[i].value, control->minimum, control->maximum);
      items[i].value = static_cast<qint32>(control->value);
      // What the driver does for the auto modes: their twins follow.
      if (control->id == V4L2_CID_AUTO_WHITE_BALANCE) {
        setInactive(V4L2_CID_WHITE_BALANCE_TEMPERATURE, control->value != 0);
      }
      if (control->id == V4L2_CID_EXPOSURE_AUTO) {
        // V4L2_EXPOSURE_MANUAL is the only mode here that leaves the exposure time active.
        // Aperture priority (3) makes it inactive.
        setInactive(V4L2_CID_EXPOSURE_ABSOLUTE, control->value != V4L2_EXPOSURE_MANUAL);
      }
    }
    return 0;
  }

  void setInactive(quint32 id, bool inactive) {
    EmulatedControl* control = find(id);
    // Both twins are in m_controls, so find returns a control for each id passed here.
    control->flags = inactive ? (control->flags | V4L2_CTRL_FLAG_INACTIVE)
                              : (control->flags & ~V4L2_CTRL_FLAG_INACTIVE);
  }

  std::mutex m_mutex;
  std::vector<EmulatedControl> m_controls;
  // The pair is an id and an errno. An errno of 0 means no failure is pending.
  std::pair<quint32, int> m_failNext{0, 0};
  bool m_gone = false;
  int m_callsAfterUnplug = 0;
  int m_subscriptions = 0;
  QList<std::pair<quint32, qint64>> m_writes;
};

class V4l2ControlsTest : public ::testing::Test {
 protected:
  // Without the preload library the ioctls would reach the real /dev/video0, so the test skips.
  void SetUp() override {
    const char* preload = std::getenv("LD_PRELOAD");
    if (!preload || !std::strstr(preload, "libumockdev-preload")) {
      GTEST_SKIP() << "umockdev's preload is not active; run under umockdev-wrapper";
    }
    m_testbed = umockdev_testbed_new();
    ASSERT_TRUE(umockdev_in_mock_environment());
    GError* error = nullptr;
    ASSERT_TRUE(umockdev_testbed_add_from_string(m_testbed, kTestbed, &error))
        << (error ? error->message : "");
    m_handler = umockdev_ioctl_base_new();
    // The handler is given the address of m_webcam, so the webcam must live as long as the handler
    // stays attached.
    g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(&EmulatedWebcam::onIoctl), &m_webcam);
    ASSERT_TRUE(umockdev_testbed_attach_ioctl(m_testbed, "/dev/video0", m_handler, &error))
        << (error ? error->message : "");
    // The controls are created only after the ioctl handler is attached, so their first reads of
    // the node are answered by the emulation.
    m_controls = std::make_unique<CameraControls>(createV4l2ControlDevice("/dev/video0"));
    ASSERT_TRUE(waitFor([&] { return m_controls->isLoaded(); }));
  }
  void TearDown() override {
    m_controls.reset();  // closes the node before the emulation goes
    if (m_testbed) {
      // The handler is detached before the testbed is released.
      umockdev_testbed_detach_ioctl(m_testbed, "/dev/video0", nullptr);
      g_object_unref(m_testbed);
    }
    if (m_handler) g_object_unref(m_handler);
  }

  // It assumes the control exists, which each caller's id does.
  [[nodiscard]] bool inactive(const char* id) const {
    return bool(m_controls->control(id)->flags & ControlFlag::inactive);
  }

  UMockdevTestbed* m_testbed = nullptr;
  UMockdevIoctlBase* m_handler = nullptr;
  EmulatedWebcam m_webcam;
  test::TraceRecorder m_traces;
  std::unique_ptr<CameraControls> m_controls;
};

TEST_F(V4l2ControlsTest, ListsTheWebcamsControlsWithValuesMenusFlagsAndGroups) {
  const QList<CameraControl>& controls = m_controls->controls();
  QStringList ids;
  for (const CameraControl& control : controls) ids << control.id;
  // Class entries are no controls.
  EXPECT_EQ(ids, (QStringList{"brightness", "contrast", "white_balance_automatic",
                              "power_line_frequency", "white_balance_temperature", "auto_exposure",
                              "exposure_time_absolute", "pan_relative", "privacy"}));

  const CameraControl brightness = *m_controls->control("brightness");
  EXPECT_EQ(brightness.name, "Brightness");
  EXPECT_EQ(brightness.type, ControlType::integer);
  EXPECT_EQ(brightness.minimum, -64);
  EXPECT_EQ(brightness.maximum, 64);
  EXPECT_EQ(brightness.defaultValue, 0);
  EXPECT_EQ(brightness.value, 10);  // the current value, not the default
  EXPECT_EQ(brightness.group, ControlGroup::image);

  const CameraControl exposure = *m_controls->control("auto_exposure");
  EXPECT_EQ(exposure.type, ControlType::menu);
  // The menu keeps the driver's own indices, holes included, instead of renumbering from 0.
  EXPECT_EQ(exposure.menuItems,
            (QList<ControlMenuItem>{{1, "Manual Mode"}, {3, "Aperture Priority Mode"}}));
  EXPECT_EQ(exposure.group, ControlGroup::exposure);
  // 2 is the emulated current value, not the default 1.
  EXPECT_EQ(m_controls->control("power_line_frequency")->value, 2);

  EXPECT_EQ(m_controls->control("white_balance_automatic")->type, ControlType::boolean);
  EXPECT_EQ(m_controls->control("white_balance_temperature")->step, 10);
  EXPECT_EQ(m_controls->control("white_balance_temperature")->group, ControlGroup::whiteBalance);
  EXPECT_TRUE(inactive("white_balance_temperature"));
  EXPECT_TRUE(inactive("exposure_time_absolute"));
  EXPECT_TRUE(m_controls->control("privacy")->flags & ControlFlag::readOnly);
  EXPECT_FALSE(m_controls->control("privacy")->isAdjustable());
  EXPECT_TRUE(m_controls->control("brightness")->isAdjustable());

  EXPECT_EQ(m_controls->control("pan_relative")->group, ControlGroup::zoomPanTilt);
  // The emulation counts every control-event subscription for a known id, class entries included.
  // Equality with the listed controls therefore means one subscription for each control and none
  // for the class entries.
  EXPECT_EQ(m_webcam.subscriptions(), ids.size());  // control events asked for every control
  // The write-only control is not read: the values came in one request, no failure.
  EXPECT_TRUE(m_traces.startingWith("Camera controls on /dev/video0: reading").isEmpty());
}

TEST_F(V4l2ControlsTest, AnAutoModeSwitchedOffMakesItsTwinActiveOnTheReRead) {
  QSignalSpy written(m_controls.get(), &CameraControls::valueWritten);
  m_controls->setValue("white_balance_automatic", 0);
  // The flag can change only through a re-read, because the emulation sets it in its own table and
  // raises no event.
  ASSERT_TRUE(waitFor([&] { return !inactive("white_balance_temperature"); }));
  m_controls->setValue("white_balance_temperature", 3333);  // onto the step of 10
  m_controls->setValue("auto_exposure", 1);
  ASSERT_TRUE(waitFor([&] { return written.size() == 3; }));
  ASSERT_TRUE(waitFor([&] { return !inactive("exposure_time_absolute"); }));
  // 3333 reaches the device as 3330. The emulation only clamps, so the step was applied on the
  // controls' side.
  EXPECT_EQ(m_controls->control("white_balance_temperature")->value, 3330);
  // The writes are listed in order, one each, so no extra or repeated writes were sent.
  EXPECT_EQ(m_webcam.writes(),
            (QList<std::pair<quint32, qint64>>{{V4L2_CID_AUTO_WHITE_BALANCE, 0},
                                               {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 3330},
                                               {V4L2_CID_EXPOSURE_AUTO, 1}}));
  m_controls->setValue("white_balance_automatic", 1);
  ASSERT_TRUE(waitFor([&] { return inactive("white_balance_temperature"); }));
}

struct FailedWrite {
  int error;
  // The kind that errorOccurred must report when the write fails with that errno.
  ControlErrorKind kind;
};

class V4l2ControlsFailureTest : public V4l2ControlsTest,
                                public ::testing::WithParamInterface<FailedWrite> {};

TEST_P(V4l2ControlsFailureTest, AFailedWriteIsReportedAndTracedAndTheNextOneWorks) {
  // The traces from loading in SetUp are dropped, so only this write's lines are counted.
  m_traces.clear();
  QSignalSpy errors(m_controls.get(), &CameraControls::errorOccurred);
  QSignalSpy written(m_controls.get(), &CameraControls::valueWritten);
  m_webcam.failNextWrite(V4L2_CID_BRIGHTNESS, GetParam().error);
  m_controls->setValue("brightness", 20);
  ASSERT_TRUE(waitFor([&] { return errors.size() == 1; }));
  const auto error = errors.first().first().value<ControlError>();
  EXPECT_EQ(error.kind, GetParam().kind);
  EXPECT_EQ(error.controlId, "brightness");
  EXPECT_TRUE(written.isEmpty());
  const QStringList lines =
      m_traces.startingWith("Camera controls on /dev/video0: writing brightness");
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines.first().contains(controlErrorKindName(GetParam().kind)))
      << lines.first().toStdString();
  // 10 is the emulated starting value. The failed write did not change it, and the value shown
  // returns to it.
  EXPECT_EQ(m_controls->control("brightness")->value, 10);  // re-read: unchanged
  // None of these errnos is taken as the camera being gone.
  EXPECT_FALSE(m_controls->isDeviceGone());

  // The injected failure was used up, so this write goes through and shows.
  m_controls->setValue("brightness", 21);
  ASSERT_TRUE(waitFor([&] { return written.size() == 1; }));
  EXPECT_EQ(m_controls->control("brightness")->value, 21);
}

INSTANTIATE_TEST_SUITE_P(Errors, V4l2ControlsFailureTest,
                         ::testing::Values(FailedWrite{EBUSY, ControlErrorKind::busy},
                                           FailedWrite{EIO, ControlErrorKind::ioFailure},
                                           FailedWrite{EINVAL, ControlErrorKind::invalidValue},
                                           FailedWrite{ERANGE, ControlErrorKind::outOfRange}),
                         [](const ::testing::TestParamInfo<FailedWrite>& p) {
                           // Each instance is named after its error kind.
                           return controlErrorKindName(p.param.kind).toStdString();
                         });

TEST_F(V4l2ControlsTest, ACameraUnpluggedMidDragReportsItOnceAndIsLeftAlone) {
  QSignalSpy errors(m_controls.get(), &CameraControls::errorOccurred);
  QSignalSpy written(m_controls.get(), &CameraControls::valueWritten);
  m_controls->setValue("brightness", 1);
  // The first write succeeds before the unplug, so the failure below is met during a drag that had
  // already worked.
  ASSERT_TRUE(waitFor([&] { return written.size() == 1; }));
  m_webcam.unplug();
  // Of these 38 requests, only the one that found the device gone reached the node. No further
  // calls were made, as the call count below shows.
  for (int value = 2; value < 40; ++value) m_controls->setValue("brightness", value);
  ASSERT_TRUE(waitFor([&] { return m_controls->isDeviceGone(); }));
  ASSERT_GE(errors.size(), 1);
  EXPECT_EQ(errors.first().first().value<ControlError>().kind, ControlErrorKind::deviceGone);
  const int calls = m_webcam.callsAfterUnplug();
  EXPECT_EQ(calls, 1);  // the write that found it gone; no re-read after

  // Later requests are answered without the device.
  m_controls->setValue("contrast", 5);
  m_controls->resetToDefaults();
  // The contrast request and the reset each add at least one deviceGone error, answered without
  // the node.
  ASSERT_TRUE(waitFor([&] { return errors.size() >= 3; }));
  for (const QList<QVariant>& signal : errors) {
    EXPECT_EQ(signal.first().value<ControlError>().kind, ControlErrorKind::deviceGone);
  }
  EXPECT_EQ(m_webcam.callsAfterUnplug(), calls);
  EXPECT_FALSE(m_controls->controls().isEmpty());  // the last values stay for the panel

  // A node that is not there at all: gone from the start.
  CameraControls absent(createV4l2ControlDevice("/dev/video7"));
  QSignalSpy absentErrors(&absent, &CameraControls::errorOccurred);
  ASSERT_TRUE(waitFor([&] { return absent.isLoaded(); }));
  EXPECT_TRUE(absent.controls().isEmpty());
  EXPECT_TRUE(absent.isDeviceGone());
  ASSERT_EQ(absentErrors.size(), 1);
  EXPECT_EQ(absentErrors.first().first().value<ControlError>().kind, ControlErrorKind::deviceGone);
}

#else

// A build without umockdev runs this test instead, so the suite shows a skip rather than nothing.
TEST(V4l2ControlsTest, NeedsUmockdev) {
  GTEST_SKIP() << "built without umockdev";
}

#endif

}  // namespace
}  // namespace orvex
