/*
 * Lists the simulation fixture's cameras as GStreamer devices and keeps that list in step with the
 * fixture. Probe builds a fresh list straight from the fixture for one-off queries. StartProvider
 * subscribes to the fixture watcher and passes the starting list and every later change through
 * UpdateLocked, which keeps one sunk reference per device in ProviderState::devices, keyed by the
 * camera's Key(). StopProvider unsubscribes and drops those references. Each device owns a copy of
 * its CameraEntry, and CreateElement configures a camera or microphone source element from that
 * copy.
 */
#include "virtual_camera_provider.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "virtual_camera_fixture.h"
#include "virtual_camera_src.h"
#include "virtual_microphone_src.h"

GST_DEBUG_CATEGORY_STATIC(pivora_virtual_camera_provider_debug);
#define GST_CAT_DEFAULT pivora_virtual_camera_provider_debug

// One device type serves both cameras and camera microphones; the microphone flag picks which
// element CreateElement builds.
struct _PivoraVirtualCameraDevice {
  GstDevice parent;
  pivora_vcam::CameraEntry* camera;  // owned
  bool microphone;                   // the camera's microphone rather than the camera
};

G_DEFINE_TYPE(PivoraVirtualCameraDevice, pivora_virtual_camera_device, GST_TYPE_DEVICE)

namespace pivora_vcam {
namespace {

// The devices of one camera: itself and its microphone (null without one);
// each holds a reference.
struct Announced {
  PivoraVirtualCameraDevice* camera = nullptr;
  PivoraVirtualCameraDevice* microphone = nullptr;
};

// Allocated in instance init and deleted in FinalizeProvider; listener_id is 0 whenever no
// subscription is active.
struct ProviderState {
  std::mutex mutex;  // guards devices
  int listener_id = 0;
  // The devices announced, by the camera's identity key.
  std::map<std::string, Announced> devices;
};

// Builds the element from the device's own entry copy, handing it the camera's name, USB instance
// id (null when absent), index and sync-marks flag. The microphone element also gets the tone,
// falling back to 440 Hz, although microphone devices are only made for entries that have a tone.
GstElement* CreateElement(GstDevice* device, const gchar* name) {
  const auto* self = PIVORA_VIRTUAL_CAMERA_DEVICE(device);
  const CameraEntry& camera = *self->camera;
  GstElement* element =
      gst_element_factory_make(self->microphone ? kMicrophoneElementName : kElementName, name);
  // gst_element_factory_make returns null when no element of that name is registered; the null is
  // passed on to the caller.
  if (element == nullptr) return nullptr;
  g_object_set(element, "camera-name", camera.name.c_str(), "usb-instance-id",
               camera.usb_instance_id ? camera.usb_instance_id->c_str() : nullptr, "camera-index",
               static_cast<guint>(camera.index), "sync-marks", camera.sync_marks, nullptr);
  if (self->microphone) {
    g_object_set(element, "tone-hz", camera.microphone_tone_hz.value_or(440.0), nullptr);
  }
  return element;
}

// Frees the CameraEntry copy made in MakeDevice or MakeMicrophoneDevice before the parent's
// finalize runs.
void FinalizeDevice(GObject* object) {
  delete PIVORA_VIRTUAL_CAMERA_DEVICE(object)->camera;
  G_OBJECT_CLASS(pivora_virtual_camera_device_parent_class)->finalize(object);
}

// A new floating device for `camera`.
PivoraVirtualCameraDevice* MakeDevice(const CameraEntry& camera) {
  GstCaps* caps = CapsForFormats(camera.formats);
  GstStructure* properties = gst_structure_new(
      kPropertiesName, "device.path", G_TYPE_STRING, camera.device_path.c_str(), "device.api",
      G_TYPE_STRING, "pivora-virtual", "device.lens", G_TYPE_STRING, camera.lens.c_str(),
      "pivora.camera-index", G_TYPE_INT, camera.index, nullptr);
  // Optional keys are set only when the entry has a value, so consumers find them absent rather
  // than empty.
  if (!camera.controls_json.empty()) {
    gst_structure_set(properties, "pivora.controls", G_TYPE_STRING, camera.controls_json.c_str(),
                      nullptr);
  }
  if (camera.usb_instance_id) {
    gst_structure_set(properties, "usb.instance-id", G_TYPE_STRING, camera.usb_instance_id->c_str(),
                      nullptr);
  }
  auto* device = static_cast<PivoraVirtualCameraDevice*>(g_object_new(
      PIVORA_TYPE_VIRTUAL_CAMERA_DEVICE, "display-name", camera.name.c_str(), "device-class",
      "Video/Source", "caps", caps, "properties", properties, nullptr));
  // The device keeps its own copy, so later fixture changes never alter what an already announced
  // device creates.
  device->camera = new CameraEntry(camera);
  // caps and properties are this function's own references; they are released once the device has
  // been constructed with them.
  gst_caps_unref(caps);
  gst_structure_free(properties);
  return device;
}

// A new floating device for the microphone of `camera`, which has one.
PivoraVirtualCameraDevice* MakeMicrophoneDevice(const CameraEntry& camera) {
  GstCaps* caps = MicrophoneCaps();
  GstStructure* properties =
      gst_structure_new(kMicrophonePropertiesName, "device.api", G_TYPE_STRING, "pivora-virtual",
                        "pivora.camera-index", G_TYPE_INT, camera.index, nullptr);
  if (camera.usb_instance_id) {
    gst_structure_set(properties, "usb.instance-id", G_TYPE_STRING, camera.usb_instance_id->c_str(),
                      nullptr);
  }
  // For example, a camera named "Desk" gives "Desk Microphone".
  const std::string display = camera.name + " Microphone";
  auto* device = static_cast<PivoraVirtualCameraDevice*>(g_object_new(
      PIVORA_TYPE_VIRTUAL_CAMERA_DEVICE, "display-name", display.c_str(), "device-class",
      "Audio/Source", "caps", caps, "properties", properties, nullptr));
  device->camera = new CameraEntry(camera);
  device->microphone = true;
  gst_caps_unref(caps);
  gst_structure_free(properties);
  return device;
}

ProviderState* StateOf(PivoraVirtualCameraProvider* self);

}  // namespace
}  // namespace pivora_vcam

