// The Qt Multimedia backend against the machine's real cameras. Without a
// camera attached only the listing and the error paths can run.
#include <QBuffer>
#include <QCameraDevice>
#include <QImageWriter>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QtConcurrent/QtConcurrentRun>

#include <cstring>

#include <gtest/gtest.h>

#include "capture/multimedia_capture_service.h"
#include "capture_support.h"
#include "test_support.h"

namespace orvex {
namespace {

using test::run;

TEST(MultimediaCapture, ListsExactlyTheSystemCameras) {
  MultimediaCaptureService capture;
  const QList<CameraDescription> cameras = capture.availableCameras();
  const QList<QCameraDevice> inputs = QMediaDevices::videoInputs();
  // Two empty lists would agree without showing anything.
  if (inputs.isEmpty()) GTEST_SKIP() << "no camera attached";
  ASSERT_EQ(cameras.size(), inputs.size());
  for (qsizetype i = 0; i < cameras.size(); ++i) {
    // The pairing is by index, so the service must list cameras in the same order that
    // QMediaDevices reports them.
    EXPECT_EQ(cameras[i].name, inputs[i].description());
    EXPECT_EQ(cameras[i].deviceId, inputs[i].id());
  }
}

// Every call here takes an id that was never handed out, and each must throw CaptureError, except
// previewFrame, which returns a null image.
TEST(MultimediaCapture, UnknownCamerasAndIdsFailWithCleanErrors) {
  MultimediaCaptureService capture;
  CameraDescription absent;
  absent.name = QStringLiteral("No Such Camera");
  absent.deviceId = "/dev/video-does-not-exist";
  // A try/catch is used instead of EXPECT_THROW so that the error's message text can be checked as
  // well as its type.
  try {
    run(capture.createCamera(absent, {}));
    ADD_FAILURE() << "created a camera that is not attached";
  } catch (const CaptureError& error) {
    EXPECT_TRUE(error.message().contains("not attached")) << error.message().toStdString();
  }
  // No camera has been created on this fresh service, so any id, 7 included, is unknown to it.
  const int unknown = 7;
  EXPECT_THROW(run(capture.initializeCamera(unknown, std::chrono::seconds(1))), CaptureError);
  EXPECT_THROW(run(capture.takePicture(unknown)), CaptureError);
  EXPECT_THROW(run(capture.startVideoRecording(unknown)), CaptureError);
  EXPECT_THROW(run(capture.stopVideoRecording(unknown)), CaptureError);
  EXPECT_THROW(run(capture.setZoomLevel(unknown, 2.0)), CaptureError);
  EXPECT_THROW(run(capture.dispose(unknown)), CaptureError);
  EXPECT_THROW(static_cast<void>(capture.maxZoomLevel(unknown)), CaptureError);
  EXPECT_TRUE(capture.previewFrame(unknown).isNull());
}

// Camera frames reach the preview through capture::previewImage() on the
// thread pool; it must convert what cameras deliver, off the UI thread.
TEST(MultimediaCapture, PreviewFramesOfCameraFormatsConvertOnAWorker) {
  const QSize size(640, 480);
  // For the planar formats, plane 0 (luma) is set to 200 and the chroma planes to 128, which is
  // neutral, giving light grey. Packed YUYV has a single plane, so every byte of it, chroma
  // included, becomes 200.
  const auto filled = [&](QVideoFrameFormat::PixelFormat format) {
    QVideoFrame frame(QVideoFrameFormat(size, format));
    frame.map(QVideoFrame::WriteOnly);
    for (int plane = 0; plane < frame.planeCount(); ++plane) {
      std::memset(frame.bits(plane), plane == 0 ? 200 : 128, frame.mappedBytes(plane));
    }
    frame.unmap();
    return frame;
  };
  // A light-grey RGB image is encoded as JPEG and its bytes are copied into the frame's only
  // plane. The copy is cut to the mapped size if the encoded data is longer.
  const auto jpeg = [&] {
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(QColor(200, 200, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "jpeg").write(picture);
    QVideoFrame frame(QVideoFrameFormat(size, QVideoFrameFormat::Format_Jpeg));
    frame.map(QVideoFrame::WriteOnly);
    std::memcpy(frame.bits(0), bytes.constData(),
                std::min<qsizetype>(bytes.size(), frame.mappedBytes(0)));
    frame.unmap();
    return frame;
  };
  struct Case {
    const char* label;
    QVideoFrame frame;
  };
  const Case cases[] = {{"NV12", filled(QVideoFrameFormat::Format_NV12)},
                        {"YUYV", filled(QVideoFrameFormat::Format_YUYV)},
                        {"YUV420P", filled(QVideoFrameFormat::Format_YUV420P)},
                        {"MJPEG", jpeg()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The frame is copied into the lambda so that the worker owns its own reference. result() then
    // blocks the test until the pool thread finishes converting.
    const QVideoFrame frame = c.frame;
    QFuture<QImage> converting =
        QtConcurrent::run([frame] { return capture::previewImage(frame); });
    const QImage image = converting.result();
    // The converted image must keep the frame's 640x480 size. Either of the two 32-bit RGB formats
    // is accepted.
    ASSERT_EQ(image.size(), size);
    EXPECT_TRUE(image.format() == QImage::Format_RGB32 ||
                image.format() == QImage::Format_ARGB32_Premultiplied);
    EXPECT_GT(qGray(image.pixel(10, 10)), 150);  // light grey, not black or garbage
  }
  // An invalid, default-constructed frame gives a null image rather than throwing.
  EXPECT_TRUE(capture::previewImage(QVideoFrame()).isNull());
}

}  // namespace
}  // namespace orvex
