// The plugin library's one export. The host calls it once, on its platform
// thread, while the application starts; the plugin then serves the channel
// "orvex_core" until the host destroys the registrar.
#pragma once

#include "host/plugin_api.h"

#ifdef __cplusplus
extern "C" {
#endif

ORVEX_PLUGIN_EXPORT void OrvexCorePluginRegisterWithRegistrar(OrvexRegistrar* registrar);

#ifdef __cplusplus
}
#endif
