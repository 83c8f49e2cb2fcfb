// The stored recording options: whether recordings take sound, and their
// quality. Read once at start-up (DevicesManager::onInit, before the first
// camera is bound) and written whenever the user changes them on the
// settings screen. An administrator or a test may set the keys before a
// start; a value that is missing or not understood reads as the default.
// Thread: GUI thread (the preference store's).
#pragma once

#include <QString>

#include <optional>

#include "capture/capture_service.h"

namespace orvex {

// A boolean; default false.
inline constexpr char kRecordSoundKey[] = "SpKeys.recordSound";
// The text "standard" or "high"; anything else reads as standard.
inline constexpr char kRecordQualityKey[] = "SpKeys.recordQuality";

// "standard" or "high".
[[nodiscard]] QString recordQualityName(RecordQuality quality);
// The quality a stored text names; none for any other text.
[[nodiscard]] std::optional<RecordQuality> recordQualityFromName(const QString& name);

// The options in the preference store (defaults for what is missing or
// bad, and without a store).
[[nodiscard]] RecordingOptions storedRecordingOptions();
// Writes both keys (nothing without a store).
void storeRecordingOptions(const RecordingOptions& options);

}  // namespace orvex
