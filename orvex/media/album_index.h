// AlbumIndex: an album folder's media files as last listed (name, inode,
// size, modification time), kept in the cache folder so the next visit shows
// the album from the folder's names alone, before every file's status has
// been read again.
//
// File: <cache home>/pivora/album-index/<hash of the folder path>.bin, with
// the folder path inside (a hash collision reads as no index). Written whole
// (QSaveFile). A missing, unreadable, foreign or corrupt file is an empty
// index; nothing here trusts the file's lengths.
// Thread: any; blocking file I/O (call on a worker).
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvex {

// The per-user cache folder: $XDG_CACHE_HOME when it is an absolute path,
// else ~/.cache (the platform's cache location on Windows).
[[nodiscard]] QString cacheHome();

struct IndexedFile {
  std::string_view name;  // file name bytes, into the index's buffer
  std::uint64_t inode = 0;
  std::int64_t sizeBytes = 0;
  std::int64_t modifiedNs = 0;  // since the epoch
};

class AlbumIndex final {
 public:
  // The index of `folder` as saved, or an empty one.
  [[nodiscard]] static AlbumIndex load(const QString& folder);
  // Saves `files` as the index of `folder`. False when it could not be written.
  struct Entry {
    QByteArray name;
    std::uint64_t inode = 0;
    std::int64_t sizeBytes = 0;
    std::int64_t modifiedNs = 0;
  };
  static bool save(const QString& folder, const std::vector<Entry>& files);
  [[nodiscard]] static QString pathFor(const QString& folder);

  // The indexed file of that name, or null.
  [[nodiscard]] const IndexedFile* find(std::string_view name) const;
  [[nodiscard]] std::size_t size() const { return m_files.size(); }
  [[nodiscard]] bool isEmpty() const { return m_files.empty(); }

 private:
  QByteArray m_buffer;
  std::vector<IndexedFile> m_files;
  std::unordered_map<std::string_view, std::size_t> m_byName;
};

}  // namespace orvex
