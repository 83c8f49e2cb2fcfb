/*
 * Saves and loads a per-folder index of file names with inode, size and modification time, in one
 * binary file under the cache folder named by a SHA-1 of the cleaned folder path. load() reads the
 * whole file into a buffer the index keeps, checks magic, version, folder path and entry count,
 * and fills the entry list and a name-to-position map. Entry names are views into that buffer, so
 * they stay valid only while the index lives. Any check that fails yields an empty index. save()
 * writes the same layout, and find() looks entries up by their raw name bytes.
 */
#include "media/album_index.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtEndian>

#include <cstring>

namespace orvex {
namespace {

// Layout (little-endian): magic, version, folder path length and UTF-8 bytes,
// entry count, then per entry inode (8), size (8), modification time in ns
// (8), name length (2) and name bytes. Update kVersion when it changes.
constexpr char kMagic[8] = {'P', 'V', 'A', 'L', 'B', 'I', 'D', 'X'};
constexpr quint32 kVersion = 1;
// Bytes per entry before its name, 26. load rejects a count whose entries cannot fit in the bytes
// left: 1000 entries need at least 26000. The product is taken in 64 bits so a huge count cannot
// wrap.
constexpr std::size_t kEntryFixed_bytes = 8 + 8 + 8 + 2;

// A cursor over the buffer. Each read checks the bytes left first, so a truncated file fails the
// load instead of reading past its end.
class Reader {
 public:
  explicit Reader(const QByteArray& bytes) : m_data(bytes.constData()), m_left(bytes.size()) {}

  template <typename T>
  bool read(T& value) {
    if (m_left < static_cast<qsizetype>(sizeof(T))) return false;
    value = qFromLittleEndian<T>(m_data);
    skip(sizeof(T));
    return true;
  }
  // Hands back a pointer into the buffer, not a copy.
  bool bytes(std::size_t n, const char*& at) {
    if (static_cast<std::size_t>(m_left) < n) return false;
    at = m_data;
    skip(n);
    return true;
  }
  [[nodiscard]] qsizetype left() const { return m_left; }

 private:
  void skip(std::size_t n) {
    m_data += n;
    m_left -= static_cast<qsizetype>(n);
  }
  const char* m_data;
  qsizetype m_left;
};

template <typename T>
void append(QByteArray& out, T value) {
  char bytes[sizeof(T)];
  qToLittleEndian<T>(value, bytes);
  out.append(bytes, sizeof(T));
}

}  // namespace

QString cacheHome() {
#ifdef Q_OS_WIN
  return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
#else
  // A relative XDG_CACHE_HOME is ignored, as the XDG rules ask, and ~/.cache is used instead.
  const QString xdg = qEnvironmentVariable("XDG_CACHE_HOME");
  if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return xdg;
  return QDir::homePath() + QStringLiteral("/.cache");
#endif
}

QString AlbumIndex::pathFor(const QString& folder) {
  // The folder is cleaned before hashing, so "a/b/" and "a/b" share one index file. load compares
  // the stored path with the same cleaned form.
  const QByteArray key = QDir::cleanPath(QDir::fromNativeSeparators(folder)).toUtf8();
  return cacheHome() + QStringLiteral("/pivora/album-index/") +
         QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex()) +
         QStringLiteral(".bin");
}

AlbumIndex AlbumIndex::load(const QString& folder) {
  AlbumIndex index;
  QFile file(pathFor(folder));
  if (!file.open(QIODevice::ReadOnly)) return index;
  // Kept in the index because every entry's name points into these bytes.
  index.m_buffer = file.readAll();
  Reader in(index.m_buffer);
  const char* magic = nullptr;
  quint32 version = 0;
  quint32 pathLength = 0;
  const char* path = nullptr;
  quint32 count = 0;
  const QByteArray expected = QDir::cleanPath(QDir::fromNativeSeparators(folder)).toUtf8();
  if (!in.bytes(sizeof(kMagic), magic) || std::memcmp(magic, kMagic, sizeof(kMagic)) != 0 ||
      !in.read(version) || version != kVersion || !in.read(pathLength) ||
      !in.bytes(pathLength, path) || QByteArray(path, pathLength) != expected || !in.read(count) ||
      static_cast<quint64>(count) * kEntryFixed_bytes > static_cast<quint64>(in.left())) {
    return AlbumIndex();
  }
  index.m_files.reserve(count);
  index.m_byName.reserve(count);
  for (quint32 i = 0; i < count; ++i) {
    IndexedFile entry;
    quint16 nameLength = 0;
    const char* name = nullptr;
    if (!in.read(entry.inode) || !in.read(entry.sizeBytes) || !in.read(entry.modifiedNs) ||
        !in.read(nameLength) || !in.bytes(nameLength, name)) {
      return AlbumIndex();
    }
    entry.name = std::string_view(name, nameLength);
    // The value is the entry's position in m_files, taken before push_back adds it.
    index.m_byName.emplace(entry.name, index.m_files.size());
    index.m_files.push_back(entry);
  }
  return index;
}

bool AlbumIndex::save(const QString& folder, const std::vector<Entry>& files) {
  const QString path = pathFor(folder);
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  QByteArray out;
  const QByteArray folderBytes = QDir::cleanPath(QDir::fromNativeSeparators(folder)).toUtf8();
  out.reserve(static_cast<qsizetype>(64 + folderBytes.size() + files.size() * 56));
  out.append(kMagic, sizeof(kMagic));
  append<quint32>(out, kVersion);
  append<quint32>(out, static_cast<quint32>(folderBytes.size()));
  out.append(folderBytes);
  // A zero count is written first and replaced at the end, because names longer than 65535 bytes
  // are skipped. Three files with one such name store a count of 2.
  qsizetype countAt = out.size();
  append<quint32>(out, 0);
  quint32 count = 0;
  for (const Entry& e : files) {
    if (e.name.size() > 0xffff) continue;  // no file system has such names
    append<quint64>(out, e.inode);
    append<qint64>(out, e.sizeBytes);
    append<qint64>(out, e.modifiedNs);
    append<quint16>(out, static_cast<quint16>(e.name.size()));
    out.append(e.name);
    ++count;
  }
  qToLittleEndian<quint32>(count, out.data() + countAt);
  // QSaveFile writes to a temporary file and replaces the old index only on commit, so a failed
  // write leaves the previous index in place.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  if (file.write(out) != out.size()) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

const IndexedFile* AlbumIndex::find(std::string_view name) const {
  const auto found = m_byName.find(name);
  // The pointer is into m_files and is valid while this index lives. It is null when the name is
  // unknown.
  return found == m_byName.end() ? nullptr : &m_files[found->second];
}

}  // namespace orvex
