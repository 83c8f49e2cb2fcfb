/*
 * Builds camera controls from a JSON list of definitions and serves them through a ControlDevice
 * that exists only in memory. parseFixtureControls checks each entry with parseEntry, which throws
 * Reject at the first problem. The caller catches it, adds the entry's index and id to the
 * message, and returns no controls at all. Parsed controls get their auto-mode inactive flags.
 * They can then be given to createFixtureControlDevice, whose device reports the full value map to
 * a callback on the first read and on each write that changes a value.
 */
#include "controls/fixture_controls.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace orvex {
namespace {

// Why an entry is rejected.
struct Reject {
  // Only the message text; parseFixtureControls adds the entry index and id in front of it.
  QString why;
};

std::optional<qint64> integerOf(const QJsonValue& value) {
  // Booleans count as 1 and 0, so a bool control may give true or false for its default or value.
  if (value.isBool()) return value.toBool() ? 1 : 0;
  if (!value.isDouble()) return std::nullopt;
  const double number = value.toDouble();
  // 9e15 lies just under 2^53, the range where a double holds every integer exactly, so the cast
  // below is exact.
  if (!std::isfinite(number) || std::trunc(number) != number || std::abs(number) > 9.0e15) {
    return std::nullopt;
  }
  return static_cast<qint64>(number);
}

qint64 requireInteger(const QJsonObject& entry, const char* key) {
  const QJsonValue value = entry.value(QLatin1String(key));
  if (value.isUndefined()) throw Reject{QStringLiteral("\"%1\" is missing").arg(key)};
  const std::optional<qint64> number = integerOf(value);
  if (!number) throw Reject{QStringLiteral("\"%1\" is not an integer").arg(key)};
  return *number;
}

std::optional<qint64> optionalInteger(const QJsonObject& entry, const char* key) {
  // An absent key gives nullopt. A key that is present but not an integer still throws, so "step":
  // "2" is rejected rather than ignored.
  if (!entry.contains(QLatin1String(key))) return std::nullopt;
  return requireInteger(entry, key);
}

// A title for the device's own name, as a driver would give it.
QString titleOf(const QString& id) {
  QStringList words = id.split(QLatin1Char('_'), Qt::SkipEmptyParts);
  // SkipEmptyParts means each word has a first character. For example, "white_balance_temperature"
  // becomes "White Balance Temperature".
  for (QString& word : words) word[0] = word[0].toUpper();
  return words.join(QLatin1Char(' '));
}

CameraControl parseEntry(const QJsonValue& value, QSet<QString>& seen) {
  if (!value.isObject()) throw Reject{QStringLiteral("is not an object")};
  const QJsonObject entry = value.toObject();
  // Any other key is rejected, so a misspelled key fails instead of being silently ignored.
  static const QSet<QString> known{"id", "type", "min", "max", "step", "default", "value", "items"};
  for (auto it = entry.constBegin(); it != entry.constEnd(); ++it) {
    if (!known.contains(it.key())) throw Reject{QStringLiteral("unknown key \"%1\"").arg(it.key())};
  }
  CameraControl control;
  control.id = entry.value(QLatin1String("id")).toString();
  // Lowercase words joined by single underscores. "a__b", "_a" and "Brightness" fail, and so does
  // a missing id, which reads as an empty string.
  static const QRegularExpression idPattern(QStringLiteral("^[a-z0-9]+(_[a-z0-9]+)*$"));
  if (!idPattern.match(control.id).hasMatch()) {
    throw Reject{QStringLiteral("\"id\" must be a name like \"white_balance_temperature\"")};
  }
  // An id is added to seen only once its entry is accepted, at the end of this function.
  if (seen.contains(control.id)) throw Reject{QStringLiteral("the id is listed twice")};
  control.name = titleOf(control.id);
  control.group = controlGroupOf(control.id);

  const QString type = entry.value(QLatin1String("type")).toString();
  if (type == QLatin1String("int")) {
    control.type = ControlType::integer;
    control.minimum = requireInteger(entry, "min");
    control.maximum = requireInteger(entry, "max");
    // The step applies only to int controls and defaults to 1. With min 0, max 10 and step 5, the
    // allowed values are 0, 5 and 10.
    control.step = optionalInteger(entry, "step").value_or(1);
    if (control.maximum < control.minimum) throw Reject{QStringLiteral("\"max\" is below \"min\"")};
    if (control.step < 1) throw Reject{QStringLiteral("\"step\" is below 1")};
  } else if (type == QLatin1String("bool")) {
    control.type = ControlType::boolean;
    control.minimum = 0;
    control.maximum = 1;
  } else if (type == QLatin1String("menu")) {
    control.type = ControlType::menu;
    const QJsonArray items = entry.value(QLatin1String("items")).toArray();
    if (items.isEmpty()) throw Reject{QStringLiteral("\"items\" must be a list of texts")};
    for (qsizetype i = 0; i < items.size(); ++i) {
      if (!items[i].isString() || items[i].toString().isEmpty()) {
        throw Reject{QStringLiteral("\"items\" must be a list of texts")};
      }
      control.menuItems.append({i, items[i].toString()});
    }
    control.minimum = 0;
    // Menu items are numbered from 0 in list order, so three items give the range 0..2.
    control.maximum = items.size() - 1;
  } else if (type == QLatin1String("button")) {
    // A button gets no range, default or value; the value checks below skip it.
    control.type = ControlType::button;
  } else {
    throw Reject{QStringLiteral("\"type\" must be \"int\", \"bool\", \"menu\" or \"button\"")};
  }
  // Checked after the type is known, so "items" on an int, bool or button entry is an error rather
  // than ignored.
  if (control.type != ControlType::menu && entry.contains(QLatin1String("items"))) {
    throw Reject{QStringLiteral("\"items\" belongs to a menu")};
  }

  if (control.type != ControlType::button) {
    control.defaultValue = requireInteger(entry, "default");
    control.value = optionalInteger(entry, "value").value_or(control.defaultValue);
    for (const auto& [key, number] :
         {std::pair{"default", control.defaultValue}, std::pair{"value", control.value}}) {
      if (number < control.minimum || number > control.maximum) {
        throw Reject{QStringLiteral("\"%1\" %2 is outside %3..%4")
                         .arg(QLatin1String(key))
                         .arg(number)
                         .arg(control.minimum)
                         .arg(control.maximum)};
      }
      if ((number - control.minimum) % control.step != 0) {
        throw Reject{QStringLiteral("\"%1\" %2 is not on a step of %3 from %4")
                         .arg(QLatin1String(key))
                         .arg(number)
                         .arg(control.step)
                         .arg(control.minimum)};
      }
    }
  }
  seen.insert(control.id);
  return control;
}

// Sets the inactive flag of every control an auto mode governs.
void applyAutoModes(QList<CameraControl>& controls) {
  // Flags are cleared first, so turning an auto mode off makes its governed controls active again
  // on the next call.
  for (CameraControl& control : controls) control.flags &= ~ControlFlags(ControlFlag::inactive);
  for (const CameraControl& autoControl : std::as_const(controls)) {
    if (!isAutoModeControl(autoControl.id) || !isAutoModeOn(autoControl.id, autoControl.value)) {
      continue;
    }
    const QList<QString> governed = controlsGovernedBy(autoControl.id);
    for (CameraControl& control : controls) {
      // A control governed by several auto modes stays inactive while any one of them is on.
      if (governed.contains(control.id)) control.flags |= ControlFlag::inactive;
    }
  }
}

class FixtureControlDevice final : public ControlDevice {
 public:
  FixtureControlDevice(QList<CameraControl> controls, FixtureValuesCallback onValues)
      : m_controls(std::move(controls)), m_onValues(std::move(onValues)) {
    // Applied at construction, so the first readControls already shows which controls auto modes
    // have made inactive.
    applyAutoModes(m_controls);
  }

