// A full disk for a test: while it lives, this process (and every process it
// starts) cannot grow a file past `limit_bytes`; a write past it fails with
// EFBIG instead of raising SIGXFSZ. Restores both when it goes.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace orvex::test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit_bytes) {
    m_active = ::getrlimit(RLIMIT_FSIZE, &m_saved) == 0;
    if (!m_active) return;
    m_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = m_saved;
    limited.rlim_cur = limit_bytes;
    m_active = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() {
    if (m_active) ::setrlimit(RLIMIT_FSIZE, &m_saved);
    if (m_handler != SIG_ERR) std::signal(SIGXFSZ, m_handler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // False when the limit could not be set (the test proves nothing then).
  [[nodiscard]] bool active() const { return m_active; }

 private:
  rlimit m_saved{};
  void (*m_handler)(int) = SIG_ERR;
  bool m_active = false;
};

}  // namespace orvex::test