struct _PivoraVirtualCameraProvider {
  GstDeviceProvider parent;
  pivora_vcam::ProviderState* state;  // owned
};

G_DEFINE_TYPE(PivoraVirtualCameraProvider, pivora_virtual_camera_provider, GST_TYPE_DEVICE_PROVIDER)

namespace pivora_vcam {
namespace {

ProviderState* StateOf(PivoraVirtualCameraProvider* self) {
  return self->state;
}

// Whether `a` and `b` announce the same device. A hung stream is the stream's
// state, not another device: a real camera that hangs stays listed, and its
// element follows the flag itself.
bool SameDevice(const CameraEntry& a, const CameraEntry& b) {
  CameraEntry streaming = b;
  streaming.stalled = a.stalled;
  return a == streaming;
}

// Brings the announced devices in line with `cameras`; state->mutex held.
void UpdateLocked(PivoraVirtualCameraProvider* self, const std::vector<CameraEntry>& cameras) {
  ProviderState* state = StateOf(self);
  std::map<std::string, const CameraEntry*> wanted;
  for (const CameraEntry& camera : cameras) wanted.emplace(camera.Key(), &camera);
  for (auto it = state->devices.begin(); it != state->devices.end();) {
    const auto found = wanted.find(it->first);
    if (found != wanted.end() && SameDevice(*found->second, *it->second.camera->camera)) {
      ++it;
      continue;
    }
    GST_INFO_OBJECT(self, "camera \"%s\" removed", it->second.camera->camera->name.c_str());
    if (it->second.microphone != nullptr) {
      gst_device_provider_device_remove(GST_DEVICE_PROVIDER(self),
                                        GST_DEVICE(it->second.microphone));
      gst_object_unref(it->second.microphone);
    }
    gst_device_provider_device_remove(GST_DEVICE_PROVIDER(self), GST_DEVICE(it->second.camera));
    gst_object_unref(it->second.camera);
    it = state->devices.erase(it);
  }
  for (const CameraEntry& camera : cameras) {
    const std::string key = camera.Key();
    // Skips the devices kept by the first pass, and any later duplicate of a key already stored in
    // this pass.
    if (state->devices.contains(key)) continue;
    Announced announced;
    announced.camera = MakeDevice(camera);
    // ref_sink turns the floating reference into the one the map holds; that reference is released
    // by the removal pass or by UnrefAll.
    gst_object_ref_sink(announced.camera);
    if (camera.microphone_tone_hz) {
      announced.microphone = MakeMicrophoneDevice(camera);
      gst_object_ref_sink(announced.microphone);
    }
    state->devices.emplace(key, announced);
    GST_INFO_OBJECT(self, "camera \"%s\" added%s", camera.name.c_str(),
                    announced.microphone != nullptr ? " with its microphone" : "");
    gst_device_provider_device_add(GST_DEVICE_PROVIDER(self), GST_DEVICE(announced.camera));
    if (announced.microphone != nullptr) {
      gst_device_provider_device_add(GST_DEVICE_PROVIDER(self), GST_DEVICE(announced.microphone));
    }
  }
}

// Drops only the map's references; it does not remove the devices from the provider's own list.
void UnrefAll(std::map<std::string, Announced>& devices) {
  for (auto& [key, announced] : devices) {
    gst_object_unref(announced.camera);
    if (announced.microphone != nullptr) gst_object_unref(announced.microphone);
  }
  devices.clear();
}

// Builds a new list independent of the map; the devices are new and floating, and each camera is
// followed by its microphone when its entry has a tone.
GList* Probe(GstDeviceProvider* /*provider*/) {
  GList* devices = nullptr;
  for (const CameraEntry& camera : ReadFixtureCameras()) {
    devices = g_list_append(devices, MakeDevice(camera));
    if (camera.microphone_tone_hz) {
      devices = g_list_append(devices, MakeMicrophoneDevice(camera));
    }
  }
  return devices;
}

gboolean StartProvider(GstDeviceProvider* provider) {
  auto* self = PIVORA_VIRTUAL_CAMERA_PROVIDER(provider);
  ProviderState* state = StateOf(self);
  // Held across subscribing, so a change reported at once waits until the
  // starting list is in place instead of being overwritten by it.
  std::lock_guard lock(state->mutex);
  // Subscribe returns the listener id together with the current list, and that list goes through
  // the same UpdateLocked as later reports.
  auto [id, cameras] =
      FixtureWatcher::Instance().Subscribe([self](const std::vector<CameraEntry>& now) {
        std::lock_guard listener_lock(StateOf(self)->mutex);
        UpdateLocked(self, now);
      });
  state->listener_id = id;
  UpdateLocked(self, cameras);
  return TRUE;
}

void StopProvider(GstDeviceProvider* provider) {
  auto* self = PIVORA_VIRTUAL_CAMERA_PROVIDER(provider);
  ProviderState* state = StateOf(self);
  // The subscription is ended before the mutex is taken, because a listener that is already
  // running takes the same mutex.
  FixtureWatcher::Instance().Unsubscribe(state->listener_id);
  state->listener_id = 0;
  std::lock_guard lock(state->mutex);
  // The base class drops its own list of devices after this.
  UnrefAll(state->devices);
}

// Releases references still held by a provider that was never stopped; after StopProvider the map
// is already empty.
void FinalizeProvider(GObject* object) {
  auto* self = PIVORA_VIRTUAL_CAMERA_PROVIDER(object);
  UnrefAll(self->state->devices);
  delete self->state;
  G_OBJECT_CLASS(pivora_virtual_camera_provider_parent_class)->finalize(object);
}

}  // namespace
}  // namespace pivora_vcam

