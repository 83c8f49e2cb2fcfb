// The GStreamer backend's parts that need no camera: reading a camera's USB
// device (instance IDs, sysfs), choosing a camera format from its caps,
// converting frames with their colorimetry, and the service's errors.
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "capture/gstreamer_capture_service.h"
#include "capture/usb_identity.h"
#include "gst/camera_pipeline.h"
#include "gst/device_watcher.h"
#include "gst/recorder.h"
#include "gst/source_format.h"
#include "test_support.h"
#include "test_support/full_disk.h"

namespace orvex {
namespace {

using test::run;

TEST(UsbIdentity, ReadsInstanceIdsAndDevicePaths) {
  struct Case {
    const char* text;
    int vendor;
    int product;
    const char* serial;
    const char* port;
  };
  const Case cases[] = {
      {R"(USB\VID_3A11&PID_0101\DEMO0001)", 0x3A11, 0x0101, "DEMO0001", ""},
      {R"(\\?\usb#vid_046d&pid_0825&mi_00#6&2b3c4d&0&0000#{e5323777-f976-4f5b-9b55-b94699c46e44})",
       0x046D, 0x0825, "", "6&2b3c4d&0&0000"},
      {R"(\\?\usb#vid_046d&pid_0825#A1B2C3#{65e8773d-8f56-11d0-a3b9-00a0c9223196})", 0x046D, 0x0825,
       "A1B2C3", ""},
      {"/dev/video0", -1, -1, "", ""},
      {"", -1, -1, "", ""},
      {R"(USB\VID_ZZZZ&PID_0101\X)", -1, -1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const UsbIdentity identity = UsbIdentity::fromInstanceId(QString::fromUtf8(c.text));
    EXPECT_EQ(identity.vendorId, c.vendor);
    EXPECT_EQ(identity.productId, c.product);
    EXPECT_EQ(identity.serial, QString::fromUtf8(c.serial));
    EXPECT_EQ(identity.portPath, QString::fromUtf8(c.port));
  }
}

TEST(UsbIdentity, MatchesADeviceByItsSerialOrElseItsPort) {
  const UsbIdentity withSerial{0x3A11, 0x0101, QStringLiteral("SN1"), QStringLiteral("1-2")};
  EXPECT_TRUE(withSerial.matches(0x3A11, 0x0101, QStringLiteral("sn1")));
  EXPECT_TRUE(withSerial.matches(0x3A11, 0x0101, QStringLiteral("1-2")));
  EXPECT_FALSE(withSerial.matches(0x3A11, 0x0101, QStringLiteral("SN2")));
  EXPECT_FALSE(withSerial.matches(0x3A11, 0x0102, QStringLiteral("SN1")));
  EXPECT_FALSE(withSerial.matches(0x3A11, 0x0101, QString()));
  // A composite device's camera token names its video interface.
  EXPECT_TRUE(withSerial.matches(0x3A11, 0x0101, QStringLiteral("SN1&0000")));
  EXPECT_TRUE(withSerial.matches(0x3A11, 0x0101, QStringLiteral("1-2&0002")));
  EXPECT_FALSE(withSerial.matches(0x3A11, 0x0101, QStringLiteral("SN2&0000")));
  EXPECT_FALSE(withSerial.matches(0x3A11, 0x0101, QStringLiteral("SN1&00")));
  EXPECT_FALSE(
      (UsbIdentity{0x3A11, 0x0101, {}, {}}.matches(0x3A11, 0x0101, QStringLiteral("&0000"))));
  EXPECT_FALSE(UsbIdentity{}.matches(-1, -1, QString()));
  EXPECT_EQ(withSerial.key(), QStringLiteral("3a11:0101:SN1"));
  EXPECT_EQ((UsbIdentity{0x3A11, 0x0101, {}, QStringLiteral("1-2")}.key()),
            QStringLiteral("3a11:0101@1-2"));
  EXPECT_TRUE(UsbIdentity{}.key().isEmpty());
}

// A sysfs tree as the kernel lays it out: the class entry of the node links
// into the device tree, where the node lies under its USB interface, under
// its USB device.
TEST(UsbIdentity, IsReadFromSysfsAboveTheVideoNode) {
  QTemporaryDir sys;
  ASSERT_TRUE(sys.isValid());
  const QString usbDevice = sys.filePath(QStringLiteral("devices/usb1/1-1.4"));
  const QString node = usbDevice + QStringLiteral("/1-1.4:1.0/video4linux/video2");
  const QString classEntry = sys.filePath(QStringLiteral("class/video4linux/video2"));
  ASSERT_TRUE(QDir().mkpath(node));
  ASSERT_TRUE(QDir().mkpath(QFileInfo(classEntry).path()));
  ASSERT_TRUE(QFile::link(QStringLiteral("../../devices/usb1/1-1.4/1-1.4:1.0/video4linux/video2"),
                          classEntry));
  const auto write = [](const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
  };
  ASSERT_TRUE(write(usbDevice + QStringLiteral("/idVendor"), "046d\n"));
  ASSERT_TRUE(write(usbDevice + QStringLiteral("/idProduct"), "0825\n"));
  ASSERT_TRUE(write(usbDevice + QStringLiteral("/busnum"), "1\n"));
  ASSERT_TRUE(write(usbDevice + QStringLiteral("/devpath"), "1.4\n"));

  UsbIdentity identity = gst::usbIdentityFromSysfs(classEntry);
  EXPECT_EQ(identity.key(), QStringLiteral("046d:0825@1-1.4")) << "no serial: the port names it";
  EXPECT_EQ(gst::usbSpeedFromSysfs(classEntry), 0) << "no speed: unknown";
  ASSERT_TRUE(write(usbDevice + QStringLiteral("/speed"), "480\n"));
  EXPECT_EQ(gst::usbSpeedFromSysfs(node), 480);
  ASSERT_TRUE(write(usbDevice + QStringLiteral("/serial"), "2B3C4D5E\n"));
  for (const QString& path : {classEntry, node}) {  // the class entry and the device folder
    identity = gst::usbIdentityFromSysfs(path);
    EXPECT_EQ(identity.key(), QStringLiteral("046d:0825:2B3C4D5E"));
    EXPECT_EQ(identity.portPath, QStringLiteral("1-1.4"));
  }

  // A node of no USB device (a PCI capture card) and a missing folder.
  const QString pciNode =
      sys.filePath(QStringLiteral("devices/pci0000:00/0000:00:1f.0/video4linux/video3"));
  ASSERT_TRUE(QDir().mkpath(pciNode));
  EXPECT_FALSE(gst::usbIdentityFromSysfs(pciNode).isValid());
  EXPECT_FALSE(gst::usbIdentityFromSysfs(sys.filePath(QStringLiteral("nothing"))).isValid());
}

QString formatText(const std::optional<gst::SourceFormat>& format) {
  return format ? QStringLiteral("%1 %2x%3@%4")
                      .arg(format->jpeg ? QStringLiteral("jpeg") : format->rawFormat)
                      .arg(format->size_px.width())
                      .arg(format->size_px.height())
                      .arg(format->fps())
                : QString();
}

TEST(CameraFormat, TheLargestSizeAtTheRateNearestThirtyRawWhereTheBusHasRoom) {
  struct Case {
    const char* caps;
    int busSpeed_mbps;     // 0: unknown
    const char* refused;   // formats refused before, "|"-separated as expected
    const char* expected;  // "<kind> <width>x<height>@<fps>"
  };
  const Case cases[] = {
      // Raw cannot reach 15 fps at full HD: MJPEG, decoded in the pipeline.
      {"video/x-raw,format=YUY2,width=1920,height=1080,framerate=5/1;"
       "image/jpeg,width=1920,height=1080,framerate=30/1;"
       "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1",
       480, "", "jpeg 1920x1080@30"},
      // Equal sizes and rates: raw on an unknown bus (no decoding), MJPEG on
      // USB 2, where raw 720p30 (55 MB/s) would take more than half.
      {"image/jpeg,width=1280,height=720,framerate=30/1;"
       "video/x-raw,format=YUY2,width=1280,height=720,framerate=30/1",
       0, "", "YUY2 1280x720@30"},
      {"image/jpeg,width=1280,height=720,framerate=30/1;"
       "video/x-raw,format=YUY2,width=1280,height=720,framerate=30/1",
       480, "", "jpeg 1280x720@30"},
      // Even VGA at 30 fps (18 MB/s) is too much for half a USB 2 bus; on
      // USB 3 raw fits.
      {"video/x-raw,format=YUY2,width=640,height=480,framerate={30/1,15/1};"
       "image/jpeg,width=640,height=480,framerate={30/1,15/1}",
       480, "", "jpeg 640x480@30"},
      {"video/x-raw,format=YUY2,width=640,height=480,framerate={30/1,15/1};"
       "image/jpeg,width=640,height=480,framerate={30/1,15/1}",
       5000, "", "YUY2 640x480@30"},
      // The rate nearest 30, not the fastest; a camera that only does 60
      // runs at 60 (the pipeline brings it down), raw when nothing else has
      // that size.
      {"image/jpeg,width=1920,height=1080,framerate={60/1,30/1,15/1}", 480, "",
       "jpeg 1920x1080@30"},
      {"video/x-raw,format=NV12,width=640,height=480,framerate=(fraction)[1/1,60/1]", 0, "",
       "NV12 640x480@30"},
      {"video/x-raw,format=YUY2,width=1920,height=1080,framerate=60/1", 5000, "",
       "YUY2 1920x1080@60"},
      // A microscope: the largest size reaches the capture rate only in MJPEG.
      {"video/x-raw,format=YUY2,width=640,height=480,framerate=30/1;"
       "image/jpeg,width=1600,height=1200,framerate=15/1",
       480, "", "jpeg 1600x1200@15"},
      // Nothing reaches the rate: the fastest.
      {"video/x-raw,format=YUY2,width=3840,height=2160,framerate=2/1;"
       "video/x-raw,format=YUY2,width=1920,height=1080,framerate=5/1",
       0, "", "YUY2 1920x1080@5"},
      // Lists and ranges: their largest sizes.
      {"video/x-raw,format={NV12,YUY2},width=[160,1280],height=[120,720],"
       "framerate={15/1,30/1,10/1}",
       0, "", "YUY2 1280x720@30"},
      // Refused for bandwidth: MJPEG at that size, then the next smaller size.
      {"video/x-raw,format=YUY2,width=1280,height=720,framerate=30/1;"
       "image/jpeg,width=1280,height=720,framerate=30/1;"
       "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1",
       0, "YUY2 1280x720@30", "jpeg 1280x720@30"},
      {"video/x-raw,format=YUY2,width=1280,height=720,framerate=30/1;"
       "image/jpeg,width=1280,height=720,framerate=30/1;"
       "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1",
       0, "YUY2 1280x720@30|jpeg 1280x720@30", "YUY2 640x480@30"},
      // A grey camera is still a camera.
      {"video/x-raw,format=GRAY8,width=640,height=360,framerate=15/1", 480, "", "GRAY8 640x360@15"},
      // Nothing usable.
      {"video/x-h264,width=1920,height=1080,framerate=30/1", 0, "", ""},
      {"video/x-raw,format=NOSUCH,width=640,height=480,framerate=30/1", 0, "", ""},
      {"image/jpeg,width=640,height=480,framerate=30/1", 0, "jpeg 640x480@30", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.caps << " at " << c.busSpeed_mbps << " Mbit/s");
    gst::CapsPtr caps(gst_caps_from_string(c.caps));
    ASSERT_TRUE(caps);
    gst::FormatChoice choice;
    choice.busSpeed_mbps = c.busSpeed_mbps;
    // The refused ones, found among what would be chosen one after another.
    for (const QString& refused : QString::fromUtf8(c.refused).split(u'|', Qt::SkipEmptyParts)) {
      const std::optional<gst::SourceFormat> next = gst::chooseFormat(caps.get(), choice);
      ASSERT_EQ(formatText(next), refused);
      choice.refused << *next;
    }
    EXPECT_EQ(formatText(gst::chooseFormat(caps.get(), choice)), QString::fromUtf8(c.expected));
  }
}

TEST(CameraFormat, TellsGreyCamerasAndNamesFormats) {
  struct Case {
    const char* caps;
    bool greyOnly;
    const char* names;
  };
  const Case cases[] = {
      {"video/x-raw,format=GRAY8,width=640,height=360,framerate=15/1", true, "GRAY8"},
      {"video/x-raw,format={GRAY16_LE,GRAY8},width=640,height=360,framerate=15/1", true,
       "GRAY16_LE, GRAY8"},
      {"video/x-raw,format=GRAY8,width=640,height=360,framerate=15/1;"
       "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1",
       false, "GRAY8, YUY2"},
      {"image/jpeg,width=640,height=480,framerate=30/1", false, "MJPEG"},
      {"video/x-h264,width=1920,height=1080;video/x-h265,width=1920,height=1080", false,
       "H.264, H.265"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caps);
    gst::CapsPtr caps(gst_caps_from_string(c.caps));
    ASSERT_TRUE(caps);
    EXPECT_EQ(gst::offersOnlyGrey(caps.get()), c.greyOnly);
    EXPECT_EQ(gst::formatNames(caps.get()).join(QStringLiteral(", ")), QString::fromUtf8(c.names));
  }
}

TEST(DeviceWatcher, AnInfraredTwinIsNoCameraWhereItsDeviceHasAColourOne) {
  const auto camera = [](const char* serial) {
    CameraDescription description;
    description.usb.vendorId = 0x3a11;
    description.usb.productId = 0x0c20;
    description.usb.serial = QString::fromLatin1(serial);
    return description;
  };
  // Colour and grey of one laptop camera, a grey microscope alone, and a
  // grey node of no known device.
  const QList<CameraDescription> cameras = {camera("LAPTOP"), camera("LAPTOP"), camera("SCOPE"),
                                            CameraDescription{}};
  EXPECT_EQ(gst::camerasToOffer(cameras, {false, true, true, true}), (QList<int>{0, 2, 3}));
  // The colour node listed after its twin: still the colour one.
  EXPECT_EQ(gst::camerasToOffer({cameras[1], cameras[0]}, {true, false}), QList<int>{1});
}

// A one-colour frame of `format` with the given colorimetry and codes.
gst::SamplePtr uniformSample(GstVideoFormat format, const char* colorimetry, guint8 y, guint8 u,
                             guint8 v) {
  GstVideoInfo info;
  gst_video_info_set_format(&info, format, 64, 48);
  gst_video_colorimetry_from_string(&info.colorimetry, colorimetry);
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, info.size, nullptr);
  GstVideoFrame frame;
  gst_video_frame_map(&frame, &info, buffer, GST_MAP_WRITE);
  if (format == GST_VIDEO_FORMAT_YUY2) {
    for (int row = 0; row < 48; ++row) {
      auto* line = static_cast<guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)) +
                   row * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
      for (int pair = 0; pair < 32; ++pair) {
        line[pair * 4] = y;
        line[pair * 4 + 1] = u;
        line[pair * 4 + 2] = y;
        line[pair * 4 + 3] = v;
      }
    }
  } else {  // I420
    const guint8 codes[3] = {y, u, v};
    for (int plane = 0; plane < 3; ++plane) {
      std::memset(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane), codes[plane],
                  gsize(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane)) *
                      GST_VIDEO_FRAME_COMP_HEIGHT(&frame, plane));
    }
  }
  gst_video_frame_unmap(&frame);
  gst::CapsPtr caps(gst_video_info_to_caps(&info));
  gst::SamplePtr sample(gst_sample_new(buffer, caps.get(), nullptr, nullptr));
  gst_buffer_unref(buffer);
  return sample;
}

