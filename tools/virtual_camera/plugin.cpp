// The pivoravirtualcamera GStreamer plugin: virtual cameras for tests and the
// demo (GST_PLUGIN_PATH=<build>/lib/gstreamer-1.0). Never installed.
#include <gst/gst.h>

#include "virtual_camera_provider.h"
#include "virtual_camera_src.h"
#include "virtual_microphone_src.h"

namespace {

gboolean PluginInit(GstPlugin* plugin) {
  // The elements are only made by the provider or by name: rank none keeps
  // autovideosrc and autoaudiosrc away from them. The provider ranks above
  // the V4L2 one.
  return gst_element_register(plugin, pivora_vcam::kElementName, GST_RANK_NONE,
                              PIVORA_TYPE_VIRTUAL_CAMERA_SRC) &&
         gst_element_register(plugin, pivora_vcam::kMicrophoneElementName, GST_RANK_NONE,
                              PIVORA_TYPE_VIRTUAL_MICROPHONE_SRC) &&
         gst_device_provider_register(plugin, pivora_vcam::kProviderName, GST_RANK_PRIMARY + 10,
                                      PIVORA_TYPE_VIRTUAL_CAMERA_PROVIDER);
}

}  // namespace

#define PACKAGE "pivora"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, pivoravirtualcamera,
                  "Virtual cameras from the simulation fixture (tests and demos only)", PluginInit,
                  "1.0", "Proprietary", "Pivora", "https://pivora.invalid/")
