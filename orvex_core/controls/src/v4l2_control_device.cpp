/*
 * Drives a Linux V4L2 device's controls through ioctls on one file descriptor, opened on first use
 * and closed on destruction. readControls enumerates the controls, rebuilding the maps from
 * control id to V4L2 id, type and write-only status; reads current values; and subscribes to
 * change events once. writeControl looks ids up in the maps from the last enumeration, so a read
 * must come before any write. Errors become ControlDeviceError through fail, and a vanished device
 * (ENODEV) always throws. eventDescriptor exposes the descriptor only after some subscription
 * succeeded, and takeEvents drains queued events to tell whether any control changed.
 */
#include "controls/v4l2_control_device.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QFile>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <limits>

#include "base/trace.h"

namespace orvex {
namespace {

// ioctl() again after EINTR.
int xioctl(int fd, unsigned long request, void* argument) {
  int result = 0;
  // A call interrupted by a signal is repeated instead of being reported as a failure.
  do {
    result = ::ioctl(fd, request, argument);
  } while (result < 0 && errno == EINTR);
  return result;
}

QString errnoText(int errorNumber) {
  return QStringLiteral("%1 (errno %2)")
      .arg(QString::fromLocal8Bit(std::strerror(errorNumber)))
      .arg(errorNumber);
}

// The error kind comes from errno, and the message carries the errno text and number.
[[noreturn]] void fail(int errorNumber, const QString& controlId, const QString& what) {
  throw ControlDeviceError(controlErrorKindFromErrno(errorNumber), controlId,
                           what + QStringLiteral(": ") + errnoText(errorNumber));
}

ControlFlags flagsOf(quint32 v4l2Flags) {
  ControlFlags flags;
  if (v4l2Flags & V4L2_CTRL_FLAG_INACTIVE) flags |= ControlFlag::inactive;
  if (v4l2Flags & V4L2_CTRL_FLAG_READ_ONLY) flags |= ControlFlag::readOnly;
  if (v4l2Flags & V4L2_CTRL_FLAG_GRABBED) flags |= ControlFlag::grabbed;
  if (v4l2Flags & V4L2_CTRL_FLAG_DISABLED) flags |= ControlFlag::disabled;
  return flags;
}

std::optional<ControlType> typeOf(const v4l2_query_ext_ctrl& query) {
  if (query.flags & V4L2_CTRL_FLAG_HAS_PAYLOAD) return std::nullopt;  // arrays, strings
  switch (query.type) {
    case V4L2_CTRL_TYPE_INTEGER:
      return ControlType::integer;
    case V4L2_CTRL_TYPE_INTEGER64:
      // Shown on a slider of int positions: only where the range fits.
      if (query.minimum >= std::numeric_limits<qint32>::min() &&
          query.maximum <= std::numeric_limits<qint32>::max()) {
        return ControlType::integer;
      }
      return std::nullopt;
    case V4L2_CTRL_TYPE_BOOLEAN:
      return ControlType::boolean;
    case V4L2_CTRL_TYPE_MENU:
      return ControlType::menu;
    case V4L2_CTRL_TYPE_INTEGER_MENU:
      return ControlType::integerMenu;
    case V4L2_CTRL_TYPE_BUTTON:
      return ControlType::button;
    default:
      return std::nullopt;  // control classes, bitmasks, compound types
  }
}

bool isInteger64(const CameraControl& control, const QMap<QString, quint32>& types) {
  // An id missing from the map reads as type 0, which is not the 64-bit type, so such a control
  // uses the 32-bit value field.
  return types.value(control.id) == V4L2_CTRL_TYPE_INTEGER64;
}

class V4l2ControlDevice final : public ControlDevice {
 public:
  explicit V4l2ControlDevice(QString devicePath) : m_path(std::move(devicePath)) {}
  ~V4l2ControlDevice() override {
    if (m_fd >= 0) ::close(m_fd);
  }
  Q_DISABLE_COPY_MOVE(V4l2ControlDevice)

  QList<CameraControl> readControls() override {
    open();
    QList<CameraControl> controls = enumerate();
    readValues(controls);
    if (!m_subscribed) subscribe(controls);
    return controls;
  }