TEST(FrameConversion, StudioRangeIsExpandedOnceAndFullRangeNotAtAll) {
  struct Case {
    const char* label;
    GstVideoFormat format;
    const char* colorimetry;
    guint8 y, u, v;
    QColor expected;
  };
  const Case cases[] = {
      // BT.601 studio range: red is Y 81, U 90, V 240; the grey 48 is Y 57.
      {"YUY2 studio red", GST_VIDEO_FORMAT_YUY2, "bt601", 81, 90, 240, QColor(255, 0, 0)},
      {"YUY2 studio grey", GST_VIDEO_FORMAT_YUY2, "bt601", 57, 128, 128, QColor(48, 48, 48)},
      {"YUY2 studio black", GST_VIDEO_FORMAT_YUY2, "bt601", 16, 128, 128, QColor(0, 0, 0)},
      // JPEG's full range (range 1, BT.601 matrix): the grey 48 is Y 48.
      {"I420 full grey", GST_VIDEO_FORMAT_I420, "1:4:0:0", 48, 128, 128, QColor(48, 48, 48)},
      {"I420 full red", GST_VIDEO_FORMAT_I420, "1:4:0:0", 76, 85, 255, QColor(254, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const gst::SamplePtr sample = uniformSample(c.format, c.colorimetry, c.y, c.u, c.v);
    // Previews and stills in 32-bit pixels, stills in memory packed; each as it
    // is and scaled up (zoom).
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_RGB888}) {
      for (const QSize size : {QSize(), QSize(128, 96)}) {
        const QImage image = gst::imageOfSample(sample.get(), size, format);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.format(), format);
        EXPECT_EQ(image.size(), size.isEmpty() ? QSize(64, 48) : size);
        const QColor pixel = image.pixelColor(image.width() / 2, image.height() / 2);
        EXPECT_NEAR(pixel.red(), c.expected.red(), 3) << pixel.name().toStdString();
        EXPECT_NEAR(pixel.green(), c.expected.green(), 3) << pixel.name().toStdString();
        EXPECT_NEAR(pixel.blue(), c.expected.blue(), 3) << pixel.name().toStdString();
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 255);
      }
    }
  }
  EXPECT_TRUE(gst::imageOfSample(nullptr).isNull());
}

