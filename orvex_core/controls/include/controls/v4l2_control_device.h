// The Linux backend: V4L2 controls on a camera's video node.
//
// The node is opened on the worker at the first read (O_RDWR | O_NONBLOCK;
// streaming by another descriptor is unaffected) and kept open. Controls come
// from VIDIOC_QUERY_EXT_CTRL with V4L2_CTRL_FLAG_NEXT_CTRL (control classes,
// compound and string controls skipped), menus from VIDIOC_QUERYMENU, values
// from VIDIOC_G_EXT_CTRLS; writes go through VIDIOC_S_EXT_CTRLS one control at
// a time, so a failure names its control. Every listed control is subscribed
// to V4L2_EVENT_CTRL where the driver offers events; the worker polls the
// descriptor for them.
#pragma once

#include <QString>

#include <memory>

#include "controls/camera_controls.h"

namespace orvex {

// A backend for the node `devicePath` ("/dev/video0"). Opening happens on
// the worker; an absent node shows as a deviceGone error there.
[[nodiscard]] std::unique_ptr<ControlDevice> createV4l2ControlDevice(const QString& devicePath);

}  // namespace orvex
