/*
 * Keeps the run's single core configuration: setAppConfig stores it, replacing any earlier one,
 * and appConfig reads it, throwing std::logic_error if called before the first set.
 */
#include "app_core/app_config.h"

#include <optional>
#include <stdexcept>

namespace orvex {
namespace {

std::optional<CoreConfig> g_config;

}  // namespace

const CoreConfig& appConfig() {
  if (!g_config) throw std::logic_error("appConfig read before it was set");
  return *g_config;
}

bool hasAppConfig() {
  return g_config.has_value();
}

void setAppConfig(CoreConfig config) {
  // Each null part gets a default-constructed object, so readers can dereference app, intl, widget
  // and dialog without a check.
  if (!config.app) config.app = std::make_shared<AppConfig>();
  if (!config.intl) config.intl = std::make_shared<IntlConfig>();
  if (!config.widget) config.widget = std::make_shared<WidgetConfig>();
  if (!config.dialog) config.dialog = std::make_shared<DialogConfig>();
  g_config = std::move(config);
}

}  // namespace orvex
