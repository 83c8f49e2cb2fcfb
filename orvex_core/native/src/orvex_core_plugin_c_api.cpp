/*
 * Exports the C entry point through which the host registers the plugin. It finds the host's C++
 * registrar wrapper for the raw registrar and passes it to the plugin's registration, logging any
 * exception.
 */
#include "orvex_core/orvex_core_plugin_c_api.h"

#include <exception>

#include "console.h"
#include "host/client/plugin_registrar.h"
#include "orvex_core_plugin.h"

extern "C" ORVEX_PLUGIN_EXPORT void OrvexCorePluginRegisterWithRegistrar(
    OrvexRegistrar* registrar) {
  // Nothing may unwind into the host across the C boundary.
  try {
    host::PluginRegistrar* wrapper =
        host::PluginRegistrarManager::Instance().GetRegistrar(registrar);
    // With no wrapper for this registrar, nothing is registered and nothing is logged.
    if (!wrapper) return;
    orvex_core::OrvexCorePlugin::RegisterWithRegistrar(wrapper);
  } catch (const std::exception& error) {
    orvex_core::ConsoleLine(std::string("Plugin registration failed: ") + error.what());
  } catch (...) {
    orvex_core::ConsoleLine("Plugin registration failed");
  }
}
