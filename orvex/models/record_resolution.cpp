/*
 * Maps each RecordResolution value to its pixel size and display texts through one constant table
 * indexed by the value, with a compile-time check that row i holds value i. AspectShape classifies
 * a width-to-height ratio, and defaultRecordResolution turns a native camera size into a starting
 * value through that classification.
 */
#include "models/record_resolution.h"

#include <array>
#include <cmath>

namespace orvex {
namespace {

struct Row {
  RecordResolution::Value value;
  int width;
  int height;
  const char* ratioLabel;
  const char* label;
  const char* name;
};

// In enumeration order; the index of a row is its value.
constexpr std::array<Row, 9> kTable{{
    {RecordResolution::p640, 640, 360, "16:9", "640P 16:9 30fps", "p640"},
    {RecordResolution::p960, 960, 540, "16:9", "960P 16:9 30fps", "p960"},
    {RecordResolution::p720, 1280, 720, "16:9", "1280P 16:9 30fps", "p720"},
    {RecordResolution::p640x480, 640, 480, "4:3", "640P 4:3 30fps", "p640x480"},
    {RecordResolution::p800x600, 800, 600, "4:3", "800P 4:3 30fps", "p800x600"},
    {RecordResolution::p1024x768, 1024, 768, "4:3", "1024P 4:3 30fps", "p1024x768"},
    {RecordResolution::square640, 640, 640, "1:1", "640P 1:1 30fps", "square640"},
    {RecordResolution::square720, 720, 720, "1:1", "720P 1:1 30fps", "square720"},
    {RecordResolution::square1080, 1080, 1080, "1:1", "1080P 1:1 30fps", "square1080"},
}};

// Evaluated at compile time: reordering the enumeration or the table without the other stops the
// build.
constexpr bool tableMatchesEnum() {
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    if (static_cast<std::size_t>(kTable[i].value) != i) return false;
  }
  return true;
}
static_assert(tableMatchesEnum(), "kTable must list every value in enumeration order");

const Row& row(RecordResolution::Value value) {
  // std::array::at throws for an index past the end, so a value cast from an out-of-range number
  // cannot read beyond the rows.
  return kTable.at(static_cast<std::size_t>(value));
}

}  // namespace

QList<RecordResolution> RecordResolution::values() {
  QList<RecordResolution> all;
  all.reserve(static_cast<qsizetype>(kTable.size()));
  for (const Row& r : kTable) all.append(r.value);
  return all;
}

int RecordResolution::width() const {
  return row(m_value).width;
}
int RecordResolution::height() const {
  return row(m_value).height;
}
QString RecordResolution::ratioLabel() const {
  return QString::fromLatin1(row(m_value).ratioLabel);
}
QString RecordResolution::label() const {
  return QString::fromLatin1(row(m_value).label);
}
QString RecordResolution::name() const {
  return QString::fromLatin1(row(m_value).name);
}
QString RecordResolution::toString() const {
  return QStringLiteral("RecordResolution.") + name();
}

bool RecordResolution::isSquare() const {
  return m_value == square640 || m_value == square720 || m_value == square1080;
}

// The three targets lie at least 0.33 apart, more than twice the tolerance, so at most one flag is
// ever set.
AspectShape AspectShape::of(double ratio) {
  AspectShape shape;
  shape.square = std::abs(ratio - 1.0) < kTolerance;
  shape.wide = std::abs(ratio - 16.0 / 9.0) < kTolerance;
  shape.standard = std::abs(ratio - 4.0 / 3.0) < kTolerance;
  return shape;
}

AspectShape AspectShape::of(int width, int height) {
  if (width < 1 || height < 1) return {};
  return of(static_cast<double>(width) / height);
}

// Examples: 1920×1080 gives 1.778, which is wide, so p720. 640×480 gives 1.333, which is standard,
// so p1024x768. 1280×1024 gives 1.25, no class, and falls back to p720, as does any size with a
// side below 1.
RecordResolution defaultRecordResolution(int nativeWidth, int nativeHeight) {
  const AspectShape shape = AspectShape::of(nativeWidth, nativeHeight);
  if (shape.square) return RecordResolution::square1080;
  if (shape.wide) return RecordResolution::p720;
  if (shape.standard) return RecordResolution::p1024x768;
  return RecordResolution::p720;
}

}  // namespace orvex