static void pivora_virtual_camera_device_class_init(PivoraVirtualCameraDeviceClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = pivora_vcam::FinalizeDevice;
  GST_DEVICE_CLASS(klass)->create_element = pivora_vcam::CreateElement;
}

static void pivora_virtual_camera_device_init(PivoraVirtualCameraDevice* self) {
  self->camera = nullptr;
  self->microphone = false;
}

static void pivora_virtual_camera_provider_class_init(PivoraVirtualCameraProviderClass* klass) {
  GST_DEBUG_CATEGORY_INIT(pivora_virtual_camera_provider_debug, pivora_vcam::kProviderName, 0,
                          "Pivora virtual camera device provider");
  G_OBJECT_CLASS(klass)->finalize = pivora_vcam::FinalizeProvider;
  auto* provider_class = GST_DEVICE_PROVIDER_CLASS(klass);
  // probe answers one-off listings, while start and stop bracket the time a device monitor watches
  // the provider.
  provider_class->probe = pivora_vcam::Probe;
  provider_class->start = pivora_vcam::StartProvider;
  provider_class->stop = pivora_vcam::StopProvider;
  gst_device_provider_class_set_static_metadata(
      provider_class, "Pivora virtual camera provider", "Source/Video/Audio",
      "Lists the cameras of the simulation fixture (ORVEX_SIMULATION) and their microphones",
      "Pivora");
}

static void pivora_virtual_camera_provider_init(PivoraVirtualCameraProvider* self) {
  self->state = new pivora_vcam::ProviderState;
}
