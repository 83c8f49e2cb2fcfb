// The application's texts. Every user-visible text of the screens is one of
// these keys, looked up in the current language with tr().
#pragma once

#include <QString>

#include "app_core/translations_service.h"

namespace orvex {

// Text keys "LanguageIntl.<value>", in this order; update the tables in
// language_intl.cpp when you add one.
enum class LanguageIntl {
  cancel,
  confirm,
  camera,
  setting,
  album,
  deviceNotConnected,
  cameraName,
  cameraSetting,
  resolution,
  preview,
  videoSetting,
  about,
  copyright,
  appName,
  success,
  deleteFileSuccess,
  fail,
  directoryNotExist,
  openDirectoryFail,
  noMediaFiles,
  loadMediaFilesFail,
  deleteMediaFilesFail,
  deleteFileFail,
  notSupportOpenDirectory,
  prompt,
  selectFile,
  confirmDelete,
  confirmDeleteText,
  shareMediaFiles,
  shareMediaFilesSuccess,
  unknownError,
  copySuccess,
  photoLib,
  countPhotos,
  countVideos,
  selected,
  refresh,
  firstFile,
  lastFile,
  noMediaFilesInDirectory,
  noDevice,
  recordSuccessSaving,
  pleaseInsertDevice,
  recordingInProgress,
  maxRecordingDurationReached,
  deviceInitializing,
  unsupportedDevice,
  appVersion,
  delayInProgress,
  recordingSavedCameraDisconnected,
  recoveredOneVideo,
  recoveredVideos,  // "%1" is the count
  fileAlreadyExists,
  copyFileFail,
  recordingNotSaved,  // "%1" is the folder that keeps what was recorded
  recordingNotSavedNothingKept,
  diskFullRecordingSaved,
  diskFullRecordingKept,  // "%1" as for recordingNotSaved
  diskFull,
  recordingStoppedSaved,
  // Names of controls without a text of their own (assistive technology).
  takePhoto,
  startRecording,
  stopRecording,
  photoDelay,
  zoom,
  back,
  deleteFiles,
  showInFolder,
  copyToFolder,
  previousFile,
  nextFile,
  zoomIn,
  zoomOut,
  rotate,
  originalSize,
  fullScreen,
  exitFullScreen,
  play,
  pause,
  playbackPosition,
  recordingSavedCameraSwitched,
  open,
  copyToFolderMenu,
  openAlbumFolder,
  albumFolderOpenFail,
  // Why the camera shows no picture (the capture screen's status).
  cameraInUse,
  cameraNoPermission,        // "%1" is the device node
  cameraUnsupportedFormats,  // "%1" lists the formats
  cameraNotAnswering,
  cameraNoBandwidth,
  // Recording sound and quality (settings screen, capture screen).
  recordSound,
  soundFromCameraMicrophone,
  soundFromDefaultInput,  // a default input without a name of its own
  noMicrophoneFound,
  recordingQuality,
  recordQualityStandard,
  recordQualityHigh,
  recordingWithoutSound,
};

inline constexpr int kLanguageIntlCount = int(LanguageIntl::recordingWithoutSound) + 1;

// "LanguageIntl.fail".
[[nodiscard]] QString textKey(LanguageIntl key);
// The key's text in `language` (empty for ko and ru).
[[nodiscard]] QString text(LanguageIntl key, LanguageType language);
// The key's text in the current language.
// Inside QObject classes call it as orvex::tr(...): QObject::tr hides it there.
[[nodiscard]] QString tr(LanguageIntl key);

[[nodiscard]] IntlKeySet languageIntlKeySet();

// Registers the LanguageIntl tables, and the camera controls panel's
// (camera_controls_intl.h), with TranslationsService; call once at start-up
// before TranslationsService::start().
void registerLanguageIntl();

}  // namespace orvex
