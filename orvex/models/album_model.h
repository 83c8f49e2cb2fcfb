// One media file of the album folder.
//
// The album has no index: it is whatever photo and video files the folder
// holds, modelled anew on every listing. An AlbumModel is an immutable value.
#pragma once

#include <QDateTime>
#include <QFileInfo>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <string_view>

namespace orvex {

// Media kinds by extension (the text after the last "." of the name,
// lower-cased; a name without "." is its own extension). Update
// kKnownExtensions (album_model.cpp) when you add an extension.
//   photo: jpg jpeg png gif bmp webp heic heif      video: mp4 mov avi mkv flv wmv 3gp webm
enum class MediaKind { photo, video };

[[nodiscard]] QString extensionOfName(const QString& fileName);
// None for every extension that is not a media one (those files are never listed).
[[nodiscard]] std::optional<MediaKind> mediaKindOfExtension(const QString& lowerCaseExtension);
// The same for an extension given as lower-case ASCII bytes.
[[nodiscard]] std::optional<MediaKind> mediaKindOfAsciiExtension(
    std::string_view lowerCaseExtension);
[[nodiscard]] std::optional<MediaKind> mediaKindOfName(const QString& fileName);

// A time in milliseconds since the epoch cut to the whole second at or before
// it. Times in the first second past the earliest a qint64 holds have no whole
// second below them and give the earliest whole second there is.
[[nodiscard]] qint64 wholeSecondsOfMs(qint64 ms);

// Size for display: "1023 B", "1.00 KB", "1.50 MB", "2.00 GB" (1024-based, two decimals).
[[nodiscard]] QString formatFileSize(qint64 bytes);

class AlbumModel final {
 public:
  static inline const QString kPhotoType = QStringLiteral("1");
  static inline const QString kVideoType = QStringLiteral("2");

  AlbumModel() = default;
  AlbumModel(QString path, QString name, QString fileType, QString fileSize, QString videoDuration,
             QDateTime createTime);

  // How much of the modification time createTime keeps.
  enum class TimePrecision { wholeSeconds, full };

  // Builds the model from the file's status as `file` holds it (QFileInfo
  // caches; refresh() it first for a fresh read). Blocking: one stat at most.
  // A file that is not a regular file gets the size text "0"; createTime is
  // the modification time cut to whole seconds, in local time.
  [[nodiscard]] static AlbumModel fromFile(const QFileInfo& file);
  // The same from a status read elsewhere (a listing reads each file's status
  // once): the size when it is a regular file, the modification time in
  // milliseconds since the epoch when known.
  [[nodiscard]] static AlbumModel fromStatus(QString path, std::optional<qint64> regularFileBytes,
                                             std::optional<qint64> modifiedMsSinceEpoch,
                                             TimePrecision precision = TimePrecision::wholeSeconds);

  // The same for a listed media file whose name and kind the listing knows
  // (no parsing of the path): `path` is the folder's path and `name`.
  [[nodiscard]] static AlbumModel fromListing(QString path, QString name, MediaKind kind,
                                              qint64 regularFileBytes, qint64 modifiedMsSinceEpoch,
                                              TimePrecision precision);

  [[nodiscard]] const QString& path() const { return m_path; }
  [[nodiscard]] const QString& name() const { return m_name; }
  // kPhotoType or kVideoType; a name of no known kind counts as a photo.
  [[nodiscard]] const QString& fileType() const { return m_fileType; }
  [[nodiscard]] bool isVideo() const { return m_fileType == kVideoType; }
  // Made from the size when asked (a listing of many files formats none).
  [[nodiscard]] QString fileSize() const;
  // Always "" (the viewer reads the duration from the player).
  [[nodiscard]] const QString& videoDuration() const { return m_videoDuration; }
  // Made from the time when asked: a local date-time costs a time-zone
  // lookup, which a listing of many files would pay for every file.
  [[nodiscard]] QDateTime createTime() const;
  // createTime in milliseconds since the epoch; none when unknown.
  [[nodiscard]] std::optional<qint64> createTimeMs() const { return m_createMs; }

  // Keys "path", "name", "fileType", "fileSize", "videoDuration", "createTime"
  // (the last as a QDateTime, not text).
  [[nodiscard]] QVariantMap toJson() const;
  // "AlbumModel(path: …, name: …, fileType: …, fileSize: …, videoDuration: …, createTime: …)"
  [[nodiscard]] QString toString() const;
  [[nodiscard]] QFileInfo toFile() const { return QFileInfo(m_path); }

  // Equal when every field reads the same (the path is compared first, so a
  // search through a listing costs one string comparison per entry).
  friend bool operator==(const AlbumModel& a, const AlbumModel& b);

 private:
  QString m_path;
  QString m_name;
  QString m_fileType;
  // Either the size of a regular file or the text ("0" for any other file).
  std::optional<qint64> m_sizeBytes;
  QString m_fileSizeText;
  QString m_videoDuration;
  // Either milliseconds since the epoch or a given date-time.
  std::optional<qint64> m_createMs;
  QDateTime m_createTime;
};

}  // namespace orvex

Q_DECLARE_METATYPE(orvex::AlbumModel)
