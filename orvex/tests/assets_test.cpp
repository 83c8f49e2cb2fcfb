/*
 * Checks that the icon and picture resources compiled into the Qt resource system under :/assets/
 * exist and can be drawn. Each test walks a fixed table of paths. Every SVG must load into
 * QSvgRenderer as valid and have a non-empty view box. Every PNG must decode as PNG at an exact
 * pixel size and carry an alpha channel. SCOPED_TRACE tags each failure with the path that caused
 * it.
 */
#include <QFile>
#include <QImage>
#include <QSvgRenderer>

#include <gtest/gtest.h>

namespace {

// Every picture a screen names; a missing or undrawable one would show as a blank control.
TEST(AssetsTest, EveryNamedIconIsAValidSvgResource) {
  // Paths are relative to the :/assets/ prefix added in the loop, so a path must match the
  // resource file's layout exactly, including its folder.
  const char* paths[] = {
      "svg/common/ic_back.svg",
      "svg/common/ic_arrow_downward.svg",
      "svg/setting/ic_setting.svg",
      "svg/setting/ic_microphone.svg",
      "svg/setting/ic_quality.svg",
      "svg/common/ic_camera.svg",
      "svg/common/ic_record.svg",
      "svg/common/ic_delete.svg",
      "svg/common/ic_share.svg",
      "svg/common/ic_file_path.svg",
      "svg/common/ic_folder_open.svg",
      "svg/common/ic_video.svg",
      "svg/common/ic_media_selected.svg",
      "svg/common/ic_image.svg",
      "svg/album/ic_previous.svg",
      "svg/album/ic_next.svg",
      "svg/album/ic_rotation.svg",
      "svg/album/ic_zoom_in.svg",
      "svg/album/ic_zoom_in_dis.svg",
      "svg/album/ic_zoom_out.svg",
      "svg/album/ic_zoom_out_dis.svg",
      "svg/album/ic_origin_scale.svg",
      "svg/album/ic_fullscreen.svg",
      "svg/album/ic_exit_fullscreen.svg",
      "svg/album/ic_play.svg",
      "svg/album/ic_pause.svg",
  };
  for (const char* path : paths) {
    const QString resource = QStringLiteral(":/assets/") + QLatin1String(path);
    SCOPED_TRACE(path);
    // ASSERT returns from the whole test, so the first missing file stops the loop and leaves
    // later paths unchecked until it is restored.
    ASSERT_TRUE(QFile::exists(resource));
    QSvgRenderer renderer(resource);
    EXPECT_TRUE(renderer.isValid());
    // A file can parse yet have no view box; an empty view box would draw nothing at any size, so
    // it is rejected here.
    EXPECT_FALSE(renderer.viewBoxF().isEmpty());
  }
}

// Each picture is checked against the exact pixel size given in its row, so resizing an image
// means updating its row here.
TEST(AssetsTest, EveryNamedPictureIsAPngOfItsDrawnSize) {
  struct Case {
    const char* path;
    QSize size;
  };
  const Case cases[] = {
      {"png/common/ic_kestrel_logo.png", {128, 128}}, {"png/common/ic_device.png", {96, 96}},
      {"png/common/ic_offline.png", {374, 300}},      {"png/common/ic_delay_close.png", {72, 72}},
      {"png/common/ic_delay_2s.png", {72, 72}},       {"png/common/ic_delay_5s.png", {72, 72}},
      {"png/common/ic_delay_10s.png", {72, 72}},      {"png/common/ic_cancel_sel.png", {48, 48}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Passing "PNG" forces the decoder, so a file of another format under a .png name loads as a
    // null image and fails the next assertion.
    QImage image(QStringLiteral(":/assets/") + QLatin1String(c.path), "PNG");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), c.size);
    // Without an alpha channel the picture would draw an opaque box behind itself on any
    // background.
    EXPECT_TRUE(image.hasAlphaChannel());
  }
}

}  // namespace