TEST(GstreamerCapture, UnknownCamerasAndIdsFailWithCleanErrors) {
  GstreamerCaptureService capture;
  CameraDescription absent;
  absent.name = QStringLiteral("No Such Camera");
  absent.deviceId = "/dev/video-does-not-exist";
  try {
    run(capture.createCamera(absent, {}));
    ADD_FAILURE() << "created a camera that is not attached";
  } catch (const CaptureError& error) {
    EXPECT_TRUE(error.message().contains("not attached")) << error.message().toStdString();
  }
  const int unknown = 7;
  EXPECT_THROW(run(capture.initializeCamera(unknown, std::chrono::seconds(1))), CaptureError);
  EXPECT_THROW(run(capture.takePicture(unknown)), CaptureError);
  EXPECT_THROW(run(capture.takeStill(unknown)), CaptureError);
  EXPECT_THROW(run(capture.startVideoRecording(unknown)), CaptureError);
  EXPECT_THROW(run(capture.stopVideoRecording(unknown)), CaptureError);
  EXPECT_THROW(run(capture.setZoomLevel(unknown, 2.0)), CaptureError);
  EXPECT_THROW(run(capture.dispose(unknown)), CaptureError);
  EXPECT_THROW(static_cast<void>(capture.maxZoomLevel(unknown)), CaptureError);
  EXPECT_TRUE(capture.previewFrame(unknown).isNull());
}

