/*
 * Implements the durable file steps on Unix with raw descriptors, so the result of every write,
 * fsync and close is checked; elsewhere it falls back to QFile calls. moveNoReplace tries a
 * no-replace rename, then link plus unlink, then a synced copy beside the destination linked into
 * place, and removes the source only once the destination name holds the data. Failures become
 * FileError values carrying the strerror text and errno. The disk-full tests read an error code,
 * English or local strerror words, or statvfs free space.
 */
#include "base/durable_file.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

#include "base/trace.h"

namespace orvex::file {
namespace {

#ifdef Q_OS_UNIX
FileError systemError(const QString& what, int code) {
  // The text is the caller's description followed by the system's words for `code` in the local
  // encoding.
  return {QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(code))), code};
}

QByteArray native(const QString& path) {
  // Converts to the 8-bit file-name encoding the system calls take.
  return QFile::encodeName(path);
}

// Closes a descriptor when the scope ends.
class Fd {
 public:
  explicit Fd(int fd) : m_fd(fd) {}
  ~Fd() {
    // A negative descriptor, from a failed open or after close(), is never closed.
    if (m_fd >= 0) ::close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return m_fd; }
  // Closes now and reports the result (a deferred write error shows here).
  int close() {
    const int result = ::close(m_fd);
    // Set to -1 even when close fails, so the destructor never closes that number again, which may
    // already belong to another file.
    m_fd = -1;
    return result;
  }

 private:
  int m_fd;
};

FileError syncPath(const QString& path, int flags, const QString& what) {
  // Opened only to fsync the descriptor; O_DIRECTORY lets the same helper sync a folder.
  Fd fd(::open(native(path).constData(), flags | O_CLOEXEC));
  if (fd.get() < 0) return systemError(QStringLiteral("Cannot open %1 %2").arg(what, path), errno);
  if (::fsync(fd.get()) != 0) {
    return systemError(QStringLiteral("Cannot sync %1 %2").arg(what, path), errno);
  }
  if (fd.close() != 0) {
    return systemError(QStringLiteral("Cannot close %1 %2").arg(what, path), errno);
  }
  return {};
}

// Copies `source` into a new file beside `destination`, synced, with the
// user's mode; yields its path in `temporary`.
FileError copyBeside(const QString& source, const QString& destination, QString& temporary) {
  Fd in(::open(native(source).constData(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return systemError(QStringLiteral("Cannot read %1").arg(source), errno);
  const QString folder = QFileInfo(destination).absolutePath();
  int outFd = -1;
  // Up to 100 random names of 8 hex digits are tried; O_EXCL makes a taken name fail with EEXIST
  // instead of opening that file, and any other error stops at once.
  for (int attempt = 0; attempt < 100 && outFd < 0; ++attempt) {
    temporary = folder + QStringLiteral("/.moving_%1")
                             .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    outFd = ::open(native(temporary).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                   userFileMode());
    if (outFd < 0 && errno != EEXIST) {
      return systemError(QStringLiteral("Cannot create a file in %1").arg(folder), errno);
    }
  }
  // All 100 names were taken; reported with EEXIST.
  if (outFd < 0) return {QStringLiteral("No free temporary name in %1").arg(folder), EEXIST};
  Fd out(outFd);
  // Every failure after the temporary file exists removes it, so a failed copy leaves nothing
  // beside the destination.
  const auto fail = [&](FileError error) {
    ::unlink(native(temporary).constData());
    return error;
  };
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      // A read interrupted by a signal is retried, not reported.
      if (errno == EINTR) continue;
      return fail(systemError(QStringLiteral("Cannot read %1").arg(source), errno));
    }
    if (n == 0) break;
    // write may take fewer bytes than asked, so the loop goes on from the offset until the whole
    // chunk is written.
    for (ssize_t written = 0; written < n;) {
      const ssize_t w = ::write(out.get(), buffer.data() + written, std::size_t(n - written));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(systemError(QStringLiteral("Cannot write %1").arg(temporary), errno));
      }
      written += w;
    }
  }
  if (::fchmod(out.get(), userFileMode()) != 0) {
    return fail(systemError(QStringLiteral("Cannot set the mode of %1").arg(temporary), errno));
  }
  if (::fsync(out.get()) != 0) {
    return fail(systemError(QStringLiteral("Cannot sync %1").arg(temporary), errno));
  }
  if (out.close() != 0) {
    return fail(systemError(QStringLiteral("Cannot close %1").arg(temporary), errno));
  }
  return {};
}
#endif

}  // namespace

bool FileError::diskFull() const {
  return isDiskFullCode(code);
}

bool isDiskFullCode(int code) {
#ifdef Q_OS_UNIX
  // Off Unix no code counts as full, so only the English words of textSaysDiskFull can report it
  // there.
  return code == ENOSPC || code == EDQUOT || code == EFBIG;
#else
  Q_UNUSED(code);
  return false;
#endif
}

