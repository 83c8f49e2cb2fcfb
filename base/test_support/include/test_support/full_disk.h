// A full disk for a test, made one of two ways that a writer sees alike:
//  - fileSizeLimit: the process (and every process it starts meanwhile)
//    cannot grow a file past the room; a write past it fails with EFBIG;
//  - smallFileSystem: the folder is a tmpfs of a few MiB that the test
//    mounts (root only) and fills up to the room; a write past it fails with
//    ENOSPC, as on a real full disk.
// A test runs the same steps for both (a table of the two kinds) and skips
// the second with the reason when it cannot mount.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "test_support/file_size_limit.h"

namespace orvex::test {

enum class FullDiskKind { fileSizeLimit, smallFileSystem };

// Both kinds, for a parameterised test:
//   INSTANTIATE_TEST_SUITE_P(Kinds, Suite, test::everyFullDiskKind(), test::FullDiskKindName());
inline auto everyFullDiskKind() {
  return ::testing::Values(FullDiskKind::fileSizeLimit, FullDiskKind::smallFileSystem);
}
struct FullDiskKindName {
  std::string operator()(const ::testing::TestParamInfo<FullDiskKind>& info) const {
    return info.param == FullDiskKind::fileSizeLimit ? "FileSizeLimit" : "SmallFileSystem";
  }
};

class FullDisk {
 public:
  static constexpr qint64 kSmallFileSystemBytes = 4 * 1024 * 1024;

  // `folder` is where the writes that should fail go. For smallFileSystem it
  // is made and mounted over (what was in it is hidden until the end), so the
  // test puts its files there after this.
  FullDisk(FullDiskKind kind, const QString& folder)
      : m_kind(kind), m_folder(QDir::cleanPath(folder)) {
    if (m_kind != FullDiskKind::smallFileSystem) return;
    if (::geteuid() != 0) {
      m_unavailable = QStringLiteral("mounting a small file system needs root");
      return;
    }
    if (!QDir().mkpath(m_folder)) {
      m_unavailable = QStringLiteral("cannot make ") + m_folder;
      return;
    }
    const QByteArray options = "size=" + QByteArray::number(kSmallFileSystemBytes) + ",mode=0755";
    if (::mount("tmpfs", QFile::encodeName(m_folder).constData(), "tmpfs", 0,
                options.constData()) != 0) {
      m_unavailable =
          QStringLiteral("cannot mount a tmpfs at %1: %2").arg(m_folder, std::strerror(errno));
      return;
    }
    m_mounted = true;
  }

  // Unmounts, also when a test failed half-way; lazily when a process still
  // holds a file there (it goes with the last of them).
  ~FullDisk() {
    if (m_mounted) ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  // Why this kind cannot be made here ("" when it can): skip the test then.
  [[nodiscard]] QString unavailable() const { return m_unavailable; }

  // What fill() made: `ok` false when it could not (a failure of the test
  // itself). Holds the file-size limit, when that is the kind, while it lives.
  struct Filled {
    bool ok = false;
    std::unique_ptr<FileSizeLimit> limit;
  };

  // Leaves about `room_bytes` for new writes in the folder. The file-size
  // limit holds while the returned value lives (and in the processes started
  // meanwhile, for their whole life); the small file system stays full until
  // makeRoom().
  [[nodiscard]] Filled fill(qint64 room_bytes) {
    Filled filled;
    if (!m_unavailable.isEmpty()) return filled;
    if (m_kind == FullDiskKind::fileSizeLimit) {
      filled.limit = std::make_unique<FileSizeLimit>(rlim_t(room_bytes));
      filled.ok = filled.limit->active();
      return filled;
    }
    makeRoom();
    if (!QDir().mkpath(fillerFolder())) return filled;
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(m_folder).constData(), &info) != 0) return filled;
    const qint64 free_bytes = qint64(info.f_bavail) * qint64(info.f_frsize);
    const int fd = ::open(QFile::encodeName(fillerPath()).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return filled;
    const qint64 size = free_bytes - room_bytes;
    filled.ok = size <= 0 || ::posix_fallocate(fd, 0, off_t(size)) == 0;
    ::close(fd);
    return filled;
  }

  // Frees what fill() took on the small file system.
  void makeRoom() {
    if (m_mounted) QFile::remove(fillerPath());
  }

 private:
  // In a folder of its own, so that the test's listings of files pass it by.
  [[nodiscard]] QString fillerFolder() const { return m_folder + QStringLiteral("/.full"); }
  [[nodiscard]] QString fillerPath() const { return fillerFolder() + QStringLiteral("/filler"); }

  FullDiskKind m_kind;
  QString m_folder;
  QString m_unavailable;
  bool m_mounted = false;
};

}  // namespace orvex::test
