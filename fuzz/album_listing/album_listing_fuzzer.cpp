// Fuzz target for the album listing's file-name and size handling. Each input
// is a handful of directory entries (raw name bytes, a size, a modification
// time). They are modelled as a status read reports them, then written as
// real files into a private folder and listed, modelled and deleted the way
// the album does it. Any name, size or time must give a model or be left out,
// never a crash or undefined behaviour; what is listed must be exactly the
// media files written, newest first, each with its own name and size text.
#include <QDateTime>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "base/trace.h"
#include "media/album_file_manager.h"
#include "models/album_model.h"

namespace {

using orvex::AlbumFileManager;
using orvex::AlbumModel;
using orvex::MediaKind;

constexpr int kMaxEntries = 8;
// Sparse files: large sizes cost no disk space, but stay below what any file
// system here accepts.
constexpr qint64 kMaxWrittenBytes = qint64(1) << 40;

struct Entry {
  QByteArray nameBytes;
  qint64 size = 0;
  qint64 modifiedMs = 0;
  bool hasSize = true;
  bool hasTime = true;
};

// Reads little-endian integers off the front of the input; zero when it ends.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  [[nodiscard]] bool empty() const { return m_size == 0; }
  uint64_t take(int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes && m_size > 0; ++i, ++m_data, --m_size) {
      value |= uint64_t(*m_data) << (8 * i);
    }
    return value;
  }
  QByteArray takeBytes(size_t count) {
    count = std::min(count, m_size);
    QByteArray bytes(reinterpret_cast<const char*>(m_data), qsizetype(count));
    m_data += count;
    m_size -= count;
    return bytes;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
};

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "album listing fuzzer: %s\n", what);
    std::abort();
  }
}

// The private folder the files are written to (removed at exit); the listing's
// trace lines are dropped.
const QString& folder() {
  static const QString path = [] {
    orvex::setTraceFunction([](const QString&, bool) {});
    static QTemporaryDir dir;
    check(dir.isValid(), "no temporary folder");
    return dir.path() + QLatin1Char('/');
  }();
  return path;
}

// The model of one status read must carry the entry's name, kind and size.
void checkModel(const Entry& e, const QString& name) {
  // The shown name is what follows the last separator of either kind.
  const QString shown = name.mid(
      std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))) + 1);
  const std::optional<MediaKind> kind = orvex::mediaKindOfName(shown);
  const auto precision = kind == MediaKind::video ? AlbumModel::TimePrecision::full
                                                  : AlbumModel::TimePrecision::wholeSeconds;
  const AlbumModel model =
      AlbumModel::fromStatus(folder() + name, e.hasSize ? std::optional(e.size) : std::nullopt,
                             e.hasTime ? std::optional(e.modifiedMs) : std::nullopt, precision);
  check(model.name() == shown, "model name is not the file name");
  check(model.isVideo() == (kind == MediaKind::video), "model kind differs from the name's");
  const QString size = model.fileSize();
  check(!size.isEmpty(), "empty size text");
  if (e.hasSize && e.size >= 0 && e.size < 1024) {
    check(size == QString::number(e.size) + QStringLiteral(" B"), "byte count text");
  }
  if (!e.hasSize) check(size == QStringLiteral("0"), "size text of a non-regular file");
  if (!e.hasTime) check(!model.createTime().isValid(), "a time without a status");
  (void)model.toString();
  (void)model.toJson();
}

// A name the folder can hold: no separator, no NUL, not "." or "..", at most
// 255 bytes.
bool storable(const QByteArray& name) {
  return !name.isEmpty() && name.size() <= 255 && !name.contains('/') && !name.contains('\0') &&
         name != "." && name != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  QList<Entry> entries;
  while (!in.empty() && entries.size() < kMaxEntries) {
    Entry e;
    const uint64_t flags = in.take(1);
    e.hasSize = (flags & 1) == 0;
    e.hasTime = (flags & 2) == 0;
    e.size = static_cast<qint64>(in.take(8));
    // Any 64-bit time, the extremes included.
    e.modifiedMs = static_cast<qint64>(in.take(8));
    e.nameBytes = in.takeBytes(in.take(1));
    entries << e;
  }

  // Models of status reads: every size, any time a file system can hold.
  for (const Entry& e : entries) {
    checkModel(e, QFile::decodeName(e.nameBytes));
    (void)orvex::formatFileSize(e.size);
  }

  // The same entries as real files, listed and deleted as the album does.
  const QString& dir = folder();
  const QByteArray dirBytes = QFile::encodeName(dir);
  QSet<QByteArray> written;
  for (const Entry& e : entries) {
    if (!storable(e.nameBytes) || written.contains(e.nameBytes)) continue;
    const QByteArray path = dirBytes + e.nameBytes;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) continue;  // a name this file system refuses
    written.insert(e.nameBytes);
    const qint64 bytes = e.size < 0 ? 0 : e.size % kMaxWrittenBytes;
    check(::ftruncate(fd, bytes) == 0, "cannot size a file");
    // The kernel clamps a time to what the file system keeps.
    const qint64 seconds = e.modifiedMs / 1000;
    const timespec times[2] = {{seconds, 0},
                               {seconds, long((e.modifiedMs % 1000 + 1000) % 1000) * 1000000}};
    (void)::futimens(fd, times);
    ::close(fd);
  }

  QSet<QString> media;
  qsizetype mediaFiles = 0;
  for (const QByteArray& name : written) {
    if (!orvex::mediaKindOfName(QFile::decodeName(name))) continue;
    media.insert(QFile::decodeName(name));
    ++mediaFiles;
  }
  const QList<AlbumModel> listed = AlbumFileManager::albumFilesNow(dir);
  check(listed.size() == mediaFiles, "the listing is not the media files written");
  check(AlbumFileManager::mediaFilesNow(dir).size() == listed.size(), "the two listings disagree");
  for (qsizetype i = 0; i < listed.size(); ++i) {
    const AlbumModel& model = listed[i];
    check(model.path().startsWith(dir), "a path outside the folder");
    // The listing names a file by its own name; a name parsed from a path
    // starts after the last separator of either kind (a backslash is an
    // ordinary character in a Linux file name, so both forms occur).
    const QString fileName = model.path().mid(dir.size());
    check(media.contains(fileName), "a listed file that was not written as media");
    check(model.name() == fileName ||
              model.name() == fileName.mid(fileName.lastIndexOf(QLatin1Char('\\')) + 1),
          "the name is not the file's");
    struct stat st {};
    if (::stat(QFile::encodeName(model.path()).constData(), &st) == 0) {
      check(model.fileSize() == orvex::formatFileSize(st.st_size), "size text of the file");
    }
    if (i > 0) {
      check(!(listed[i - 1].createTime() < model.createTime()), "not newest first");
    }
  }
  if (!listed.isEmpty())
    check(AlbumFileManager::lastAlbumFileNow(dir).has_value(), "no newest file");

  // A listed file whose name survives the round trip through text is the
  // album's to delete. (Names that are not valid UTF-8 do not: they are
  // listed, but their path names another file.)
  for (const AlbumModel& model : listed) {
    if (!written.contains(QFile::encodeName(model.path().mid(dir.size())))) continue;
    check(AlbumFileManager::deleteFileNow(model.path()), "a listed file cannot be deleted");
    check(!QFile::exists(model.path()), "a deleted file is still there");
  }
  for (const QByteArray& name : written) ::unlink((dirBytes + name).constData());
  return 0;
}
