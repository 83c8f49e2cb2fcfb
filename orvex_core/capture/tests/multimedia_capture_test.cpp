// The Qt Multimedia backend against the machine's real cameras. Without a
// camera attached only the listing and the error paths can run.
#include <QCameraDevice>
#include <QMediaDevices>

#include <gtest/gtest.h>

#include "capture/multimedia_capture_service.h"
#include "test_support.h"

namespace orvex {
namespace {

using test::run;

TEST(MultimediaCapture, ListsExactlyTheSystemCameras) {
  MultimediaCaptureService capture;
  const QList<CameraDescription> cameras = capture.availableCameras();
  const QList<QCameraDevice> inputs = QMediaDevices::videoInputs();
  ASSERT_EQ(cameras.size(), inputs.size());
  for (qsizetype i = 0; i < cameras.size(); ++i) {
    EXPECT_EQ(cameras[i].name, inputs[i].description());
    EXPECT_EQ(cameras[i].deviceId, inputs[i].id());
  }
}

TEST(MultimediaCapture, UnknownCamerasAndIdsFailWithCleanErrors) {
  MultimediaCaptureService capture;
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
  EXPECT_THROW(run(capture.startVideoRecording(unknown)), CaptureError);
  EXPECT_THROW(run(capture.stopVideoRecording(unknown)), CaptureError);
  EXPECT_THROW(run(capture.setZoomLevel(unknown, 2.0)), CaptureError);
  EXPECT_THROW(run(capture.dispose(unknown)), CaptureError);
  EXPECT_THROW(static_cast<void>(capture.maxZoomLevel(unknown)), CaptureError);
  EXPECT_TRUE(capture.previewFrame(unknown).isNull());
}

}  // namespace
}  // namespace orvex
