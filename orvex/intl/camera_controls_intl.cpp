/*
 * Holds the camera controls panel's texts for seven languages in one compile-time table and serves
 * them three ways: as a key string, as the text for a given language, and through the translation
 * service for the current language. Table rows line up with CameraControlsIntl values by position,
 * row() turns a value into its row, and cameraControlsIntlKeySet() exports the value names and a
 * lookup function. The service can then build its catalogue before tr() is used.
 */
#include "intl/camera_controls_intl.h"

#include <array>

namespace orvex {
namespace {

// One table row: the enumerator's name, used to build the key string, then one text per language.
// Aggregate initialization is positional, so every row must give its texts in this field order,
// with fr before it. The switch in text() lists them in another order, which does not matter
// because it reads each field by name.
struct Texts {
  const char* name;
  const char* en;
  const char* zh;
  const char* ja;
  const char* de;
  const char* fr;
  const char* it;
  const char* es;
};

// One row per CameraControlsIntl value, in enumeration order.
constexpr std::array<Texts, kCameraControlsIntlCount> kTexts{{
    {"cameraControls", "Camera controls", "相机控制", "カメラ調整", "Kamerasteuerung",
     "Réglages de la caméra", "Controlli fotocamera", "Controles de la cámara"},
    {"resetToDefaults", "Reset to defaults", "恢复默认值", "初期設定に戻す",
     "Auf Standard zurücksetzen", "Rétablir les valeurs par défaut", "Ripristina predefiniti",
     "Restablecer valores predeterminados"},
    {"noControls", "This camera has no adjustable settings.", "此相机没有可调节的设置。",
     "このカメラには調整できる設定がありません。", "Diese Kamera hat keine einstellbaren Werte.",
     "Cette caméra n'a aucun réglage ajustable.",
     "Questa fotocamera non ha impostazioni regolabili.",
     "Esta cámara no tiene ajustes configurables."},
    {"groupImage", "Image", "图像", "画像", "Bild", "Image", "Immagine", "Imagen"},
    {"groupWhiteBalance", "White balance", "白平衡", "ホワイトバランス", "Weißabgleich",
     "Balance des blancs", "Bilanciamento del bianco", "Balance de blancos"},
    {"groupExposure", "Exposure", "曝光", "露出", "Belichtung", "Exposition", "Esposizione",
     "Exposición"},
    {"groupFocus", "Focus", "对焦", "フォーカス", "Fokus", "Mise au point", "Messa a fuoco",
     "Enfoque"},
    {"groupZoomPanTilt", "Zoom / pan / tilt", "变焦 / 平移 / 倾斜", "ズーム / パン / チルト",
     "Zoom / Schwenken / Neigen", "Zoom / panoramique / inclinaison",
     "Zoom / panoramica / inclinazione", "Zoom / giro / inclinación"},
    {"groupOther", "Other", "其他", "その他", "Sonstiges", "Autres", "Altro", "Otros"},
    {"errorDeviceGone", "The camera was disconnected.", "相机已断开连接。",
     "カメラが切断されました。", "Die Kamera wurde getrennt.", "La caméra a été déconnectée.",
     "La fotocamera è stata scollegata.", "La cámara se ha desconectado."},
    {"errorBusy", "The camera is busy. Try again.", "相机正忙，请重试。",
     "カメラが使用中です。もう一度お試しください。",
     "Die Kamera ist belegt. Bitte erneut versuchen.", "La caméra est occupée. Réessayez.",
     "La fotocamera è occupata. Riprova.", "La cámara está ocupada. Inténtalo de nuevo."},
    {"errorIoFailure", "The camera did not respond.", "相机没有响应。", "カメラが応答しません。",
     "Die Kamera antwortet nicht.", "La caméra ne répond pas.", "La fotocamera non risponde.",
     "La cámara no responde."},
    {"errorInvalidValue", "The camera refused this setting.", "相机拒绝了此设置。",
     "カメラがこの設定を拒否しました。", "Die Kamera hat diese Einstellung abgelehnt.",
     "La caméra a refusé ce réglage.", "La fotocamera ha rifiutato questa impostazione.",
     "La cámara rechazó este ajuste."},
    {"errorOutOfRange", "This value is outside the camera's range.", "该值超出相机的范围。",
     "この値はカメラの範囲外です。", "Dieser Wert liegt außerhalb des Bereichs der Kamera.",
     "Cette valeur est hors de la plage de la caméra.",
     "Questo valore è fuori dall'intervallo della fotocamera.",
     "Este valor está fuera del rango de la cámara."},
    {"errorAccessDenied", "This setting cannot be changed now.", "此设置现在无法更改。",
     "この設定は現在変更できません。", "Diese Einstellung kann jetzt nicht geändert werden.",
     "Ce réglage ne peut pas être modifié maintenant.",
     "Questa impostazione non può essere modificata ora.",
     "Este ajuste no se puede cambiar ahora."},
    {"errorOther", "The setting could not be changed.", "无法更改设置。",
     "設定を変更できませんでした。", "Die Einstellung konnte nicht geändert werden.",
     "Le réglage n'a pas pu être modifié.", "Non è stato possibile modificare l'impostazione.",
     "No se pudo cambiar el ajuste."},
    {"brightness", "Brightness", "亮度", "明るさ", "Helligkeit", "Luminosité", "Luminosità",
     "Brillo"},
    {"contrast", "Contrast", "对比度", "コントラスト", "Kontrast", "Contraste", "Contrasto",
     "Contraste"},
    {"saturation", "Saturation", "饱和度", "彩度", "Sättigung", "Saturation", "Saturazione",
     "Saturación"},
    {"hue", "Hue", "色调", "色相", "Farbton", "Teinte", "Tonalità", "Tono"},
    {"hueAutomatic", "Auto hue", "自动色调", "色相自動", "Automatischer Farbton",
     "Teinte automatique", "Tonalità automatica", "Tono automático"},
    {"sharpness", "Sharpness", "锐度", "シャープネス", "Schärfe", "Netteté", "Nitidezza",
     "Nitidez"},
    {"gamma", "Gamma", "伽马", "ガンマ", "Gamma", "Gamma", "Gamma", "Gamma"},
    {"gain", "Gain", "增益", "ゲイン", "Verstärkung", "Gain", "Guadagno", "Ganancia"},
    {"backlightCompensation", "Backlight compensation", "背光补偿", "逆光補正",
     "Gegenlichtkorrektur", "Compensation du contre-jour", "Compensazione controluce",
     "Compensación de contraluz"},
    {"powerLineFrequency", "Anti-flicker", "抗闪烁", "フリッカー防止", "Flimmerschutz",
     "Anti-scintillement", "Antisfarfallio", "Antiparpadeo"},
    {"whiteBalanceAutomatic", "Auto white balance", "自动白平衡", "オートホワイトバランス",
     "Automatischer Weißabgleich", "Balance des blancs auto", "Bilanciamento del bianco automatico",
     "Balance de blancos automático"},
    {"whiteBalanceTemperature", "Color temperature", "色温", "色温度", "Farbtemperatur",
     "Température de couleur", "Temperatura colore", "Temperatura de color"},
    {"autoExposure", "Auto exposure", "自动曝光", "自動露出", "Automatische Belichtung",
     "Exposition automatique", "Esposizione automatica", "Exposición automática"},
    {"exposureTimeAbsolute", "Exposure time", "曝光时间", "露光時間", "Belichtungszeit",
     "Temps d'exposition", "Tempo di esposizione", "Tiempo de exposición"},
    {"exposureDynamicFramerate", "Dynamic frame rate", "动态帧率", "可変フレームレート",
     "Dynamische Bildrate", "Fréquence d'images dynamique", "Frequenza fotogrammi dinamica",
     "Velocidad de fotogramas dinámica"},
    {"focusAutomaticContinuous", "Auto focus", "自动对焦", "オートフォーカス", "Autofokus",
     "Mise au point auto", "Messa a fuoco automatica", "Enfoque automático"},
    {"focusAbsolute", "Focus", "对焦", "フォーカス", "Fokus", "Mise au point", "Messa a fuoco",
     "Enfoque"},
    {"zoomAbsolute", "Zoom", "变焦", "ズーム", "Zoom", "Zoom", "Zoom", "Zoom"},
    {"panAbsolute", "Pan", "平移", "パン", "Schwenken", "Panoramique", "Panoramica", "Giro"},
    {"tiltAbsolute", "Tilt", "倾斜", "チルト", "Neigen", "Inclinaison", "Inclinazione",
     "Inclinación"},
    {"menuOff", "Off", "关闭", "オフ", "Aus", "Désactivé", "Disattivato", "Desactivado"},
    {"menuAuto", "Auto", "自动", "自動", "Automatisch", "Auto", "Automatico", "Automático"},
}};

// Maps a key to its row by its underlying value: CameraControlsIntl::groupFocus is 6, so it reads
// kTexts[6]. std::array::at throws std::out_of_range for any value outside 0..37, such as an int
// cast in from out of range.
const Texts& row(CameraControlsIntl key) {
  return kTexts.at(static_cast<std::size_t>(key));
}

}  // namespace

// Prefixes the row's name: textKey(CameraControlsIntl::groupFocus) gives
// "CameraControlsIntl.groupFocus". The name goes through QLatin1String, so it has to stay plain
// ASCII.
QString textKey(CameraControlsIntl key) {
  return QStringLiteral("CameraControlsIntl.") + QLatin1String(row(key).name);
}

// Picks the field for the language and decodes it as UTF-8, since the literals hold non-ASCII
// characters: text(groupFocus, LanguageType::de) gives "Fokus".
QString text(CameraControlsIntl key, LanguageType language) {
  const Texts& t = row(key);
  switch (language) {
    case LanguageType::zh:
      return QString::fromUtf8(t.zh);
    case LanguageType::en:
      return QString::fromUtf8(t.en);
    case LanguageType::ja:
      return QString::fromUtf8(t.ja);
    case LanguageType::de:
      return QString::fromUtf8(t.de);
    case LanguageType::it:
      return QString::fromUtf8(t.it);
    case LanguageType::fr:
      return QString::fromUtf8(t.fr);
    case LanguageType::es:
      return QString::fromUtf8(t.es);
    // ko and ru have no column, so they leave the switch and get an empty string, not the English
    // text.
    case LanguageType::ko:
    case LanguageType::ru:
      break;
  }
  return {};
}

// Asks the TranslationsService singleton by key string rather than by language, so the answer
// follows whatever language the service has selected.
QString tr(CameraControlsIntl key) {
  return TranslationsService::instance().translate(textKey(key));
}

// Describes the whole table to the translation service: the enum's name, its value names in table
// order, and a function from value index and language to text.
IntlKeySet cameraControlsIntlKeySet() {
  IntlKeySet set;
  set.enumName = QStringLiteral("CameraControlsIntl");
  // valueNames follows kTexts order, so valueNames[i] names the value whose index i the text
  // function receives; for example, index 16 is "brightness".
  for (const Texts& t : kTexts) set.valueNames.append(QString::fromLatin1(t.name));
  // The lambda captures nothing, so it stays callable after this function returns. It turns the
  // index back into the enum and reuses text(), so there is a single lookup path.
  set.text = [](int index, LanguageType language) {
    return text(static_cast<CameraControlsIntl>(index), language);
  };
  return set;
}

}  // namespace orvex
