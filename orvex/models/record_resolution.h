// The output size of a stored video.
//
// The camera always records with one fixed set of settings; the size a video
// is kept at is chosen separately and applied when the recording is
// re-encoded after it stops (VideoCompressor). The values are listed in the
// order the recording-resolution popup shows them: update kTable in
// record_resolution.cpp when you add one.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

namespace orvex {

class RecordResolution final {
 public:
  enum Value : quint8 {
    p640,
    p960,
    p720,  // 1280 × 720: the name and the label ("1280P") differ
    p640x480,
    p800x600,
    p1024x768,
    square640,
    square720,
    square1080,
  };

  // p720 is the start value of a device's recording resolution and the value
  // it returns to when the device's settings are forgotten.
  constexpr RecordResolution() = default;
  constexpr RecordResolution(Value value) : m_value(value) {}  // NOLINT: enum-like value
  constexpr operator Value() const { return m_value; }         // NOLINT: allows switch

  // Every value, in enumeration order.
  [[nodiscard]] static QList<RecordResolution> values();

  [[nodiscard]] int width() const;
  [[nodiscard]] int height() const;
  // "16:9", "4:3" or "1:1".
  [[nodiscard]] QString ratioLabel() const;
  // The display text the popup lists and compares ("1280P 16:9 30fps").
  [[nodiscard]] QString label() const;
  // The value's own name ("p720").
  [[nodiscard]] QString name() const;
  // The form used in trace lines: "RecordResolution.p720".
  [[nodiscard]] QString toString() const;
  // Square values are cropped to an exact square; all others are fitted
  // inside their box.
  [[nodiscard]] bool isSquare() const;

 private:
  Value m_value = p720;
};

// The shape classes of a width-to-height ratio, each tested on its own with
// the strict tolerance 0.05. Two shapes match when all three answers agree.
struct AspectShape {
  bool square = false;    // |r - 1| < 0.05
  bool wide = false;      // |r - 16/9| < 0.05
  bool standard = false;  // |r - 4/3| < 0.05

  static constexpr double kTolerance = 0.05;

  [[nodiscard]] static AspectShape of(double ratio);
  // w / h; a side below 1 gives no class at all.
  [[nodiscard]] static AspectShape of(int width, int height);
  friend bool operator==(const AspectShape&, const AspectShape&) = default;
};

// The default recording resolution for a native picture size: square ->
// square1080, 16:9 -> p720, 4:3 -> p1024x768, any other shape -> p720.
[[nodiscard]] RecordResolution defaultRecordResolution(int nativeWidth, int nativeHeight);

}  // namespace orvex

Q_DECLARE_METATYPE(orvex::RecordResolution)