  qint64 writeControl(const CameraControl& control, qint64 value) override {
    open();
    v4l2_ext_control item{};
    // The V4L2 id and type come from the last enumerate call.
    item.id = m_ids.value(control.id);
    if (isInteger64(control, m_types)) {
      item.value64 = value;
    } else {
      item.value = static_cast<qint32>(value);
    }
    v4l2_ext_controls request{};
    request.which = V4L2_CTRL_WHICH_CUR_VAL;
    request.count = 1;
    request.controls = &item;
    if (xioctl(m_fd, VIDIOC_S_EXT_CTRLS, &request) < 0) {
      fail(errno, control.id,
           QStringLiteral("VIDIOC_S_EXT_CTRLS %1=%2").arg(control.id).arg(value));
    }
    if (control.type == ControlType::button) return 0;
    // Returns the value as it stands in item after the call, not the value that was asked for.
    return isInteger64(control, m_types) ? item.value64 : item.value;
  }

  // -1 tells the caller there is nothing to poll, so changes must be found by reading again.
  int eventDescriptor() const override { return m_eventsSubscribed ? m_fd : -1; }

  bool takeEvents() override {
    bool changed = false;
    // Events beyond the 64th stay queued for the next call.
    for (int i = 0; i < 64; ++i) {  // bounded: a flood must not starve requests
      v4l2_event event{};
      if (xioctl(m_fd, VIDIOC_DQEVENT, &event) < 0) {
        // ENOENT and EAGAIN both end the loop normally because no event is left; any other error
        // throws.
        if (errno == ENOENT || errno == EAGAIN) break;
        fail(errno, {}, QStringLiteral("VIDIOC_DQEVENT"));
      }
      if (event.type == V4L2_EVENT_CTRL) changed = true;
    }
    return changed;
  }

  QString describe() const override { return m_path; }

 private:
  void open() {
    if (m_fd >= 0) return;
    const QByteArray path = QFile::encodeName(m_path);
    // Non-blocking, so VIDIOC_DQEVENT returns at once instead of waiting when the queue is empty.
    m_fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) fail(errno, {}, QStringLiteral("open"));
  }

