// The key-value preference store (QSettings, one store per user and app).
//
// init() opens the store once at start-up (AppSetup::initApp awaits it); the
// getters read it afterwards. Keys are "<Class>.<name>" ("SpKeys.app_language").
// A store that cannot be opened is traced and the app carries on without
// stored preferences: every getter then answers none.
// Thread: GUI thread.
#pragma once

#include <QString>
#include <QVariant>

#include <optional>

#include <qcoro/qcorotask.h>

namespace orvex {

class SpUtil final {
 public:
  SpUtil() = delete;

  static QCoro::Task<> init();
  [[nodiscard]] static bool isReady();

  // The stored text under `key`, or none (also when the stored value is not a text).
  [[nodiscard]] static std::optional<QString> getString(const QString& key);
  [[nodiscard]] static std::optional<bool> getBool(const QString& key);
  static void setString(const QString& key, const QString& value);
  static void setBool(const QString& key, bool value);
  static void remove(const QString& key);
};

}  // namespace orvex
