// Camera controls: the picture settings a camera offers itself (brightness,
// contrast, white balance, exposure, focus, zoom…), listed, read and written
// while the camera streams.
//
// One CameraControls object serves one open camera. It sits on a backend,
// a ControlDevice: V4L2 on the camera's video node (v4l2_control_device.h),
// fixture controls kept in memory for the simulation (fixture_controls.h),
// and on Windows (not written yet) DirectShow, mapped below.
//
// Threads: a CameraControls object belongs to the thread that created it
// (the UI thread); call it only there, its signals come there. Every device
// call runs on the object's own worker thread, so no call here blocks: a
// request returns at once and its outcome arrives as a signal. The backend
// is only ever touched by that worker.
//
// Writes: setValue() during a slider drag is coalesced. The worker writes at
// most once every kWriteInterval (a product delay, see TimeSource), and a
// value asked for while a write is pending replaces it (the newest wins).
// After every round of writes every control is read again, as an auto mode
// switched on or off changes its manual twin's flags (and the camera may
// have adjusted the written value); controlsChanged() follows when anything
// differs. Control events from the driver cause the same re-read.
//
// Failures: nothing throws. A failed device call emits errorOccurred() with
// a kind the panel turns into a translated text, and writes one trace line
// with the system's own words. ENODEV (the camera was unplugged) ends all
// device calls: isDeviceGone() turns true, later requests answer with the
// same error without touching the device. A device call that never returns
// (a hung driver) stalls only the worker. The destructor never waits: the
// worker is stopped and then waited for a bounded time off the GUI thread
// (runOffGuiThread), after which it is left to finish on its own.
//
// Windows, on paper (same interface, a ControlDevice over DirectShow's
// IAMVideoProcAmp and IAMCameraControl of the camera's capture filter; the
// kernel-streaming property sets PROPSETID_VIDCAP_VIDEOPROCAMP and
// PROPSETID_VIDCAP_CAMERACONTROL carry the same properties):
//   control id                   property                                   auto flag
//   brightness                   VideoProcAmp_Brightness                    -
//   contrast                     VideoProcAmp_Contrast                      -
//   hue / hue_automatic          VideoProcAmp_Hue                           Flags_Auto
//   saturation                   VideoProcAmp_Saturation                    -
//   sharpness                    VideoProcAmp_Sharpness                     -
//   gamma                        VideoProcAmp_Gamma                         -
//   gain                         VideoProcAmp_Gain                          -
//   backlight_compensation       VideoProcAmp_BacklightCompensation         -
//   white_balance_temperature /  VideoProcAmp_WhiteBalance                  Flags_Auto
//     white_balance_automatic
//   power_line_frequency         KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY (menu 0..3; no
//                                IAMVideoProcAmp member, kernel-streaming set only)
//   exposure_time_absolute /     CameraControl_Exposure (log2 seconds:      Flags_Auto
//     auto_exposure              value v is 2^v s; V4L2's unit is 100 µs,
//                                so ids map v ↔ round(10000 * 2^v))
//   focus_absolute /             CameraControl_Focus                        Flags_Auto
//     focus_automatic_continuous
//   zoom_absolute                CameraControl_Zoom                         -
//   pan_absolute, tilt_absolute  CameraControl_Pan, CameraControl_Tilt      -
//                                (degrees there, arc seconds in V4L2: ×3600)
//   iris_absolute                CameraControl_Iris                         Flags_Auto
// GetRange() gives minimum, maximum, step, default and whether Flags_Auto /
// Flags_Manual are offered: a property with both yields two controls, the
// manual one (integer) and its auto mode (boolean "<…>_automatic", or the
// auto_exposure menu 1 manual / 3 aperture priority); Get() tells which flag
// is set now, and the manual control is inactive while the auto flag is.
// Set(property, value, flags) writes both at once. Windows has no control
// events: the backend re-reads after writes only. HRESULTs map to the error
// kinds: device removed (HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED),
// VFW_E_NOT_CONNECTED) → deviceGone, E_INVALIDARG → invalidValue,
// E_PROP_ID_UNSUPPORTED → invalidValue, others → ioFailure.
//
// Update controlGroupOf() and the auto-mode table in control_naming.cpp when
// a new kind of control deserves its own place in the panel.
#pragma once

#include <QFlags>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace orvex {

enum class ControlType { integer, boolean, menu, integerMenu, button };

