// Fuzz target for the photo path's decode of untrusted capture bytes. The
// capture service hands over a still file; the camera manager reads it with
// Qt's image readers (format from the content, turned upright by its
// orientation tag), fits it into the chosen box and writes PNG or JPEG. Any
// bytes (corrupt PNG, JPEG, WebP, GIF, HEIC, ...) must end in one of the
// documented outcomes, never a crash or undefined behaviour: "not decodable"
// with nothing written, or the destination holding the fitted picture, or
// the capture byte for byte.
//
// Input: one byte of box width, one of box height (0 keeps the picture's own
// size), one choosing PNG or JPEG, then the capture file.
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/trace.h"
#include "sdk/uvc_camera_manager.h"

namespace {

using orvex::UvcCameraManager;

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "photo decode fuzzer: %s\n", what);
    std::abort();
  }
}

// Image plugins are found through the application object; the private folder
// goes at exit. An allocation limit of 1 MiB instead of Qt's 256 MiB keeps
// each run short (pictures up to 512 x 512): a header claiming a larger
// picture takes the same refusal path, and the decoders' warnings about
// corrupt data are not printed.
const QString& folder() {
  static const QString path = [] {
    static int argc = 1;
    static char name[] = "photo_decode_fuzzer";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    QImageReader::setAllocationLimit(1);
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio*=false"));
    orvex::setTraceFunction([](const QString&, bool) {});
    // In memory where the system has it: every picture is written whole and
    // flushed to disk, which on a disk would be most of each run's time.
    static QTemporaryDir dir(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                 ? QStringLiteral("/dev/shm/photo_decode_fuzzer-XXXXXX")
                                 : QString());
    check(dir.isValid(), "no temporary folder");
    return dir.path() + QLatin1Char('/');
  }();
  return path;
}

QByteArray contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int width = data[0] % 65;
  const int height = data[1] % 65;
  const bool jpeg = (data[2] & 1) != 0;
  const QByteArray capture(reinterpret_cast<const char*>(data + 3), qsizetype(size - 3));

  const QString temp = folder() + QStringLiteral("capture");
  const QString destination =
      folder() + (jpeg ? QStringLiteral("Photo.jpg") : QStringLiteral("Photo.png"));
  QFile::remove(destination);
  {
    QFile file(temp);
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write the capture");
    check(file.write(capture) == capture.size(), "cannot write the capture");
  }

  const std::optional<QString> written =
      UvcCameraManager::_processImageFile(temp, destination, width, height);
  if (!written) {
    check(!QFile::exists(destination), "not decodable, yet something was written");
  } else {
    check(*written == destination, "written somewhere else");
    const QByteArray bytes = contents(destination);
    if (bytes != capture) {
      // A fitted picture: it decodes, in the destination's format, at a size
      // inside the box's aspect rules.
      QImageReader reader(destination);
      reader.setDecideFormatFromContent(true);
      check(reader.format() == (jpeg ? QByteArray("jpeg") : QByteArray("png")),
            "written in another format");
      const QImage picture = reader.read();
      check(!picture.isNull(), "a written picture that does not decode");
      check(picture.width() >= 1 && picture.height() >= 1, "an empty picture");
      if (width > 0 && height > 0) {
        check(picture.width() <= width && picture.height() <= height, "outside the box");
      }
    }
  }
  QFile::remove(temp);
  return 0;
}