// Counts the GStreamer elements alive of those made since it started, by a
// tracer hook on every new element (each holds a weak reference back).
struct LiveElementCounter {
  GstTracer parent;
};
struct LiveElementCounterClass {
  GstTracerClass parent;
};
std::atomic<int> g_liveElements{0};
G_DEFINE_TYPE(LiveElementCounter, live_element_counter, GST_TYPE_TRACER)
void live_element_counter_class_init(LiveElementCounterClass*) {}
void live_element_counter_init(LiveElementCounter*) {}

void countNewElement(GObject*, GstClockTime, GstElement* element) {
  ++g_liveElements;
  g_object_weak_ref(
      G_OBJECT(element), [](gpointer, GObject*) { --g_liveElements; }, nullptr);
}

void startCountingElements() {
  static GstTracer* const counter = [] {
    auto* tracer = static_cast<GstTracer*>(g_object_new(live_element_counter_get_type(), nullptr));
    gst_tracing_register_hook(tracer, "element-new", G_CALLBACK(countNewElement));
    return tracer;
  }();
  Q_UNUSED(counter)
}

// A recording of `size` into `path` whose frames' timestamps are running
// times from now (a camera pipeline that started just before).
gst::RecordingSetup recordingFromNow(const QString& path, QSize size) {
  gst::RecordingSetup setup;
  setup.path = path;
  setup.size_px = size;
  GstClock* clock = gst_system_clock_obtain();
  setup.cameraBaseTime = gst_clock_get_time(clock);
  gst_object_unref(clock);
  gst_video_colorimetry_from_string(&setup.colorimetry, GST_VIDEO_COLORIMETRY_BT601);
  return setup;
}