  QList<CameraControl> enumerate() {
    QList<CameraControl> controls;
    m_ids.clear();
    m_types.clear();
    m_writeOnly.clear();
    v4l2_query_ext_ctrl query{};
    // With NEXT_CTRL, each query returns the next control after the given id; the flag alone
    // returns the first. The loop ends at EINVAL.
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (true) {
      if (xioctl(m_fd, VIDIOC_QUERY_EXT_CTRL, &query) < 0) {
        if (errno == EINVAL) break;  // past the last control
        fail(errno, {}, QStringLiteral("VIDIOC_QUERY_EXT_CTRL"));
      }
      const quint32 id = query.id;
      if (const std::optional<ControlType> type = typeOf(query)) {
        CameraControl control;
        control.name = QString::fromUtf8(query.name, qstrnlen(query.name, sizeof query.name));
        control.id = controlIdFromName(control.name);
        control.type = *type;
        control.minimum = query.minimum;
        control.maximum = query.maximum;
        // A driver step of 0 becomes 1, so step arithmetic never divides by zero.
        control.step = std::max<qint64>(1, static_cast<qint64>(query.step));
        control.defaultValue = query.default_value;
        // Each control starts at its default; readValues overwrites the value where it can be
        // read.
        control.value = query.default_value;
        control.flags = flagsOf(query.flags);
        control.group = controlGroupOf(control.id);
        if (*type == ControlType::menu || *type == ControlType::integerMenu) {
          control.menuItems = menuItems(query);
        }
        // A button gets the range 0..0, whatever the driver reports.
        if (*type == ControlType::button) control.minimum = control.maximum = 0;
        // Two controls of one name would be one id: the first stays.
        if (!control.id.isEmpty() && !m_ids.contains(control.id)) {
          m_ids.insert(control.id, id);
          m_types.insert(control.id, query.type);
          if (query.flags & V4L2_CTRL_FLAG_WRITE_ONLY) m_writeOnly.insert(control.id);
          controls.append(std::move(control));
        }
      }
      // The query is cleared so no field left from the last answer is sent back; the next search
      // starts after the id just returned.
      query = {};
      query.id = id | V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    return controls;
  }

  QList<ControlMenuItem> menuItems(const v4l2_query_ext_ctrl& query) {
    QList<ControlMenuItem> items;
    // At most 256 items, however wide the driver's range. An index the driver refuses with EINVAL
    // is skipped, so item indices can have gaps.
    for (qint64 index = query.minimum; index <= query.maximum && items.size() < 256; ++index) {
      v4l2_querymenu menu{};
      menu.id = query.id;
      menu.index = static_cast<quint32>(index);
      if (xioctl(m_fd, VIDIOC_QUERYMENU, &menu) < 0) {
        if (errno == EINVAL) continue;  // a hole in the menu
        fail(errno, {}, QStringLiteral("VIDIOC_QUERYMENU"));
      }
      if (query.type == V4L2_CTRL_TYPE_INTEGER_MENU) {
        // An integer menu shows each entry's number as its text.
        items.append({index, QString::number(static_cast<qint64>(menu.value))});
      } else {
        items.append({index, QString::fromUtf8(reinterpret_cast<const char*>(menu.name),
                                               qstrnlen(reinterpret_cast<const char*>(menu.name),
                                                        sizeof menu.name))});
      }
    }
    return items;
  }

  // One request for all; where the driver refuses the batch, one by one, so
  // one unreadable control does not hide the others' values.
  void readValues(QList<CameraControl>& controls) {
    QList<qsizetype> readable;
    for (qsizetype i = 0; i < controls.size(); ++i) {
      // Write-only controls (relative moves) have no value to read.
      if (controls[i].type != ControlType::button && !m_writeOnly.contains(controls[i].id)) {
        readable.append(i);
      }
    }
    if (readable.isEmpty()) return;
    std::vector<v4l2_ext_control> items(readable.size());
    for (qsizetype k = 0; k < readable.size(); ++k)
      items[k].id = m_ids.value(controls[readable[k]].id);
    v4l2_ext_controls request{};
    request.which = V4L2_CTRL_WHICH_CUR_VAL;
    request.count = static_cast<quint32>(items.size());
    request.controls = items.data();
    if (xioctl(m_fd, VIDIOC_G_EXT_CTRLS, &request) == 0) {
      for (qsizetype k = 0; k < readable.size(); ++k) {
        CameraControl& control = controls[readable[k]];
        control.value = isInteger64(control, m_types) ? items[k].value64 : items[k].value;
      }
      return;
    }
    // ENODEV throws here instead of falling through to the one-by-one retry, which could not
    // succeed.
    if (errno == ENODEV) fail(errno, {}, QStringLiteral("VIDIOC_G_EXT_CTRLS"));
    for (const qsizetype index : readable) {
      CameraControl& control = controls[index];
      v4l2_ext_control item{};
      item.id = m_ids.value(control.id);
      v4l2_ext_controls single{};
      single.which = V4L2_CTRL_WHICH_CUR_VAL;
      single.count = 1;
      single.controls = &item;
      if (xioctl(m_fd, VIDIOC_G_EXT_CTRLS, &single) < 0) {
        if (errno == ENODEV) fail(errno, control.id, QStringLiteral("VIDIOC_G_EXT_CTRLS"));
        // Write-only or failing: listed with its default.
        trace(QStringLiteral("Camera controls on %1: reading %2 failed: %3")
                  .arg(m_path, control.id, errnoText(errno)));
        continue;
      }
      control.value = isInteger64(control, m_types) ? item.value64 : item.value;
    }
  }

  void subscribe(const QList<CameraControl>& controls) {
    // Set before the loop, so even if it throws partway, later reads never subscribe again.
    m_subscribed = true;
    for (const CameraControl& control : controls) {
      v4l2_event_subscription subscription{};
      subscription.type = V4L2_EVENT_CTRL;
      subscription.id = m_ids.value(control.id);
      // Failures other than ENODEV are ignored per control; one success is enough to offer the
      // event descriptor.
      if (xioctl(m_fd, VIDIOC_SUBSCRIBE_EVENT, &subscription) == 0) {
        m_eventsSubscribed = true;
      } else if (errno == ENODEV) {
        fail(errno, {}, QStringLiteral("VIDIOC_SUBSCRIBE_EVENT"));
      }
    }
    if (!m_eventsSubscribed) {
      trace(QStringLiteral("Camera controls on %1: no control events; changes are re-read after "
                           "writes")
                .arg(m_path));
    }
  }

  QString m_path;
  int m_fd = -1;
  QMap<QString, quint32> m_ids;    // control id → V4L2 control id
  QMap<QString, quint32> m_types;  // control id → V4L2 type
  // Ids the driver flags as write-only; readValues skips them, and they keep their defaults.
  QSet<QString> m_writeOnly;
  // True once subscribe has run, whether or not any subscription succeeded.
  bool m_subscribed = false;
  // True when at least one control subscription succeeded; it gates eventDescriptor.
  bool m_eventsSubscribed = false;
};

}  // namespace

std::unique_ptr<ControlDevice> createV4l2ControlDevice(const QString& devicePath) {
  return std::make_unique<V4l2ControlDevice>(devicePath);
}

}  // namespace orvex