bool textSaysDiskFull(const QString& text) {
  // The C library's English words: a child process (ffmpeg) may run in
  // another language than ours.
  for (const char* words : {"No space left on device", "Disk quota exceeded", "File too large"}) {
    if (text.contains(QLatin1String(words), Qt::CaseInsensitive)) return true;
  }
#ifdef Q_OS_UNIX
  // Also matches this process's localised strerror wording, for texts written in our own language.
  for (const int code : {ENOSPC, EDQUOT, EFBIG}) {
    if (text.contains(QString::fromLocal8Bit(std::strerror(code)), Qt::CaseInsensitive)) {
      return true;
    }
  }
#endif
  return false;
}

bool folderIsFull(const QString& folder) {
#ifdef Q_OS_UNIX
  struct statvfs info {};
  // A folder whose file system cannot be read counts as not full.
  if (::statvfs(native(folder).constData(), &info) != 0) return false;
  constexpr unsigned long long kLeast_bytes = 64 * 1024;
  // f_bavail counts blocks free to unprivileged writers, each f_frsize bytes: 15 blocks of 4096
  // give 61440 bytes, under 65536, so full.
  return static_cast<unsigned long long>(info.f_bavail) * info.f_frsize < kLeast_bytes;
#else
  Q_UNUSED(folder);
  return false;
#endif
}

bool durationsAgree(double source_s, double copy_s) {
  if (source_s <= 0 || copy_s <= 0) return false;
  // A 60 s source allows 3 s (5 %), so a 57.5 s copy agrees; a 4 s source allows 0.5 s, so a 3.4 s
  // copy does not.
  return std::abs(source_s - copy_s) <= std::max(0.5, 0.05 * source_s);
}

unsigned userFileMode() {
#ifdef Q_OS_UNIX
  // call_once works the mode out once per process, even with callers on several threads; umask
  // changes after that are not seen.
  static std::once_flag once;
  static unsigned mode = 0644;
  std::call_once(once, [] {
    // Linux reports the umask without changing it; elsewhere it is read by
    // setting it back at once (early, from the first caller).
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
      for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("Umask:")) continue;
        bool ok = false;
        // The Umask value is octal: "0022" gives mask 022 and mode 0644.
        const unsigned mask = line.mid(6).trimmed().toUInt(&ok, 8);
        if (ok) {
          mode = 0666U & ~mask;
          return;
        }
      }
    }
    // umask() returns the previous mask only by setting a new one, so the old mask is put back at
    // once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    mode = 0666U & ~unsigned(mask);
  });
  return mode;
#else
  return 0666;
#endif
}

