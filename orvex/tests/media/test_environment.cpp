// One application object for the whole test binary (created before the first
// test, destroyed after the last); nothing may touch real user folders.
#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

#include <gtest/gtest.h>

namespace {

class MediaTestEnvironment final : public testing::Environment {
 public:
  void SetUp() override {
    QStandardPaths::setTestModeEnabled(true);
    // The album index and thumbnails go to the cache folder: this run's own.
    qputenv("XDG_CACHE_HOME", m_cache.path().toUtf8());
    m_app = std::make_unique<QCoreApplication>(m_argc, m_argv);
  }
  void TearDown() override { m_app.reset(); }

 private:
  int m_argc = 1;
  char m_name[18] = "orvex_media_tests";
  char* m_argv[2] = {m_name, nullptr};
  std::unique_ptr<QCoreApplication> m_app;
  QTemporaryDir m_cache;
};

[[maybe_unused]] testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new MediaTestEnvironment);

}  // namespace
