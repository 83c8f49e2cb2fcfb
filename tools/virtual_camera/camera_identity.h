// Which camera of the fixture an element plays. The provider names it by
// three properties, set alike on the camera's element and on its
// microphone's: "camera-name", "usb-instance-id" and "camera-index".
// Each element guards its identity with its own lock.
#pragma once

#include <gst/gst.h>

#include <optional>
#include <string>

namespace pivora_vcam {

struct CameraIdentity {
  std::string name;                            // empty: the first camera
  std::optional<std::string> usb_instance_id;  // none: the fixture gives none
  guint index = 0;                             // among the cameras of that name and USB instance ID
};

// The property ids of the three; an element's own properties start at
// kFirstOwnProperty.
enum IdentityProperty : guint {
  kPropCameraName = 1,
  kPropUsbInstanceId,
  kPropCameraIndex,
  kFirstOwnProperty,
};

// Installs the three on `object_class` (settable until READY);
// `name_blurb` says what an empty name picks.
void InstallIdentityProperties(GObjectClass* object_class, const char* name_blurb);
// Sets or reads one of the three; false for any other property id.
bool SetIdentityProperty(CameraIdentity& identity, guint id, const GValue* value);
bool GetIdentityProperty(const CameraIdentity& identity, guint id, GValue* value);

}  // namespace pivora_vcam
