// What a recording says about its colours: the colour tags in the H.264
// stream's parameter set (written for encoders that write none) and in the
// MP4 container, and pixels that decode to the colours the camera gave when
// a player honours those tags.
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QColor>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "gst/h264_colour.h"
#include "gst/recorder.h"

namespace orvex {
namespace {

QByteArray fromHex(const char* hex) {
  return QByteArray::fromHex(hex);
}

TEST(H264Colour, TagsAnSpsWithOrWithoutAVuiAndLeavesATaggedOneAlone) {
  const gst::ColourDescription full{true, 6, 6, 6};
  const gst::ColourDescription hd{false, 1, 1, 1};
  struct Case {
    const char* what;
    QByteArray sps;
  };
  const Case cases[] = {
      // Baseline 640x480, VUI with only a bitstream restriction (an
      // openh264 SPS).
      {"vui without signal type", fromHex("6742c00d8c8d40a0f900f08846a0")},
      // Baseline 320x240 without a VUI.
      {"no vui", fromHex("6742c01eda0507e4")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(gst::readColourDescription(c.sps, nullptr));
    for (const gst::ColourDescription& colour : {full, hd}) {
      const QByteArray tagged = gst::withColourDescription(c.sps, colour);
      gst::ColourDescription read;
      ASSERT_TRUE(gst::readColourDescription(tagged, &read));
      EXPECT_EQ(read, colour);
      // Tagged once is tagged: a second pass changes nothing.
      EXPECT_EQ(gst::withColourDescription(tagged, hd), tagged);
    }
  }
  // Not an SPS, or cut short: unchanged.
  const QByteArray pps = fromHex("68ce3c80");
  EXPECT_EQ(gst::withColourDescription(pps, full), pps);
  const QByteArray cut = fromHex("6742c0");
  EXPECT_EQ(gst::withColourDescription(cut, full), cut);
  // In a byte stream only the SPS changes; the units around it stay.
  const QByteArray stream = QByteArray::fromHex("00000001") + cases[0].sps +
                            QByteArray::fromHex("0000000168ce3c80000001658888");
  const QByteArray tagged = gst::withColourDescriptionInStream(stream, full);
  EXPECT_TRUE(tagged.endsWith(QByteArray::fromHex("0000000168ce3c80000001658888")));
  EXPECT_TRUE(tagged.contains(gst::withColourDescription(cases[0].sps, full)));
}

QString program(const char* name) {
  return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

QByteArray run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(30000) || process.exitCode() != 0) {
    ADD_FAILURE() << process.readAllStandardError().toStdString();
    return {};
  }
  return process.readAllStandardOutput();
}

struct Yuv {
  int y, u, v;
};

// A colour as the camera's BT.601 pixels of `range`.
Yuv yuvOf(QColor colour, bool fullRange) {
  const double r = colour.red(), g = colour.green(), b = colour.blue();
  const double y = 0.299 * r + 0.587 * g + 0.114 * b;
  const double u = -0.168736 * r - 0.331264 * g + 0.5 * b;
  const double v = 0.5 * r - 0.418688 * g - 0.081312 * b;
  if (fullRange) return {int(std::lround(y)), int(std::lround(128 + u)), int(std::lround(128 + v))};
  return {int(std::lround(16 + y * 219 / 255)), int(std::lround(128 + u * 224 / 255)),
          int(std::lround(128 + v * 224 / 255))};
}

class RecordingColours : public ::testing::TestWithParam<bool> {};

// Frames of one colour, as a camera of either range gives them, recorded;
// the kept file is in studio range, which a player that reads no tags
// assumes, and says so and BT.601 in the stream and the container; ffmpeg,
// which honours the tags, decodes the colour within 3 levels.
TEST_P(RecordingColours, TheFileSaysWhatItsPixelsAre) {
  if (program("ffmpeg").isEmpty() || program("ffprobe").isEmpty()) {
    GTEST_SKIP() << "ffmpeg is not installed";
  }
  const bool fullRange = GetParam();
  const QColor colour(200, 60, 90);
  const QSize size(320, 240);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  gst::RecordingSetup setup;
  setup.path = dir.filePath(QStringLiteral("recording.mp4"));
  setup.size_px = size;
  setup.videoBitrate_bps = 2'000'000;
  GstClock* clock = gst_system_clock_obtain();
  setup.cameraBaseTime = gst_clock_get_time(clock);
  gst_object_unref(clock);
  gst_video_colorimetry_from_string(&setup.colorimetry,
                                    fullRange ? "1:4:0:0" : GST_VIDEO_COLORIMETRY_BT601);
  const std::shared_ptr<gst::Recorder> recorder = gst::Recorder::create(setup, {});

  GstVideoInfo info;
  gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, guint(size.width()),
                            guint(size.height()));
  info.colorimetry = setup.colorimetry;
  GstCaps* caps = gst_video_info_to_caps(&info);
  const Yuv yuv = yuvOf(colour, fullRange);
  for (int frame = 0; frame < 30; ++frame) {
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, info.size, nullptr);
    GstVideoFrame pixels;
    ASSERT_TRUE(gst_video_frame_map(&pixels, &info, buffer, GST_MAP_WRITE));
    const int values[] = {yuv.y, yuv.u, yuv.v};
    for (guint plane = 0; plane < 3; ++plane) {
      auto* data = static_cast<guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&pixels, plane));
      const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&pixels, plane);
      const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&pixels, plane);
      std::memset(data, values[plane], gsize(stride * rows));
    }
    gst_video_frame_unmap(&pixels);
    GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(GstClockTime(frame), GST_SECOND, 15);
    GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
    recorder->push(sample);
    gst_sample_unref(sample);
    gst_buffer_unref(buffer);
  }
  gst_caps_unref(caps);
  const gst::Recorder::Outcome outcome = recorder->finish(std::chrono::seconds(10));
  ASSERT_TRUE(outcome.complete) << outcome.error.toStdString();

  // The stream alone (no container), then the container's box.
  const QString stream = dir.filePath(QStringLiteral("stream.h264"));
  run(program("ffmpeg"), {"-v", "error", "-i", setup.path, "-c:v", "copy", "-bsf:v",
                          "h264_mp4toannexb", "-f", "h264", stream});
  const QString tags =
      QString::fromUtf8(
          run(program("ffprobe"), {"-v", "error", "-show_entries",
                                   "stream=color_range,color_space,color_primaries,color_transfer",
                                   "-of", "compact=p=0", stream}))
          .trimmed();
  EXPECT_EQ(tags, QStringLiteral("color_range=tv|color_space=smpte170m|color_transfer=smpte170m|"
                                 "color_primaries=smpte170m"));
  QFile file(setup.path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  const qsizetype box = bytes.indexOf("colrnclx");
  ASSERT_GE(box, 0);
  const QByteArray nclx = bytes.mid(box + 8, 7);
  EXPECT_EQ(nclx.left(6), QByteArray::fromHex("000600060006"));
  EXPECT_FALSE(quint8(nclx[6]) & 0x80) << "full range";

  // The stored values themselves: the colour in studio range.
  const QByteArray stored =
      run(program("ffmpeg"), {"-v", "error", "-i", setup.path, "-frames:v", "1", "-f", "rawvideo",
                              "-pix_fmt", "yuv420p", "-"});
  ASSERT_GE(stored.size(), size.width() * size.height() * 3 / 2);
  const Yuv studio = yuvOf(colour, false);
  const qsizetype lumaCentre = (size.height() / 2) * size.width() + size.width() / 2;
  const qsizetype chromaCentre = (size.height() / 4) * (size.width() / 2) + size.width() / 4;
  const qsizetype chromaPlane = qsizetype(size.width()) * size.height() / 4;
  const qsizetype u = qsizetype(size.width()) * size.height() + chromaCentre;
  EXPECT_LE(std::abs(int(quint8(stored[lumaCentre])) - studio.y), 3);
  EXPECT_LE(std::abs(int(quint8(stored[u])) - studio.u), 3);
  EXPECT_LE(std::abs(int(quint8(stored[u + chromaPlane])) - studio.v), 3);

  const QByteArray rgb = run(program("ffmpeg"), {"-v", "error", "-i", setup.path, "-frames:v", "1",
                                                 "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  ASSERT_GE(rgb.size(), 3 * size.width() * size.height());
  const qsizetype centre = 3 * ((size.height() / 2) * size.width() + size.width() / 2);
  const QColor decoded{int(quint8(rgb[centre])), int(quint8(rgb[centre + 1])),
                       int(quint8(rgb[centre + 2]))};
  EXPECT_LE(std::abs(decoded.red() - colour.red()), 3) << decoded.name().toStdString();
  EXPECT_LE(std::abs(decoded.green() - colour.green()), 3) << decoded.name().toStdString();
  EXPECT_LE(std::abs(decoded.blue() - colour.blue()), 3) << decoded.name().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Ranges, RecordingColours, ::testing::Values(false, true),
                         [](const auto& range) { return range.param ? "Full" : "Studio"; });

}  // namespace
}  // namespace orvex

