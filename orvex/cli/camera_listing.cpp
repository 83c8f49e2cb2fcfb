/*
 * Turns the paired camera list into the command line's text and JSON listings and resolves a
 * --camera selector. Each ListedCamera accessor prefers the paired capture camera's value and
 * falls back to the USB device's. listingText, listingJson, shortList and selectCameras all go
 * through those accessors, so printed and matched values agree. Small helpers format hex ids,
 * frame rates and control types, and empty text becomes JSON null.
 */
#include "cli/camera_listing.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

namespace orvex::cli {
namespace {

// A negative value means unknown and gives "". Otherwise it gives lowercase hex padded to four
// digits, e.g. 0x101 gives "0101". rightJustified does not truncate, so values above 0xffff print
// in full.
QString hex4(int value) {
  return value < 0 ? QString() : QString::number(value, 16).rightJustified(4, u'0');
}

QString rateText(double rate) {
  // Four significant digits: 30 gives "30", 29.97 gives "29.97", 59.9401 gives "59.94".
  return QString::number(rate, 'g', 4);
}

// Produces e.g. "MJPG 1920x1080 30/60 fps". The size is skipped when QSize::isEmpty, i.e. a width
// or height of 0 or less. An empty rate list ends in " any rate".
QString formatText(const CameraFormat& format) {
  QString text = format.pixelFormat;
  if (!format.size_px.isEmpty()) {
    text += u' ' + QString::number(format.size_px.width()) + u'x' +
            QString::number(format.size_px.height());
  }
  if (format.rates_fps.isEmpty()) return text + QStringLiteral(" any rate");
  QStringList rates;
  for (const double rate : format.rates_fps) rates << rateText(rate);
  return text + u' ' + rates.join(u'/') + QStringLiteral(" fps");
}

QString controlTypeName(ControlType type) {
  // There is no default case, so the compiler can warn about an enumerator left out. A value
  // outside the enum reaches the fallback after the switch.
  switch (type) {
    case ControlType::integer:
      return QStringLiteral("int");
    case ControlType::boolean:
      return QStringLiteral("bool");
    case ControlType::menu:
      return QStringLiteral("menu");
    case ControlType::integerMenu:
      return QStringLiteral("intmenu");
    case ControlType::button:
      return QStringLiteral("button");
  }
  return QStringLiteral("int");
}

QJsonValue textOrNull(const QString& text) {
  // Unknown text fields appear in JSON as null rather than "".
  return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

}  // namespace

QString ListedCamera::name() const {
  // The capture camera's name is used only when non-empty. Otherwise the device's product name is
  // used, or "" when it has none.
  if (camera && !camera->name.isEmpty()) return camera->name;
  return device.productName.value_or(QString());
}

QString ListedCamera::vendor() const {
  // A negative id on the capture camera counts as unknown. An absent device id becomes -1, which
  // hex4 turns into "".
  if (camera && camera->usb.vendorId >= 0) return hex4(camera->usb.vendorId);
  return hex4(device.vendorId.value_or(-1));
}

QString ListedCamera::product() const {
  if (camera && camera->usb.productId >= 0) return hex4(camera->usb.productId);
  return hex4(device.productId.value_or(-1));
}

QString ListedCamera::serial() const {
  if (camera && camera->usb.isValid()) return camera->usb.serial;
  // The plugin names a device without a serial number by its port: not a serial.
  return device.serialNumber.value_or(QString());
}

QString ListedCamera::port() const {
  // Port and device path come only from the capture camera. Without one they are "", and the
  // listings leave those parts out.
  return camera ? camera->usb.portPath : QString();
}

QString ListedCamera::devicePath() const {
  return camera ? camera->devicePath : QString();
}

QString listingText(const QList<ListedCamera>& cameras) {
  // Each header part is added only when non-empty and the parts are joined by two spaces, e.g. "0
  // Cam  3a11:0101  serial X  port 1-2  /dev/video0  (in use)". Note, problem, format and
  // control-id lines follow, indented by four spaces.
  if (cameras.isEmpty()) return QStringLiteral("No camera found.\n");
  QString text;
  for (const ListedCamera& camera : cameras) {
    QStringList head{QString::number(camera.index), camera.name()};
    if (!camera.vendor().isEmpty()) head << camera.vendor() + u':' + camera.product();
    if (!camera.serial().isEmpty()) head << QStringLiteral("serial ") + camera.serial();
    if (!camera.port().isEmpty()) head << QStringLiteral("port ") + camera.port();
    if (!camera.devicePath().isEmpty()) head << camera.devicePath();
    if (camera.busy) head << QStringLiteral("(in use)");
    text += head.join(QStringLiteral("  ")) + u'\n';
    // A device without a paired capture camera still gets its header line, followed by this note.
    if (!camera.camera) text += QStringLiteral("    no capture camera seen for this device\n");
    if (!camera.problem.isEmpty())
      text += QStringLiteral("    cannot open: ") + camera.problem + u'\n';
    for (const CameraFormat& format : camera.formats) {
      text += QStringLiteral("    ") + formatText(format) + u'\n';
    }
    if (!camera.controls.isEmpty()) {
      QStringList names;
      for (const CameraControl& control : camera.controls) names << control.id;
      text += QStringLiteral("    controls: ") + names.join(QStringLiteral(", ")) + u'\n';
    }
  }
  return text;
}

QByteArray listingJson(const QList<ListedCamera>& cameras) {
  // Every camera object carries every key, with null for unknown text and possibly empty formats
  // and controls arrays. A control gets "items" only when it has menu items.
  QJsonArray list;
  for (const ListedCamera& camera : cameras) {
    QJsonArray formats;
    for (const CameraFormat& format : camera.formats) {
      QJsonArray rates;
      for (const double rate : format.rates_fps) rates.append(rate);
      formats.append(QJsonObject{{QStringLiteral("pixel_format"), format.pixelFormat},
                                 {QStringLiteral("width"), format.size_px.width()},
                                 {QStringLiteral("height"), format.size_px.height()},
                                 {QStringLiteral("fps"), rates}});
    }
    QJsonArray controls;
    for (const CameraControl& control : camera.controls) {
      QJsonObject entry{{QStringLiteral("name"), control.id},
                        {QStringLiteral("label"), control.name},
                        {QStringLiteral("type"), controlTypeName(control.type)},
                        {QStringLiteral("min"), control.minimum},
                        {QStringLiteral("max"), control.maximum},
                        {QStringLiteral("step"), control.step},
                        {QStringLiteral("default"), control.defaultValue},
                        {QStringLiteral("value"), control.value}};
      if (!control.menuItems.isEmpty()) {
        QJsonArray items;
        for (const ControlMenuItem& item : control.menuItems) {
          items.append(QJsonObject{{QStringLiteral("value"), item.value},
                                   {QStringLiteral("name"), item.name}});
        }
        entry.insert(QStringLiteral("items"), items);
      }
      controls.append(entry);
    }
    list.append(QJsonObject{{QStringLiteral("index"), camera.index},
                            {QStringLiteral("name"), camera.name()},
                            {QStringLiteral("vendor"), textOrNull(camera.vendor())},
                            {QStringLiteral("product"), textOrNull(camera.product())},
                            {QStringLiteral("serial"), textOrNull(camera.serial())},
                            {QStringLiteral("port"), textOrNull(camera.port())},
                            {QStringLiteral("device"), textOrNull(camera.devicePath())},
                            {QStringLiteral("formats"), formats},
                            {QStringLiteral("controls"), controls},
                            {QStringLiteral("busy"), camera.busy}});
  }
  // Indented output, which also ends in a newline.
  return QJsonDocument(list).toJson(QJsonDocument::Indented);
}

// Shorter than listingText: no "serial " prefix, no port and no busy mark, each line indented by
// two spaces. An empty list gives "".
QString shortList(const QList<ListedCamera>& cameras) {
  QString text;
  for (const ListedCamera& camera : cameras) {
    QStringList parts{QString::number(camera.index), camera.name()};
    if (!camera.vendor().isEmpty()) parts << camera.vendor() + u':' + camera.product();
    if (!camera.serial().isEmpty()) parts << camera.serial();
    if (!camera.devicePath().isEmpty()) parts << camera.devicePath();
    text += QStringLiteral("  ") + parts.join(QStringLiteral("  ")) + u'\n';
  }
  return text;
}

// Rules are tried in order, and the first one matching any camera returns all of its matches. A
// selector "1" that equals an index is therefore never read as part of a name, while the name rule
// can return several cameras.
QList<ListedCamera> selectCameras(const QList<ListedCamera>& cameras, const QString& selector) {
  const QString wanted = selector.trimmed();
  using Rule = std::function<bool(const ListedCamera&)>;
  bool isNumber = !wanted.isEmpty();
  // Only non-empty ASCII digits count as a number; QChar::isDigit alone would also accept digits
  // from other scripts.
  for (const QChar c : wanted) isNumber = isNumber && c.isDigit() && c.unicode() < 128;
  const QList<Rule> rules = {
      [&](const ListedCamera& camera) {
        // Keeping to at most 8 digits keeps the value within int. toInt returns 0 on overflow,
        // which would otherwise select index 0.
        return isNumber && wanted.size() < 9 && camera.index == wanted.toInt();
      },
      [&](const ListedCamera& camera) {
        return !camera.devicePath().isEmpty() && camera.devicePath() == wanted;
      },
      [&](const ListedCamera& camera) {
        // Compared without regard to case; a camera with no serial never matches.
        return !camera.serial().isEmpty() &&
               camera.serial().compare(wanted, Qt::CaseInsensitive) == 0;
      },
      [&](const ListedCamera& camera) {
        // Matches the selector against the id pair as printed, e.g. "3A11:0101" names the camera
        // shown as 3a11:0101.
        return !camera.vendor().isEmpty() &&
               (camera.vendor() + u':' + camera.product()).compare(wanted, Qt::CaseInsensitive) ==
                   0;
      },
      [&](const ListedCamera& camera) {
        return camera.name().contains(wanted, Qt::CaseInsensitive);
      },
  };
  // Whitespace-only selectors trim to empty and name no camera. The rules above are only built
  // here, and none of them runs before this check.
  if (wanted.isEmpty()) return {};
  for (const Rule& rule : rules) {
    QList<ListedCamera> named;
    for (const ListedCamera& camera : cameras) {
      if (rule(camera)) named << camera;
    }
    if (!named.isEmpty()) return named;
  }
  return {};
}

}  // namespace orvex::cli
