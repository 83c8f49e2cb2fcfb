// The cameras GStreamer's device providers list ("Video/Source"), and the
// sound inputs ("Audio/Source"), watched
// on a thread of its own with its own GLib main context, so that neither
// GStreamer's start (its plugin registry, the first device probe) nor a slow
// device ever holds the GUI thread.
//
// Each V4L2 capture node is listed once, by GStreamer's v4l2 provider, with
// its USB identity, whatever other camera plugins are installed. The
// providers of libcamera and of the desktop's camera service (PipeWire) wrap
// the same nodes: a default GstDeviceMonitor would hide the v4l2 provider's
// devices behind theirs (which lack the node's identity and controls), so
// the watcher starts every camera provider itself but those. Infrared twins
// are left out too (camerasToOffer()).
//
// Thread: construct, destroy and connect on the GUI thread (the owner's
// thread); ready() and changed() are delivered there, queued. cameras() and
// find() may be called on any thread.
#pragma once

#include <QList>
#include <QObject>

#include <memory>
#include <optional>

#include "capture/capture_service.h"
#include "gst_support.h"

namespace orvex::gst {

struct WatchedCamera {
  CameraDescription description;
  DevicePtr device;
};

// A sound input ("Audio/Source") as the watcher lists it.
struct WatchedMicrophone {
  QString name;            // the display name
  UsbIdentity usb;         // the USB device it belongs to, where it can be told
  bool isDefault = false;  // the desktop's default input
  DevicePtr device;
};

// The microphone of the camera `camera` from `microphones`: the one of the
// camera's own USB device, else the desktop's default input, else the first;
// none when `microphones` is empty. `own` (may be null) says whether it is
// the camera's own.
[[nodiscard]] std::optional<WatchedMicrophone> microphoneFor(
    const CameraDescription& camera, const QList<WatchedMicrophone>& microphones, bool* own);

// A microphone's USB device from its properties: "usb.instance-id", else the
// sysfs folder of its sound card ("sysfs.path", with or without "/sys";
// "alsa.card" or "api.alsa.card" as /sys/class/sound/card<N>). Blocking (may
// read sysfs).
[[nodiscard]] UsbIdentity microphoneUsbIdentity(const GstStructure* properties);

class DeviceWatcher final : public QObject {
  Q_OBJECT

 public:
  // Starts the watcher thread (which initialises GStreamer).
  explicit DeviceWatcher(QObject* parent = nullptr);
  // Stops the monitor and joins the thread.
  ~DeviceWatcher() override;
  Q_DISABLE_COPY_MOVE(DeviceWatcher)

  // Whether the first look at the system is done (ready() was emitted).
  [[nodiscard]] bool isReady() const;
  // The cameras now, in the monitor's order; empty before ready().
  [[nodiscard]] QList<WatchedCamera> cameras() const;
  [[nodiscard]] std::optional<WatchedCamera> find(const QByteArray& deviceId) const;
  // The sound inputs now (monitors of outputs left out); empty before ready().
  [[nodiscard]] QList<WatchedMicrophone> microphones() const;

 Q_SIGNALS:
  // The first list is in place (also when GStreamer could not start).
  void ready();
  // A camera was added or removed.
  void changed();
  // A sound input was added or removed.
  void microphonesChanged();

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

// The USB device of a video device node, read from sysfs by walking up from
// `sysfsPath` (the node's sysfs folder). Invalid when none is found. Blocking
// (file reads).
[[nodiscard]] UsbIdentity usbIdentityFromSysfs(const QString& sysfsPath);

// The speed (Mbit/s) of the USB device a video node belongs to, read from
// its sysfs "speed" as usbIdentityFromSysfs() finds the device; 0 when
// unknown. Blocking (file reads).
[[nodiscard]] int usbSpeedFromSysfs(const QString& sysfsPath);

// Which of `cameras` (indexes, in order) to offer: all but the grey-only
// ones (`greyOnly`, by index: an infrared twin) whose USB device also has a
// colour camera. A grey-only camera alone on its device (a microscope) stays.
[[nodiscard]] QList<int> camerasToOffer(const QList<CameraDescription>& cameras,
                                        const QList<bool>& greyOnly);

// A camera's description from a device's display name and properties.
// Blocking (may read sysfs).
[[nodiscard]] CameraDescription describeDevice(const QString& displayName,
                                               const GstStructure* properties);

}  // namespace orvex::gst