// The panel's groups, in the panel's order.
enum class ControlGroup { image, whiteBalance, exposure, focus, zoomPanTilt, other };

enum class ControlFlag : unsigned {
  inactive = 1U << 0,  // follows an auto mode that is on; writable but without effect
  readOnly = 1U << 1,
  grabbed = 1U << 2,   // locked while the stream runs (another program or the stream holds it)
  disabled = 1U << 3,  // the driver reports it but it does not work; not shown
};
Q_DECLARE_FLAGS(ControlFlags, ControlFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(ControlFlags)

// One entry of a menu: the value written for it and its text. Menus may
// skip values (the driver's holes); an integer menu's text is its number.
struct ControlMenuItem {
  qint64 value = 0;
  QString name;

  friend bool operator==(const ControlMenuItem&, const ControlMenuItem&) = default;
};

struct CameraControl {
  // As `v4l2-ctl --list-ctrls` names it: the driver's name in lowercase,
  // every run of other characters one underscore ("white_balance_temperature").
  QString id;
  QString name;  // the device's own name ("White Balance Temperature")
  ControlType type = ControlType::integer;
  qint64 minimum = 0;
  qint64 maximum = 0;
  qint64 step = 1;  // at least 1
  qint64 defaultValue = 0;
  qint64 value = 0;                  // current value (0 for a button)
  QList<ControlMenuItem> menuItems;  // menus only
  ControlFlags flags;
  ControlGroup group = ControlGroup::other;

  // Whether a write now takes effect: not read-only, grabbed, disabled or
  // inactive.
  [[nodiscard]] bool isAdjustable() const;

  friend bool operator==(const CameraControl&, const CameraControl&) = default;
};

// The id for a device's control name ("Exposure Time, Absolute" →
// "exposure_time_absolute").
[[nodiscard]] QString controlIdFromName(const QString& name);

// The panel group of a control id.
[[nodiscard]] ControlGroup controlGroupOf(const QString& controlId);

// Whether `controlId` is an auto mode that makes other controls inactive
// while it is on (white_balance_automatic, auto_exposure,
// focus_automatic_continuous, …), and the ids it governs.
[[nodiscard]] bool isAutoModeControl(const QString& controlId);
[[nodiscard]] QList<QString> controlsGovernedBy(const QString& autoControlId);
// Whether the auto mode `control` (see isAutoModeControl()) is on at
// `value`. auto_exposure follows V4L2's numbering: 1 manual and 2 shutter
// priority leave the exposure time to the user; 0 auto and 3 aperture
// priority do not.
[[nodiscard]] bool isAutoModeOn(const QString& autoControlId, qint64 value);

// `value` made valid for `control`: clamped into [minimum, maximum], onto the
// nearest step from the minimum, for a menu onto the nearest item, for a
// boolean 0 or 1.
[[nodiscard]] qint64 fitControlValue(const CameraControl& control, qint64 value);

enum class ControlErrorKind {
  deviceGone,    // ENODEV, ENOENT, ENXIO: the camera was unplugged
  busy,          // EBUSY: the control is held (stream running, another program)
  ioFailure,     // EIO, ETIMEDOUT, EPROTO: the camera did not answer
  invalidValue,  // EINVAL: the camera refused the value or the control
  outOfRange,    // ERANGE: the value is outside what the camera takes
  accessDenied,  // EACCES, EPERM: read-only, inactive, or no permission on the node
  other,
};

// The kind for a system error number.
[[nodiscard]] ControlErrorKind controlErrorKindFromErrno(int errorNumber);
// "deviceGone", …: for trace lines and tests.
[[nodiscard]] QString controlErrorKindName(ControlErrorKind kind);

struct ControlError {
  ControlErrorKind kind = ControlErrorKind::other;
  QString controlId;  // the control written or read; empty for the whole device
  QString detail;     // the system's own words, as traced; never shown as is
};

// What a backend throws from its device calls.
class ControlDeviceError : public std::runtime_error {
 public:
  ControlDeviceError(ControlErrorKind kind, QString controlId, const QString& detail)
      : std::runtime_error(detail.toStdString()), m_error{kind, std::move(controlId), detail} {}
  [[nodiscard]] const ControlError& error() const noexcept { return m_error; }

 private:
  ControlError m_error;
};

// The backend of one camera's controls.
// Thread: created anywhere, then used only by the CameraControls worker
// thread (one call at a time), and destroyed there. Calls block for as long
// as the device takes.
class ControlDevice {
 public:
  virtual ~ControlDevice() = default;

  // Every control the device reports, with its current value and flags, in
  // the device's order. Throws ControlDeviceError (the device cannot be
  // opened or has gone). A control whose value cannot be read is listed with
  // its default and traced.
  [[nodiscard]] virtual QList<CameraControl> readControls() = 0;

  // Writes `value` to `control` (as last read) and yields the value the
  // device kept. Throws ControlDeviceError.
  virtual qint64 writeControl(const CameraControl& control, qint64 value) = 0;

  // A descriptor to poll for POLLPRI: it is signalled when the device reports
  // control changes of its own. -1 when it reports none (the default).
  [[nodiscard]] virtual int eventDescriptor() const { return -1; }
  // Takes every pending event; true when any of them changed a control.
  virtual bool takeEvents() { return false; }

  // For trace lines: "/dev/video0", "fixture".
  [[nodiscard]] virtual QString describe() const = 0;
};

class CameraControls final : public QObject {
  Q_OBJECT

 public:
  // Writes during a drag: at most one round per interval (product delay).
  static constexpr std::chrono::milliseconds kWriteInterval{50};

  // Starts the worker, which reads every control at once. Takes ownership
  // of `device`.
  explicit CameraControls(std::unique_ptr<ControlDevice> device, QObject* parent = nullptr);
  // Stops the worker; waits for a device call in progress at most about a
  // second (then the worker finishes on its own and posts nothing more).
  ~CameraControls() override;
  Q_DISABLE_COPY_MOVE(CameraControls)

  // The controls as last read; empty before the first read (isLoaded()). A
  // control with a setValue() still on its way shows the value asked for, so
  // a panel that follows controlsChanged() never jumps back mid-drag.
  [[nodiscard]] const QList<CameraControl>& controls() const { return m_controls; }
  [[nodiscard]] std::optional<CameraControl> control(const QString& id) const;
  // The first read finished (successfully or not).
  [[nodiscard]] bool isLoaded() const { return m_loaded; }
  // The camera was unplugged (ENODEV); nothing reaches the device any more.
  [[nodiscard]] bool isDeviceGone() const { return m_deviceGone; }

  // The user's value for control `id` (fitted to its range first). Coalesced
  // with other writes (see above); valueWritten() reports success. Unknown
  // ids are ignored.
  void setValue(const QString& id, qint64 value);
  // Values put back from a store: auto modes first, then, after a re-read,
  // the other controls that are not inactive. No valueWritten().
  void applyValues(const QMap<QString, qint64>& values);
  // Every writable control to its default (auto modes first, as above);
  // defaultsRestored() follows the round.
  void resetToDefaults();
  // Reads every control again.
  void refresh();

 Q_SIGNALS:
  // controls() changed: values, flags, or the list itself.
  void controlsChanged();
  // A setValue() write succeeded; `value` is what the device kept.
  void valueWritten(const QString& id, qint64 value);
  // A resetToDefaults() round finished (errors, if any, came first).
  void defaultsRestored();
  void errorOccurred(const orvex::ControlError& error);

 private:
  friend class CameraControlsWorker;
  struct Shared;
  // One setValue() request as the worker took it, and what became of it
  // (value: the value asked for, then the value kept; empty when it failed).
  struct UserWrite {
    QString id;
    quint64 request = 0;
    std::optional<qint64> value;
  };
  void wake();
  void reportGone(const QString& id);
  void overlayPending(QList<CameraControl>& controls) const;
  // Applies what one round of the worker found (on this object's thread).
  void takeWorkerReport(std::optional<QList<CameraControl>> controls, bool initial, bool gone,
                        const QList<UserWrite>& written, const QList<ControlError>& errors,
                        bool resetDone);

  std::shared_ptr<Shared> m_shared;
  QList<CameraControl> m_readControls;  // as the worker last read them
  QList<CameraControl> m_controls;      // the same with pending user values
  // setValue() requests not yet answered: id → value asked for and number.
  QMap<QString, std::pair<qint64, quint64>> m_userPending;
  quint64 m_lastRequest = 0;
  bool m_loaded = false;
  bool m_deviceGone = false;
};

}  // namespace orvex

Q_DECLARE_METATYPE(orvex::ControlError)
