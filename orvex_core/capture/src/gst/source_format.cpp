/*
 * Picks the format a camera should stream from the caps it offers, and lists those caps for
 * display. candidateOf() reduces each caps structure to one candidate: its largest size, its rate
 * nearest the preview's and its fastest rate. chooseFormat() drops refused candidates, then
 * settles the size first, the rate second and raw against MJPEG last, on the rate and the USB
 * bus's room. offersOnlyGrey(), formatNames() and offeredFormats() read the same caps for other
 * callers, with the same helpers for lists, ranges and fixed values.
 */
#include "source_format.h"

#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace orvex::gst {

namespace {

// Half of a USB bus's usable isochronous bandwidth, per Mbit/s of its speed:
// a USB 2 bus (480 Mbit/s) carries about 24 MB/s of video, so one camera
// should take at most 12 MB/s of it.
constexpr qint64 kHalfBusBytesPerMbps = 25'000;

struct Fraction {
  int numerator = 0;
  int denominator = 1;
  // A zero or negative denominator reads as rate 0 instead of dividing by it.
  [[nodiscard]] double value() const {
    return denominator > 0 ? double(numerator) / denominator : 0;
  }
  [[nodiscard]] bool isValid() const { return numerator > 0 && denominator > 0; }
};

// The largest int a caps field allows (a fixed int, a range or a list).
int largestInt(const GValue* value) {
  if (value == nullptr) return 0;
  if (G_VALUE_HOLDS_INT(value)) return g_value_get_int(value);
  if (GST_VALUE_HOLDS_INT_RANGE(value)) return gst_value_get_int_range_max(value);
  // A list takes its largest member, recursing into nested lists: {640, 1280} gives 1280. A field
  // of any other type, such as a fraction, gives 0.
  if (GST_VALUE_HOLDS_LIST(value)) {
    int largest = 0;
    for (guint i = 0; i < gst_value_list_get_size(value); ++i) {
      largest = std::max(largest, largestInt(gst_value_list_get_value(value, i)));
    }
    return largest;
  }
  return 0;
}

Fraction fractionOf(const GValue* value) {
  return {gst_value_get_fraction_numerator(value), gst_value_get_fraction_denominator(value)};
}

// Whether `a` is nearer `target` than `b`, the faster of two equally near.
bool nearer(const Fraction& a, const Fraction& b, double target) {
  // An invalid rate always loses, so the invalid {0, 1} start of a search is replaced by the first
  // valid rate.
  if (!b.isValid()) return a.isValid();
  if (!a.isValid()) return false;
  const double da = std::abs(a.value() - target);
  const double db = std::abs(b.value() - target);
  // The 1e-9 margin keeps rounding noise from deciding a tie. With target 20, 25 and 15 are both 5
  // away, and 25 wins as the faster.
  if (std::abs(da - db) > 1e-9) return da < db;
  return a.value() > b.value();
}

// The rate of a caps field nearest `target` (a fixed fraction, a range or a
// list), as GStreamer's fixation picks it.
Fraction nearestRate(const GValue* value, double target) {
  if (value == nullptr) return {};
  if (GST_VALUE_HOLDS_FRACTION(value)) return fractionOf(value);
  if (GST_VALUE_HOLDS_FRACTION_RANGE(value)) {
    const Fraction low = fractionOf(gst_value_get_fraction_range_min(value));
    const Fraction high = fractionOf(gst_value_get_fraction_range_max(value));
    if (target <= low.value()) return low;
    if (target >= high.value()) return high;
    // Inside a range the target is rounded to a whole rate: target 15 in 5..30 gives 15/1, and
    // target 14.6 gives 15/1 too.
    return {int(std::lround(target)), 1};
  }
  // A value that is neither a fraction, a range nor a list leaves this invalid and reaches the
  // caller as "no rate".
  Fraction best;
  if (GST_VALUE_HOLDS_LIST(value)) {
    for (guint i = 0; i < gst_value_list_get_size(value); ++i) {
      const Fraction rate = nearestRate(gst_value_list_get_value(value, i), target);
      if (nearer(rate, best, target)) best = rate;
    }
  }
  return best;
}

// The formats a caps field names (a fixed string or a list).
QStringList formatsOf(const GValue* value) {
  QStringList formats;
  if (value == nullptr) return formats;
  if (G_VALUE_HOLDS_STRING(value)) {
    formats << QString::fromUtf8(g_value_get_string(value));
  } else if (GST_VALUE_HOLDS_LIST(value)) {
    for (guint i = 0; i < gst_value_list_get_size(value); ++i) {
      formats << formatsOf(gst_value_list_get_value(value, i));
    }
  }
  return formats;
}

bool isGrey(const QString& rawFormat) {
  const GstVideoFormat format = gst_video_format_from_string(rawFormat.toUtf8().constData());
  const GstVideoFormatInfo* info = gst_video_format_get_info(format);
  return info != nullptr && GST_VIDEO_FORMAT_INFO_IS_GRAY(info);
}

// One structure of the caps as a format we can run: its largest size, its
// rate nearest the preview's and its fastest rate.
struct Candidate {
  SourceFormat format;  // at the rate nearest the preview's
  double fastest_fps = 0;
};

std::optional<Candidate> candidateOf(const GstStructure* structure) {
  const QString name = QString::fromUtf8(gst_structure_get_name(structure));
  Candidate candidate;
  SourceFormat& format = candidate.format;
  if (name == QLatin1String("image/jpeg")) {
    format.jpeg = true;
  } else if (name == QLatin1String("video/x-raw")) {
    QStringList formats = formatsOf(gst_structure_get_value(structure, "format"));
    // Names GStreamer does not know are dropped first. A raw structure with none left is no
    // candidate at all.
    formats.erase(std::remove_if(formats.begin(), formats.end(),
                                 [](const QString& f) {
                                   return gst_video_format_from_string(f.toUtf8().constData()) ==
                                          GST_VIDEO_FORMAT_UNKNOWN;
                                 }),
                  formats.end());
    if (formats.isEmpty()) return std::nullopt;
    // YUY2 first where several are offered: what webcams send natively.
    format.rawFormat =
        formats.contains(QLatin1String("YUY2")) ? QStringLiteral("YUY2") : formats.first();
  } else {
    return std::nullopt;  // compressed streams other than MJPEG (H.264 cameras)
  }
  format.size_px = QSize(largestInt(gst_structure_get_value(structure, "width")),
                         largestInt(gst_structure_get_value(structure, "height")));
  const GValue* rates = gst_structure_get_value(structure, "framerate");
  const Fraction nearest = nearestRate(rates, kPreferredRate_fps);
  // A target of 1e9 is above any real rate, so this returns a range's top or a list's largest
  // rate.
  const Fraction fastest = nearestRate(rates, 1e9);
  // A zero width or height, or no valid rate, rejects the structure.
  if (format.size_px.isEmpty() || !nearest.isValid()) return std::nullopt;
  format.fpsNumerator = nearest.numerator;
  format.fpsDenominator = nearest.denominator;
  candidate.fastest_fps = fastest.value();
  return candidate;
}

qint64 areaOf(const SourceFormat& format) {
  return qint64(format.size_px.width()) * format.size_px.height();
}

}  // namespace

