/*
 * Classifies file names as photo or video through a fixed extension table, and builds AlbumModel
 * values either from a path plus its file status or from a listing that already knows the name and
 * kind. Sizes and times are kept as raw numbers (m_sizeBytes, m_createMs). They become display
 * text or a local QDateTime only when fileSize(), createTime(), toJson() or toString() ask, so a
 * listing of many files pays for neither formatting nor time-zone lookups. The text-and-date
 * constructor stores those forms instead; the accessors fall back to them when no number is held,
 * and equality copes with both forms.
 */
#include "models/album_model.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

namespace orvex {

// Lower-cases after the cut, so "PHOTO.JPG" gives "jpg", "clip.tar.mp4" gives "mp4" and a trailing
// dot gives "".
QString extensionOfName(const QString& fileName) {
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  return (dot < 0 ? fileName : fileName.mid(dot + 1)).toLower();
}

namespace {

struct KnownExtension {
  std::string_view ext;
  MediaKind kind;
};
// A linear scan over these 16 entries; the list in the MediaKind comment of the header mirrors it,
// so both change together.
constexpr KnownExtension kKnownExtensions[] = {
    {"jpg", MediaKind::photo},  {"jpeg", MediaKind::photo}, {"png", MediaKind::photo},
    {"gif", MediaKind::photo},  {"bmp", MediaKind::photo},  {"webp", MediaKind::photo},
    {"heic", MediaKind::photo}, {"heif", MediaKind::photo}, {"mp4", MediaKind::video},
    {"mov", MediaKind::video},  {"avi", MediaKind::video},  {"mkv", MediaKind::video},
    {"flv", MediaKind::video},  {"wmv", MediaKind::video},  {"3gp", MediaKind::video},
    {"webm", MediaKind::video},
};

}  // namespace

std::optional<MediaKind> mediaKindOfAsciiExtension(std::string_view lowerCaseExtension) {
  for (const KnownExtension& known : kKnownExtensions) {
    if (known.ext == lowerCaseExtension) return known.kind;
  }
  return std::nullopt;
}

// Copies into a stack buffer instead of building a new string. More than 8 characters, or any code
// unit at or above 0x80, ends the search at once because no table entry could match. Example:
// "webm" fits and is looked up; "jpég" stops at the é. No lower-casing happens here, so "JPG" is
// not found; callers pass the result of extensionOfName.
std::optional<MediaKind> mediaKindOfExtension(const QString& ext) {
  // Every known extension is ASCII; longer text is none of them.
  char ascii[8];
  if (ext.size() > qsizetype(sizeof ascii)) return std::nullopt;
  for (qsizetype i = 0; i < ext.size(); ++i) {
    const char16_t c = ext.at(i).unicode();
    if (c >= 0x80) return std::nullopt;
    ascii[i] = static_cast<char>(c);
  }
  return mediaKindOfAsciiExtension(std::string_view(ascii, static_cast<std::size_t>(ext.size())));
}

std::optional<MediaKind> mediaKindOfName(const QString& fileName) {
  return mediaKindOfExtension(extensionOfName(fileName));
}

// Example: 2500 gives 2000. For -1500 the remainder is -500, the cut toward zero gives -1000, and
// the negative remainder moves it down to -2000. kEarliest is the lowest multiple of 1000 a qint64
// holds; at that value the extra step would overflow, so it is skipped there.
qint64 wholeSecondsOfMs(qint64 ms) {
  constexpr qint64 kEarliest = std::numeric_limits<qint64>::min() / 1000 * 1000;
  const qint64 below = ms % 1000;  // in (-1000, 1000), the sign of ms
  // Toward zero first (cannot overflow), then one second down for a negative
  // time unless that leaves the range.
  qint64 cut = ms - below;
  if (below < 0 && cut > kEarliest) cut -= 1000;
  return cut;
}

// Units step at 1024: 1536 gives "1.50 KB" and 1023 gives "1023 B". A negative count falls into
// the first branch and prints as plain bytes.
QString formatFileSize(qint64 bytes) {
  constexpr qint64 kKiB = 1024;
  constexpr qint64 kMiB = kKiB * 1024;
  constexpr qint64 kGiB = kMiB * 1024;
  const auto scaled = [bytes](qint64 unit, const char* suffix) {
    return QString::number(static_cast<double>(bytes) / static_cast<double>(unit), 'f', 2) +
           QLatin1String(suffix);
  };
  if (bytes < kKiB) return QString::number(bytes) + QStringLiteral(" B");
  if (bytes < kMiB) return scaled(kKiB, " KB");
  if (bytes < kGiB) return scaled(kMiB, " MB");
  return scaled(kGiB, " GB");
}

AlbumModel::AlbumModel(QString path, QString name, QString fileType, QString fileSize,
                       QString videoDuration, QDateTime createTime)
    : m_path(std::move(path)),
      m_name(std::move(name)),
      m_fileType(std::move(fileType)),
      m_fileSizeText(std::move(fileSize)),
      m_videoDuration(std::move(videoDuration)),
      m_createTime(std::move(createTime)) {
  // A valid date-time is also kept as milliseconds, so createTimeMs() and equality behave as for
  // models built from a status; an invalid one leaves m_createMs empty.
  if (m_createTime.isValid()) m_createMs = m_createTime.toMSecsSinceEpoch();
}

QString AlbumModel::fileSize() const {
  // The byte count wins; only models without one (non-regular files, or the text constructor)
  // return the stored text.
  if (m_sizeBytes) return formatFileSize(*m_sizeBytes);
  return m_fileSizeText;
}

QDateTime AlbumModel::createTime() const {
  // A valid stored date-time is returned as given. Otherwise the milliseconds are converted to
  // local time here, on every call.
  if (m_createTime.isValid() || !m_createMs) return m_createTime;
  return QDateTime::fromMSecsSinceEpoch(*m_createMs, Qt::LocalTime);
}

bool operator==(const AlbumModel& a, const AlbumModel& b) {
  // fileSize() is compared rather than the raw fields, so a byte count and a text that format
  // alike are equal. The stored date-time is compared only when a has no milliseconds; when a has
  // some, equal milliseconds already mean the same instant.
  return a.m_path == b.m_path && a.m_name == b.m_name && a.m_fileType == b.m_fileType &&
         a.m_videoDuration == b.m_videoDuration && a.m_createMs == b.m_createMs &&
         a.fileSize() == b.fileSize() && (a.m_createMs || a.m_createTime == b.m_createTime);
}

AlbumModel AlbumModel::fromFile(const QFileInfo& file) {
  // Uses the time cached in the QFileInfo; an invalid one leaves the time unknown. precision keeps
  // its default of whole seconds.
  const QDateTime modified = file.lastModified();
  return fromStatus(
      file.filePath(), file.isFile() ? std::optional(file.size()) : std::nullopt,
      modified.isValid() ? std::optional(modified.toMSecsSinceEpoch()) : std::nullopt);
}

AlbumModel AlbumModel::fromStatus(QString path, std::optional<qint64> regularFileBytes,
                                  std::optional<qint64> modifiedMsSinceEpoch,
                                  TimePrecision precision) {
  // The name is what follows the last separator of either kind, so a path
  // written with backslashes gives the same name as one with slashes.
  const qsizetype separator =
      std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
  // With no separator of either kind the index is -1, so the whole path becomes the name.
  QString name = path.mid(separator + 1);
  // Anything that is not a video, unknown extensions included, is marked a photo.
  const QString& type =
      mediaKindOfName(name) == MediaKind::video ? AlbumModel::kVideoType : AlbumModel::kPhotoType;
  AlbumModel model;
  model.m_path = std::move(path);
  model.m_name = std::move(name);
  model.m_fileType = type;
  model.m_sizeBytes = regularFileBytes;
  // Non-regular entries have no byte count, so fileSize() falls back to this text.
  if (!regularFileBytes) model.m_fileSizeText = QStringLiteral("0");
  if (modifiedMsSinceEpoch) {
    qint64 ms = *modifiedMsSinceEpoch;
    // Time-zone offsets are whole seconds, so cutting the epoch time cuts the
    // local time alike (and costs no time-zone conversion).
    if (precision == TimePrecision::wholeSeconds) ms = wholeSecondsOfMs(ms);
    model.m_createMs = ms;
  }
  return model;
}

// Takes the name and kind as given and parses nothing. The size and time are always present, so no
// "0" text is needed and createTimeMs() is never empty.
AlbumModel AlbumModel::fromListing(QString path, QString name, MediaKind kind,
                                   qint64 regularFileBytes, qint64 modifiedMsSinceEpoch,
                                   TimePrecision precision) {
  AlbumModel model;
  model.m_path = std::move(path);
  model.m_name = std::move(name);
  model.m_fileType = kind == MediaKind::video ? kVideoType : kPhotoType;
  model.m_sizeBytes = regularFileBytes;
  qint64 ms = modifiedMsSinceEpoch;
  if (precision == TimePrecision::wholeSeconds) ms = wholeSecondsOfMs(ms);
  model.m_createMs = ms;
  return model;
}

QVariantMap AlbumModel::toJson() const {
  // The size and time go through fileSize() and createTime(), so they match what the screen shows.
  return QVariantMap{{QStringLiteral("path"), m_path},
                     {QStringLiteral("name"), m_name},
                     {QStringLiteral("fileType"), m_fileType},
                     {QStringLiteral("fileSize"), fileSize()},
                     {QStringLiteral("videoDuration"), m_videoDuration},
                     {QStringLiteral("createTime"), createTime()}};
}

QString AlbumModel::toString() const {
  return QStringLiteral(
             "AlbumModel(path: %1, name: %2, fileType: %3, fileSize: %4, videoDuration: %5, "
             "createTime: %6)")
      .arg(m_path, m_name, m_fileType, fileSize(), m_videoDuration,
           createTime().toString(Qt::ISODateWithMs));
}

}  // namespace orvex
