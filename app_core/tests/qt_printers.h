// Readable gtest output for Qt values.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <ostream>

// Quotes the text so an empty string shows as "" in a failure message instead of vanishing.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* os) {
  *os << "{";
  for (qsizetype i = 0; i < list.size(); ++i) {
    *os << (i ? ", " : "") << '"' << list.at(i).toStdString() << '"';
  }
  *os << "}";
}

// Prints the type name with the text form, so QVariant(42) reads int(42) and is easy to tell apart
// from a string holding "42".
inline void PrintTo(const QVariant& value, std::ostream* os) {
  *os << value.typeName() << "(" << value.toString().toStdString() << ")";
}
