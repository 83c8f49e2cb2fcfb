/*
 * Shares three identity properties between element classes: InstallIdentityProperties registers
 * them under the ids of IdentityProperty, and the set and get helpers handle exactly those ids. A
 * property handler can try these first and treat its own ids when they return false.
 */
#include "camera_identity.h"

namespace pivora_vcam {

void InstallIdentityProperties(GObjectClass* object_class, const char* name_blurb) {
  // GST_PARAM_MUTABLE_READY marks the properties as settable only up to the READY state.
  const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                              GST_PARAM_MUTABLE_READY);
  g_object_class_install_property(
      object_class, kPropCameraName,
      g_param_spec_string("camera-name", "Camera name", name_blurb, "", flags));
  g_object_class_install_property(
      object_class, kPropUsbInstanceId,
      g_param_spec_string("usb-instance-id", "USB instance ID",
                          "The fixture camera's \"usb_instance_id\" (empty: none)", nullptr,
                          flags));
  g_object_class_install_property(
      object_class, kPropCameraIndex,
      g_param_spec_uint("camera-index", "Camera index",
                        "Index among the fixture cameras with the same name and USB instance ID", 0,
                        G_MAXINT, 0, flags));
}

bool SetIdentityProperty(CameraIdentity& identity, guint id, const GValue* value) {
  switch (id) {
    case kPropCameraName: {
      const gchar* text = g_value_get_string(value);
      // A null string is stored as the empty name.
      identity.name = text != nullptr ? text : "";
      return true;
    }
    case kPropUsbInstanceId: {
      const gchar* text = g_value_get_string(value);
      // Both null and the empty string are stored as no ID, so reading back gives null rather than
      // "".
      identity.usb_instance_id =
          text != nullptr && *text != '\0' ? std::optional<std::string>(text) : std::nullopt;
      return true;
    }
    case kPropCameraIndex:
      identity.index = g_value_get_uint(value);
      return true;
    default:
      return false;
  }
}

bool GetIdentityProperty(const CameraIdentity& identity, guint id, GValue* value) {
  switch (id) {
    case kPropCameraName:
      g_value_set_string(value, identity.name.c_str());
      return true;
    case kPropUsbInstanceId:
      g_value_set_string(value,
                         identity.usb_instance_id ? identity.usb_instance_id->c_str() : nullptr);
      return true;
    case kPropCameraIndex:
      g_value_set_uint(value, identity.index);
      return true;
    default:
      return false;
  }
}

}  // namespace pivora_vcam