namespace orvex {
namespace {

// A camera's 30 fps stream, handed over as it comes (each frame stamped with
// the camera pipeline's running time when it was taken), makes a recording
// at the recording's rate over the whole length: every slot of 1/15 s has
// its frame.
TEST(Recorder, AThirtyFpsStreamMakesAFullRateRecording) {
  if (program("ffprobe").isEmpty()) GTEST_SKIP() << "ffprobe is not installed";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QSize size(320, 240);
  gst::RecordingSetup setup;
  setup.path = dir.filePath(QStringLiteral("recording.mp4"));
  setup.size_px = size;
  GstClock* clock = gst_system_clock_obtain();
  // A camera pipeline that started a second ago.
  setup.cameraBaseTime = gst_clock_get_time(clock) - GST_SECOND;
  gst_video_colorimetry_from_string(&setup.colorimetry, GST_VIDEO_COLORIMETRY_BT601);
  const std::shared_ptr<gst::Recorder> recorder = gst::Recorder::create(setup, {});
  GstVideoInfo info;
  gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, guint(size.width()),
                            guint(size.height()));
  info.colorimetry = setup.colorimetry;
  info.fps_n = 30;
  info.fps_d = 1;
  GstCaps* caps = gst_video_info_to_caps(&info);
  constexpr int kFrames = 60;
  for (int frame = 0; frame < kFrames; ++frame) {
    // Taken now: the stream is live.
    const GstClockTime taken = gst_clock_get_time(clock) - setup.cameraBaseTime;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, info.size, nullptr);
    gst_buffer_memset(buffer, 0, guint8(frame * 4), info.size);
    GST_BUFFER_PTS(buffer) = taken;
    GST_BUFFER_DURATION(buffer) = GST_SECOND / 30;
    GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
    recorder->push(sample);
    gst_sample_unref(sample);
    gst_buffer_unref(buffer);
    // The next frame comes 1/30 s after this one was taken.
    const GstClockID next =
        gst_clock_new_single_shot_id(clock, setup.cameraBaseTime + taken + GST_SECOND / 30);
    gst_clock_id_wait(next, nullptr);
    gst_clock_id_unref(next);
  }
  gst_object_unref(clock);
  gst_caps_unref(caps);
  const gst::Recorder::Outcome outcome = recorder->finish(std::chrono::seconds(10));
  ASSERT_TRUE(outcome.complete) << outcome.error.toStdString();
  EXPECT_EQ(outcome.dropped, 0U);
  const QStringList facts =
      QString::fromUtf8(
          run(program("ffprobe"),
              {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
               "stream=nb_read_frames,duration", "-of", "csv=p=0", setup.path}))
          .trimmed()
          .split(QLatin1Char(','));
  ASSERT_EQ(facts.size(), 2);
  const double length_s = facts[0].toDouble();
  const int frames = facts[1].toInt();
  EXPECT_NEAR(length_s, 2.0, 0.2);
  EXPECT_NEAR(frames, length_s * 15, 2) << frames << " frames in " << length_s << " s";
}

}  // namespace
}  // namespace orvex
