/*
 * Renders host::EncodableValue trees as JSON-like text: null, true and false, decimal integers,
 * doubles that always show a fraction or exponent, unquoted strings, maps as {key: value} and
 * lists as [a, b]. valueText dispatches on the variant and recurses through maps and lists. The
 * optionalText overloads print null when empty.
 */
#include "sdk/value_text.h"

#include <QLocale>

#include <cmath>
#include <type_traits>

namespace orvex {
namespace {

QString doubleText(double d) {
  if (std::isnan(d)) return QStringLiteral("NaN");
  if (std::isinf(d)) return d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
  // Uses the shortest digits that read back to the same double. An integral value such as 2 gives
  // "2", which becomes "2.0", while 1e21 keeps its exponent form.
  QString text = QString::number(d, 'g', QLocale::FloatingPointShortest);
  if (!text.contains(u'.') && !text.contains(u'e')) text += QStringLiteral(".0");
  return text;
}

template <typename List>
QString listText(const List& list) {
  QStringList parts;
  parts.reserve(static_cast<qsizetype>(list.size()));
  for (const auto& element : list) {
    using E = std::decay_t<decltype(element)>;
    // Nested values recurse, doubles reuse doubleText, and every other element type goes through
    // QString::number.
    if constexpr (std::is_same_v<E, host::EncodableValue>) {
      parts << valueText(element);
    } else if constexpr (std::is_same_v<E, double>) {
      parts << doubleText(element);
    } else {
      parts << QString::number(element);
    }
  }
  return u'[' + parts.join(QStringLiteral(", ")) + u']';
}

}  // namespace

QString valueText(const host::EncodableValue& value) {
  return std::visit(
      [](const auto& v) -> QString {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return QStringLiteral("null");
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? QStringLiteral("true") : QStringLiteral("false");
        } else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>) {
          return QString::number(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return doubleText(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return QString::fromStdString(v);
        } else if constexpr (std::is_same_v<T, host::EncodableMap>) {
          QStringList parts;
          for (const auto& [key, item] : v)
            parts << valueText(key) + QStringLiteral(": ") + valueText(item);
          return u'{' + parts.join(QStringLiteral(", ")) + u'}';
        } else {
          // Every alternative not matched above is a list, formatted by listText.
          return listText(v);
        }
      },
      value.variant());
}

QString optionalText(const std::optional<QString>& value) {
  return value ? *value : QStringLiteral("null");
}

QString optionalText(const std::optional<int>& value) {
  return value ? QString::number(*value) : QStringLiteral("null");
}

}  // namespace orvex