// An install that lacks an element of the recording says which one, and the
// elements made before it go with the pipeline.
TEST(Recorder, AMissingElementIsNamedAndLeaksNothingMadeBeforeIt) {
  startCountingElements();
  {
    // The count sees a live element (else the check below proves nothing).
    const gst::ElementPtr held(
        GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("appsrc", nullptr))));
    ASSERT_EQ(g_liveElements.load(), 1);
  }
  ASSERT_EQ(g_liveElements.load(), 0);
  GstRegistry* registry = gst_registry_get();
  GstPluginFeature* parser = gst_registry_lookup_feature(registry, "h264parse");
  ASSERT_NE(parser, nullptr);
  gst_registry_remove_feature(registry, parser);
  gst_object_unref(parser);

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  try {
    (void)gst::Recorder::create(
        recordingFromNow(dir.filePath(QStringLiteral("recording.mp4")), QSize(320, 240)), {});
    FAIL() << "a recording without h264parse started";
  } catch (const CaptureError& error) {
    EXPECT_EQ(error.message(), QStringLiteral("The GStreamer element h264parse is missing"));
  }
  // The recorder's end runs off the GUI thread (this one): on a pool.
  EXPECT_TRUE(QTest::qWaitFor([] { return g_liveElements.load() == 0; }))
      << g_liveElements.load() << " elements were never freed";
}

