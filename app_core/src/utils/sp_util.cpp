/*
 * Wraps one process-wide QSettings as a typed preference store. init() creates it once. Until
 * then, and after test::forgetPreferenceStore() resets it, every getter returns nullopt and
 * setters and remove() do nothing. Getters also return nullopt for a missing key or a value of the
 * wrong type, so callers can tell "absent" from false or empty.
 */
#include "app_core/sp_util.h"

#include <QFileInfo>
#include <QSettings>

#include <memory>

#include "app_core_test_support/test_hooks.h"
#include "base/trace.h"

namespace orvex {
namespace {

std::unique_ptr<QSettings> g_store;

}  // namespace

QCoro::Task<> SpUtil::init() {
  if (!g_store) {
    auto store = std::make_unique<QSettings>();
    // A store that does not exist yet is fine (it is made at the first write).
    const QFileInfo file(store->fileName());
    // Only an existing but unreadable file is reported, and the store is installed anyway.
    if (file.exists() && !file.isReadable()) {
      traceError(QStringLiteral("SpUtil: cannot open the preference store ") + store->fileName());
    }
    g_store = std::move(store);
  }
  co_return;
}

bool SpUtil::isReady() {
  return g_store != nullptr;
}

std::optional<QString> SpUtil::getString(const QString& key) {
  if (!g_store) return std::nullopt;
  const QVariant value = g_store->value(key);
  // Only a value typed as a string counts; for example, a stored integer 5 yields nullopt rather
  // than "5".
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  return value.toString();
}

std::optional<bool> SpUtil::getBool(const QString& key) {
  if (!g_store) return std::nullopt;
  const QVariant value = g_store->value(key);
  if (!value.isValid()) return std::nullopt;
  // The native store keeps booleans as the texts "true"/"false".
  if (value.typeId() == QMetaType::Bool) return value.toBool();
  const QString text = value.toString();
  if (text == QLatin1String("true")) return true;
  if (text == QLatin1String("false")) return false;
  // Any other text, such as "1" or "yes", is treated as absent.
  return std::nullopt;
}

void SpUtil::setString(const QString& key, const QString& value) {
  if (g_store) g_store->setValue(key, value);
}

void SpUtil::setBool(const QString& key, bool value) {
  if (g_store) g_store->setValue(key, value);
}

void SpUtil::remove(const QString& key) {
  if (g_store) g_store->remove(key);
}

void test::forgetPreferenceStore() {
  g_store.reset();
}

}  // namespace orvex