QString SourceFormat::encodingName() const {
  return jpeg ? QStringLiteral("MJPEG") : rawFormat;
}

QString SourceFormat::text() const {
  return QStringLiteral("%1x%2 %3 %4 fps")
      .arg(size_px.width())
      .arg(size_px.height())
      .arg(encodingName())
      .arg(fps(), 0, 'f', 2);
}

bool SourceFormat::sameStream(const SourceFormat& other) const {
  // Two MJPEG formats of the same size are the same stream whatever rawFormat holds. The rate is
  // never compared, so refusing one format refuses it at every rate.
  return jpeg == other.jpeg && (jpeg || rawFormat == other.rawFormat) && size_px == other.size_px;
}

qint64 rawDataRate_Bps(const SourceFormat& format) {
  if (format.jpeg) return 0;
  const GstVideoFormat pixels = gst_video_format_from_string(format.rawFormat.toUtf8().constData());
  if (pixels == GST_VIDEO_FORMAT_UNKNOWN || format.size_px.isEmpty()) return 0;
  GstVideoInfo info;
  if (!gst_video_info_set_format(&info, pixels, guint(format.size_px.width()),
                                 guint(format.size_px.height()))) {
    return 0;
  }
  // Bytes per frame times frames per second, rounded up. YUY2 at 640x480 is 614,400 bytes a frame,
  // so 18,432,000 B/s at 30 fps. MJPEG and unknown formats give 0.
  return qint64(std::ceil(double(GST_VIDEO_INFO_SIZE(&info)) * format.fps()));
}