// A recording that runs out of room says the disk is full, whether the write
// failed for the file-size limit (EFBIG, which filesink reports as a plain
// write error) or a full file system (ENOSPC), and keeps saying so when the
// muxer's own error follows.
class RecorderOnAFullDisk : public ::testing::TestWithParam<test::FullDiskKind> {};

TEST_P(RecorderOnAFullDisk, SaysTheDiskIsFull) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.filePath(QStringLiteral("full"));
  QDir().mkpath(folder);
  test::FullDisk disk(GetParam(), folder);
  if (!disk.unavailable().isEmpty()) GTEST_SKIP() << disk.unavailable().toStdString();
  const QString path = folder + QStringLiteral("/recording.mp4");
  test::writeFile(path, {});
  const auto filled = disk.fill(8 * 1024);
  ASSERT_TRUE(filled.ok);

  std::atomic<int> failures{0};
  std::atomic<CaptureErrorKind> failedKind{CaptureErrorKind::other};
  const QSize size(320, 240);
  gst::Recorder::Events events;
  events.failed = [&](CaptureErrorKind kind, const QString&) {
    failedKind = kind;
    ++failures;
  };
  const std::shared_ptr<gst::Recorder> recorder =
      gst::Recorder::create(recordingFromNow(path, size), events);
  // Noise, which no encoder makes small: the first fragment overflows.
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width",
                                      G_TYPE_INT, size.width(), "height", G_TYPE_INT, size.height(),
                                      "framerate", GST_TYPE_FRACTION, 15, 1, nullptr);
  std::mt19937 noise(7);
  int frame = 0;
  const bool failed = QTest::qWaitFor(
      [&] {
        const gsize bytes = gsize(size.width() * size.height() * 3 / 2);
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        for (gsize i = 0; i < bytes; i += 4) {
          const quint32 word = noise();
          std::memcpy(map.data + i, &word, std::min<gsize>(4, bytes - i));
        }
        gst_buffer_unmap(buffer, &map);
        GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(GstClockTime(frame++), GST_SECOND, 15);
        GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
        recorder->push(sample);
        gst_sample_unref(sample);
        gst_buffer_unref(buffer);
        return failures.load() > 0;
      },
      20000);
  gst_caps_unref(caps);
  const gst::Recorder::Outcome outcome = recorder->finish(std::chrono::seconds(5));
  ASSERT_TRUE(failed) << "no failure after " << frame << " frames";
  EXPECT_EQ(failures.load(), 1);
  EXPECT_EQ(failedKind.load(), CaptureErrorKind::diskFull);
  EXPECT_FALSE(outcome.complete);
  EXPECT_EQ(outcome.kind, CaptureErrorKind::diskFull) << outcome.error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Kinds, RecorderOnAFullDisk, test::everyFullDiskKind(),
                         test::FullDiskKindName());

}  // namespace
}  // namespace orvex
