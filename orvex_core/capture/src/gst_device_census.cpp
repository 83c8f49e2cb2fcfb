/*
 * Counts the video sources GStreamer sees, by display name, with a device monitor of its own;
 * gives none when GStreamer is not built in, fails to start, or another media backend is chosen.
 */
#include "gst_device_census.h"

#include <QByteArray>

#ifdef ORVEX_HAVE_GSTREAMER
#include <gst/gst.h>
#endif

namespace orvex::capture {

std::optional<QHash<QString, int>> videoSourceCountsByName() {
#ifdef ORVEX_HAVE_GSTREAMER
  const QByteArray backend = qgetenv("QT_MEDIA_BACKEND");
  // An unset variable passes like "gstreamer"; any other value gives none.
  if (!backend.isEmpty() && backend != "gstreamer") return std::nullopt;
  if (!gst_init_check(nullptr, nullptr, nullptr)) return std::nullopt;
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
  QHash<QString, int> counts;
  GList* devices = gst_device_monitor_get_devices(monitor);
  for (GList* it = devices; it != nullptr; it = it->next) {
    auto* device = static_cast<GstDevice*>(it->data);
    gchar* name = gst_device_get_display_name(device);
    // Sources sharing a display name add up, e.g. two identical webcams give that name 2.
    counts[QString::fromUtf8(name)] += 1;
    g_free(name);
  }
  // Frees the list and drops each device's reference.
  g_list_free_full(devices, gst_object_unref);
  gst_object_unref(monitor);
  return counts;
#else
  return std::nullopt;
#endif
}

}  // namespace orvex::capture
