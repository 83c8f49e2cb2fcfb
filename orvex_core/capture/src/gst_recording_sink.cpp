#include "gst_recording_sink.h"

#include <QByteArray>

#ifdef ORVEX_HAVE_GSTREAMER
#include <gst/gst.h>
#endif

namespace orvex::capture {

#ifdef ORVEX_HAVE_GSTREAMER
namespace {

// GstFileSink's "buffer-mode" value for writes without a buffer.
constexpr int kUnbuffered = 2;

// Emission hook of GstBin::element-added: runs in the thread that adds, for
// every bin of the process, before the element changes state (the buffer
// mode is read when the file opens).
gboolean onElementAdded(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count < 2 || !G_VALUE_HOLDS_OBJECT(&values[1])) return TRUE;
  auto* element = GST_ELEMENT(g_value_get_object(&values[1]));
  GstElementFactory* factory = element != nullptr ? gst_element_get_factory(element) : nullptr;
  if (factory != nullptr &&
      g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "filesink") == 0) {
    g_object_set(element, "buffer-mode", kUnbuffered, nullptr);
  }
  return TRUE;  // stays installed
}

}  // namespace
#endif

void writeRecordingsUnbuffered() {
#ifdef ORVEX_HAVE_GSTREAMER
  static const bool installed = [] {
    const QByteArray backend = qgetenv("QT_MEDIA_BACKEND");
    if (!backend.isEmpty() && backend != "gstreamer") return false;
    if (!gst_init_check(nullptr, nullptr, nullptr)) return false;
    const guint signal = g_signal_lookup("element-added", GST_TYPE_BIN);
    if (signal == 0) return false;
    return g_signal_add_emission_hook(signal, 0, onElementAdded, nullptr, nullptr) != 0;
  }();
  Q_UNUSED(installed)
#endif
}

}  // namespace orvex::capture