std::optional<SourceFormat> chooseFormat(const GstCaps* caps, const FormatChoice& choice) {
  if (caps == nullptr) return std::nullopt;
  QList<Candidate> candidates;
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    const std::optional<Candidate> candidate = candidateOf(gst_caps_get_structure(caps, i));
    // Refusal goes by sameStream(), so a refused size and encoding is skipped at any rate.
    if (!candidate) continue;
    const bool refused = std::any_of(
        choice.refused.begin(), choice.refused.end(),
        [&](const SourceFormat& format) { return format.sameStream(candidate->format); });
    if (!refused) candidates << *candidate;
  }
  if (candidates.isEmpty()) return std::nullopt;

  // 1. The size.
  const double reach = choice.minimumRate_fps - 0.5;
  const Candidate* sizeOf = nullptr;
  for (const Candidate& candidate : candidates) {
    if (candidate.fastest_fps < reach) continue;
    // Of the candidates fast enough, the largest area wins. Among equal areas the first listed
    // stays.
    if (sizeOf == nullptr || areaOf(candidate.format) > areaOf(sizeOf->format)) sizeOf = &candidate;
  }
  if (sizeOf == nullptr) {
    // Nothing reaches the rate: the fastest (the larger of two as fast).
    for (const Candidate& candidate : candidates) {
      if (sizeOf == nullptr || candidate.fastest_fps > sizeOf->fastest_fps ||
          (candidate.fastest_fps == sizeOf->fastest_fps &&
           areaOf(candidate.format) > areaOf(sizeOf->format))) {
        sizeOf = &candidate;
      }
    }
  }
  // Several candidates can share this size (raw and MJPEG, or several raw structures); all of them
  // go on to the next steps.
  const QSize size = sizeOf->format.size_px;
  QList<SourceFormat> atSize;
  for (const Candidate& candidate : candidates) {
    if (candidate.format.size_px == size) atSize << candidate.format;
  }

  // 2. The rate nearest the preview's among the formats of that size.
  Fraction target;
  for (const SourceFormat& format : atSize) {
    const Fraction rate{format.fpsNumerator, format.fpsDenominator};
    if (nearer(rate, target, kPreferredRate_fps)) target = rate;
  }
  const auto reachesTarget = [&](const SourceFormat& format) {
    // The 0.01 margin lets a format count as reaching the target despite rounding, for example
    // 29.97 against a target of 29.97.
    return format.fps() + 0.01 >= target.value();
  };

  // 3. Raw when it reaches that rate and fits half the bus, else MJPEG.
  const qint64 busLimit_Bps = qint64(choice.busSpeed_mbps) * kHalfBusBytesPerMbps;
  std::optional<SourceFormat> raw;
  std::optional<SourceFormat> jpeg;
  for (const SourceFormat& format : atSize) {
    // Each encoding keeps one format, the one whose rate is nearest the preview's.
    std::optional<SourceFormat>& slot = format.jpeg ? jpeg : raw;
    if (!slot || nearer({format.fpsNumerator, format.fpsDenominator},
                        {slot->fpsNumerator, slot->fpsDenominator}, kPreferredRate_fps)) {
      slot = format;
    }
  }
  const bool rawFits =
      raw && reachesTarget(*raw) && (busLimit_Bps <= 0 || rawDataRate_Bps(*raw) <= busLimit_Bps);
  if (rawFits) return raw;
  if (jpeg) return jpeg;
  // atSize always holds the format that set the size, so with no MJPEG here raw is filled. It is
  // returned even when it misses the rate or the bus limit.
  return raw;
}