  QList<CameraControl> readControls() override {
    // The first read reports values, so the callback sees the starting values even if nothing is
    // ever written.
    if (!m_reported) {
      m_reported = true;
      report();
    }
    return m_controls;
  }

  qint64 writeControl(const CameraControl& written, qint64 value) override {
    for (CameraControl& control : m_controls) {
      if (control.id != written.id) continue;
      // Writing a button returns 0 and neither changes nor reports anything.
      if (control.type == ControlType::button) return 0;
      // Out-of-range values throw. An in-range value still goes through fitControlValue, and the
      // kept value is returned, which may differ from the value asked for.
      if (value < control.minimum || value > control.maximum) {
        throw ControlDeviceError(ControlErrorKind::outOfRange, control.id,
                                 QStringLiteral("%1 is outside %2..%3")
                                     .arg(value)
                                     .arg(control.minimum)
                                     .arg(control.maximum));
      }
      const qint64 kept = fitControlValue(control, value);
      // Flags are recomputed and values reported only on a real change; writing the current value
      // again is silent.
      if (kept != control.value) {
        control.value = kept;
        applyAutoModes(m_controls);
        report();
      }
      return kept;
    }
    // Reached only when no control has the written id.
    throw ControlDeviceError(ControlErrorKind::invalidValue, written.id,
                             QStringLiteral("no such control"));
  }

  QString describe() const override { return QStringLiteral("fixture"); }

 private:
  void report() const {
    if (!m_onValues) return;
    QMap<QString, qint64> values;
    for (const CameraControl& control : m_controls) values.insert(control.id, control.value);
    m_onValues(values);
  }

  QList<CameraControl> m_controls;
  FixtureValuesCallback m_onValues;
  bool m_reported = false;
};

}  // namespace

FixtureControlsParse parseFixtureControls(const QJsonValue& definitions) {
  FixtureControlsParse result;
  // An absent or null list gives no controls and no error.
  if (definitions.isUndefined() || definitions.isNull()) return result;
  if (!definitions.isArray()) {
    result.error = QStringLiteral("\"controls\" is not a list");
    return result;
  }
  const QJsonArray list = definitions.toArray();
  QSet<QString> seen;
  for (qsizetype i = 0; i < list.size(); ++i) {
    try {
      result.controls.append(parseEntry(list[i], seen));
    } catch (const Reject& reject) {
      // The id is taken from the raw entry and is empty if the entry is not an object. An example
      // message: controls[2] "zoom": "max" is below "min".
      const QString id = list[i].toObject().value(QLatin1String("id")).toString();
      result.error = QStringLiteral("controls[%1]%2: %3")
                         .arg(i)
                         .arg(id.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(id))
                         .arg(reject.why);
      // All or nothing: one bad entry discards every entry parsed before it.
      result.controls.clear();
      return result;
    }
  }
  applyAutoModes(result.controls);
  return result;
}

std::unique_ptr<ControlDevice> createFixtureControlDevice(QList<CameraControl> controls,
                                                          FixtureValuesCallback onValues) {
  return std::make_unique<FixtureControlDevice>(std::move(controls), std::move(onValues));
}

}  // namespace orvex
