// Small owners for GStreamer references, shared by the GStreamer backend's
// parts. Thread: any (GStreamer's reference counts are atomic).
#pragma once

#include <gst/gst.h>

#include <QString>

#include <memory>

#include "capture/capture_service.h"

namespace orvex::gst {

struct ObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) gst_object_unref(object);
  }
};
struct CapsUnref {
  void operator()(GstCaps* caps) const {
    if (caps != nullptr) gst_caps_unref(caps);
  }
};
struct SampleUnref {
  void operator()(GstSample* sample) const {
    if (sample != nullptr) gst_sample_unref(sample);
  }
};
struct StructureFree {
  void operator()(GstStructure* structure) const {
    if (structure != nullptr) gst_structure_free(structure);
  }
};

using ElementPtr = std::unique_ptr<GstElement, ObjectUnref>;
using BusPtr = std::unique_ptr<GstBus, ObjectUnref>;
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;
using SamplePtr = std::unique_ptr<GstSample, SampleUnref>;
using StructurePtr = std::unique_ptr<GstStructure, StructureFree>;
// A device shared between the watcher thread and the pipelines.
using DevicePtr = std::shared_ptr<GstDevice>;

// Takes over one reference of `device` (none taken when null).
inline DevicePtr adoptDevice(GstDevice* device) {
  return DevicePtr(device, [](GstDevice* d) {
    if (d != nullptr) gst_object_unref(d);
  });
}

// Makes an element of `factory` (named `name`, when given) inside `bin`,
// which owns it from then on: whatever was made before a later failure goes
// with the bin. Throws CaptureError when GStreamer has no such element.
inline GstElement* makeIn(GstBin* bin, const char* factory, const char* name = nullptr) {
  GstElement* element = gst_element_factory_make(factory, name);
  if (element == nullptr) {
    throw CaptureError(
        QStringLiteral("The GStreamer element %1 is missing").arg(QString::fromUtf8(factory)));
  }
  gst_bin_add(bin, element);
  return element;
}

// The text of a GLib string, freed.
inline QString takeString(gchar* text) {
  const QString result = QString::fromUtf8(text);
  g_free(text);
  return result;
}

// A string field of `structure`, empty when absent or not a string.
inline QString stringField(const GstStructure* structure, const char* name) {
  if (structure == nullptr) return {};
  const gchar* value = gst_structure_get_string(structure, name);
  return value == nullptr ? QString() : QString::fromUtf8(value);
}

}  // namespace orvex::gst
