/*
 * Converts recording quality to and from its stored text, and reads and writes the sound and
 * quality preferences through SpUtil. Without a ready store, or for a missing or unknown value,
 * the defaults of RecordingOptions stand.
 */
#include "managers/recording_preferences.h"

#include "app_core/sp_util.h"
#include "base/trace.h"

namespace orvex {

QString recordQualityName(RecordQuality quality) {
  return quality == RecordQuality::high ? QStringLiteral("high") : QStringLiteral("standard");
}

std::optional<RecordQuality> recordQualityFromName(const QString& name) {
  // The match is exact and case-sensitive: "High" yields none.
  if (name == QLatin1String("standard")) return RecordQuality::standard;
  if (name == QLatin1String("high")) return RecordQuality::high;
  return std::nullopt;
}

RecordingOptions storedRecordingOptions() {
  RecordingOptions options;
  // Without a store, nothing is read and the defaults are returned unchanged.
  if (!SpUtil::isReady()) return options;
  options.sound = SpUtil::getBool(QString::fromLatin1(kRecordSoundKey)).value_or(false);
  if (const std::optional<QString> stored =
          SpUtil::getString(QString::fromLatin1(kRecordQualityKey))) {
    if (const std::optional<RecordQuality> quality = recordQualityFromName(*stored)) {
      options.quality = *quality;
    } else {
      trace(QStringLiteral("Stored recording quality \"%1\" is not known: standard").arg(*stored));
    }
  }
  return options;
}

void storeRecordingOptions(const RecordingOptions& options) {
  if (!SpUtil::isReady()) return;
  SpUtil::setBool(QString::fromLatin1(kRecordSoundKey), options.sound);
  // The quality is always written as one of the two names recordQualityFromName accepts, so a
  // stored value reads back as the same quality.
  SpUtil::setString(QString::fromLatin1(kRecordQualityKey), recordQualityName(options.quality));
}

}  // namespace orvex