void applyUserFileMode(const QString& path) {
#ifdef Q_OS_UNIX
  // A failed chmod is only traced; the file keeps the mode it had.
  if (::chmod(native(path).constData(), userFileMode()) != 0) {
    trace(QStringLiteral("Cannot set the mode of %1: %2")
              .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
  }
#else
  Q_UNUSED(path);
#endif
}

FileError writeWhole(const QString& path, const QByteArray& data) {
#ifdef Q_OS_UNIX
  // open reduces the 0666 by the umask, as userFileMode does; an existing file keeps its mode and
  // is truncated.
  Fd fd(::open(native(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return systemError(QStringLiteral("Cannot create %1").arg(path), errno);
  // Loops because write may take part of the buffer; EINTR is retried.
  for (qsizetype written = 0; written < data.size();) {
    const ssize_t n =
        ::write(fd.get(), data.constData() + written, std::size_t(data.size() - written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError(QStringLiteral("Cannot write %1").arg(path), errno);
    }
    written += n;
  }
  // Synced before close, so the content is on disk when success is returned.
  if (::fsync(fd.get()) != 0) return systemError(QStringLiteral("Cannot sync %1").arg(path), errno);
  if (fd.close() != 0) return systemError(QStringLiteral("Cannot close %1").arg(path), errno);
  return {};
#else
  // Off Unix the data is flushed to the system but not synced, and a failure carries code 0.
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size() ||
      !file.flush()) {
    return {QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()), 0};
  }
  return {};
#endif
}

FileError syncFile(const QString& path) {
#ifdef Q_OS_UNIX
  return syncPath(path, O_RDONLY, QStringLiteral("file"));
#else
  Q_UNUSED(path);
  // Off Unix there is nothing to sync and success is reported.
  return {};
#endif
}

FileError syncFolder(const QString& path) {
#ifdef Q_OS_UNIX
  return syncPath(path, O_RDONLY | O_DIRECTORY, QStringLiteral("folder"));
#else
  Q_UNUSED(path);
  return {};
#endif
}

#ifdef Q_OS_UNIX
namespace {
void traceFailure(const FileError& error) {
  if (error.failed()) trace(error.text);
}
}  // namespace
#endif

FileError moveNoReplace(const QString& source, const QString& destination) {
#ifdef Q_OS_UNIX
  const QByteArray from = native(source);
  const QByteArray to = native(destination);
  const QString folder = QFileInfo(destination).absolutePath();
  const QString sourceFolder = QFileInfo(source).absolutePath();
  // The source is synced first, so its data is on disk before any name changes; a failed sync
  // stops before anything moves.
  if (FileError synced = syncFile(source); synced.failed()) return synced;
  // Once the file is in place the move has happened: what follows cannot
  // undo it, so a failed folder sync is traced, never reported as a failed
  // move (a caller would try again a move whose source is gone).
  const auto settle = [&] {
    applyUserFileMode(destination);
    traceFailure(syncFolder(folder));
    // The source folder lost a name, so it is synced as well when it differs from the
    // destination's.
    if (sourceFolder != folder) traceFailure(syncFolder(sourceFolder));
    return FileError{};
  };
  if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
    return settle();
  }
  int code = errno;
  // A file already holds the destination name; nothing has been touched.
  if (code == EEXIST)
    return systemError(QStringLiteral("Cannot move to %1").arg(destination), code);
  // These codes are taken to mean the kernel or file system lacks RENAME_NOREPLACE.
  if (code == EINVAL || code == ENOSYS || code == ENOTSUP) {
    // A file system without the no-replace rename: link() never replaces.
    if (::link(from.constData(), to.constData()) == 0) {
      if (::unlink(from.constData()) != 0) {
        // Two names for one file: the new one goes again, the source stays.
        const int unlinkCode = errno;
        if (::unlink(to.constData()) != 0) {
          trace(QStringLiteral("Cannot remove %1 again: %2")
                    .arg(destination, QString::fromLocal8Bit(std::strerror(errno))));
        }
        return systemError(QStringLiteral("Cannot remove %1 after linking it").arg(source),
                           unlinkCode);
      }
      return settle();
    }
    // link failed; its errno decides below whether to copy instead.
    code = errno;
    if (code == EEXIST) {
      return systemError(QStringLiteral("Cannot move to %1").arg(destination), code);
    }
  }
  // EXDEV (another file system), EPERM (for example no hard links there) and the
  // unsupported-rename codes lead to a copy; any other code is a plain failure.
  if (code != EXDEV && code != EPERM && code != EINVAL && code != ENOSYS && code != ENOTSUP) {
    return systemError(QStringLiteral("Cannot move %1 to %2").arg(source, destination), code);
  }
  // Another file system (or no hard links): a synced copy, linked into place.
  QString temporary;
  // copyBeside leaves no temporary file behind when it fails.
  if (FileError copied = copyBeside(source, destination, temporary); copied.failed()) return copied;
  const auto removeTemporary = [&temporary] {
    if (::unlink(native(temporary).constData()) != 0) {
      trace(QStringLiteral("Cannot remove %1: %2")
                .arg(temporary, QString::fromLocal8Bit(std::strerror(errno))));
    }
  };
  // link never replaces, so a file that appeared at the destination meanwhile gives EEXIST.
  if (::link(native(temporary).constData(), to.constData()) != 0) {
    const int linkCode = errno;
    // When linking fails for another reason, a no-replace rename of the temporary is tried; if it
    // succeeds the temporary name is gone and nothing needs removing.
    if (linkCode == EEXIST || ::renameat2(AT_FDCWD, native(temporary).constData(), AT_FDCWD,
                                          to.constData(), RENAME_NOREPLACE) != 0) {
      // Here errno is the rename's: an EEXIST from link skips the rename entirely.
      const int failure = linkCode == EEXIST ? linkCode : errno;
      removeTemporary();
      return systemError(QStringLiteral("Cannot move to %1").arg(destination), failure);
    }
  } else {
    // After the link the temporary is a second name for the copy; dropping it leaves the data
    // under the destination.
    removeTemporary();
  }
  // The copy is in place: the move has happened, as after a rename, and the
  // source goes (two copies would come back as two album files).
  traceFailure(syncFolder(folder));
  // A source that cannot be removed is only traced: the destination already holds the full synced
  // copy, so the move counts as done.
  if (::unlink(from.constData()) != 0) {
    trace(QStringLiteral("Cannot remove %1 after copying it to %2: %3")
              .arg(source, destination, QString::fromLocal8Bit(std::strerror(errno))));
  } else {
    traceFailure(syncFolder(sourceFolder));
  }
  return {};
#else
  // Off Unix the existence check and the rename are two separate steps; QFile::rename does not
  // overwrite an existing file either.
  if (QFileInfo::exists(destination)) {
    return {QStringLiteral("%1 already exists").arg(destination), 0};
  }
  if (QFile::rename(source, destination)) return {};
  return {QStringLiteral("Cannot move %1 to %2").arg(source, destination), 0};
#endif
}

}  // namespace orvex::file