bool offersOnlyGrey(const GstCaps* caps) {
  if (caps == nullptr) return false;
  bool anyGrey = false;
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    const GstStructure* structure = gst_caps_get_structure(caps, i);
    // Any MJPEG means colour is on offer. Structures that are neither MJPEG nor raw are passed
    // over.
    if (gst_structure_has_name(structure, "image/jpeg")) return false;
    if (!gst_structure_has_name(structure, "video/x-raw")) continue;
    for (const QString& format : formatsOf(gst_structure_get_value(structure, "format"))) {
      if (gst_video_format_from_string(format.toUtf8().constData()) == GST_VIDEO_FORMAT_UNKNOWN) {
        continue;
      }
      if (!isGrey(format)) return false;
      anyGrey = true;
    }
  }
  // True only if at least one known raw format exists and every known one is grey.
  return anyGrey;
}

QStringList formatNames(const GstCaps* caps) {
  QStringList names;
  if (caps == nullptr) return names;
  const auto add = [&names](const QString& name) {
    // Names keep the order in which they first appear, each listed once, and empty names are
    // skipped.
    if (!name.isEmpty() && !names.contains(name)) names << name;
  };
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    const GstStructure* structure = gst_caps_get_structure(caps, i);
    const QString media = QString::fromUtf8(gst_structure_get_name(structure));
    if (media == QLatin1String("video/x-raw")) {
      for (const QString& format : formatsOf(gst_structure_get_value(structure, "format"))) {
        add(format);
      }
    } else if (media == QLatin1String("image/jpeg")) {
      add(QStringLiteral("MJPEG"));
    } else if (media == QLatin1String("video/x-h264")) {
      add(QStringLiteral("H.264"));
    } else if (media == QLatin1String("video/x-h265")) {
      add(QStringLiteral("H.265"));
    } else if (media.startsWith(QLatin1String("video/x-"))) {
      add(media.mid(8).toUpper());  // "video/x-vp8" → "VP8"
    } else {
      add(media);
    }
  }
  return names;
}

namespace {

// Every rate a caps field allows as a person reads it: a fixed fraction, each
// of a list, a range's two ends.
void collectRates(const GValue* value, QList<double>& rates) {
  if (value == nullptr) return;
  const auto add = [&rates](const Fraction& rate) {
    if (rate.isValid() && !rates.contains(rate.value())) rates << rate.value();
  };
  if (GST_VALUE_HOLDS_FRACTION(value)) {
    add(fractionOf(value));
  } else if (GST_VALUE_HOLDS_FRACTION_RANGE(value)) {
    // A range contributes both ends, its top first. A rate equal to one already collected, as a
    // double, is not added again.
    add(fractionOf(gst_value_get_fraction_range_max(value)));
    add(fractionOf(gst_value_get_fraction_range_min(value)));
  } else if (GST_VALUE_HOLDS_LIST(value)) {
    for (guint i = 0; i < gst_value_list_get_size(value); ++i) {
      collectRates(gst_value_list_get_value(value, i), rates);
    }
  }
}

int fixedInt(const GValue* value) {
  // Ranges and lists give 0, so a structure without a fixed size is listed with 0 for that
  // dimension.
  return value != nullptr && G_VALUE_HOLDS_INT(value) ? g_value_get_int(value) : 0;
}

}  // namespace

QList<CameraFormat> offeredFormats(const GstCaps* caps) {
  QList<CameraFormat> formats;
  if (caps == nullptr) return formats;
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    const GstStructure* structure = gst_caps_get_structure(caps, i);
    // One structure at a time: formatNames() names its encodings.
    GstCaps* single = gst_caps_new_full(gst_structure_copy(structure), nullptr);
    const QStringList names = formatNames(single);
    gst_caps_unref(single);
    const QSize size(fixedInt(gst_structure_get_value(structure, "width")),
                     fixedInt(gst_structure_get_value(structure, "height")));
    QList<double> rates;
    collectRates(gst_structure_get_value(structure, "framerate"), rates);
    // Rates run from fastest to slowest.
    std::sort(rates.begin(), rates.end(), std::greater<>());
    for (const QString& name : names) {
      // One entry per encoding name the structure yields. A negative dimension makes the size
      // invalid, and it is shown as 0x0.
      CameraFormat format{name, size.isValid() ? size : QSize(0, 0), rates};
      // An entry equal to one already listed is not repeated.
      if (!formats.contains(format)) formats << format;
    }
  }
  return formats;
}

}  // namespace orvex::gst
