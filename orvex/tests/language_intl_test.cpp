#include <QCoreApplication>

#include <gtest/gtest.h>

#include <QSet>

#include <map>

#include "app_core/app_toast_intl.h"
#include "intl/language_intl.h"

namespace orvex {
namespace {

using L = LanguageType;

const QList<LanguageType> kSupported = {L::zh, L::en, L::ja, L::de, L::it, L::fr, L::es};

struct Row {
  LanguageIntl key;
  const char* textKey;
  std::map<L, const char*> texts;  // empty: free wording, checked by rule
};

// The agreed texts, in enumeration order.
const Row kRows[] = {
    {LanguageIntl::cancel,
     "LanguageIntl.cancel",
     {{L::en, "Cancel"},
      {L::zh, "取消"},
      {L::ja, "キャンセル"},
      {L::de, "Abbrechen"},
      {L::fr, "Annuler"},
      {L::it, "Annulla"},
      {L::es, "Cancelar"}}},
    {LanguageIntl::confirm,
     "LanguageIntl.confirm",
     {{L::en, "Confirm"},
      {L::zh, "确认"},
      {L::ja, "かくてい"},
      {L::de, "Bestätigen"},
      {L::fr, "Confirmer"},
      {L::it, "Conferma"},
      {L::es, "Confirmar"}}},
    {LanguageIntl::camera,
     "LanguageIntl.camera",
     {{L::en, "Camera"},
      {L::zh, "相机"},
      {L::ja, "カメラ"},
      {L::de, "Kamera"},
      {L::fr, "Caméra"},
      {L::it, "Fotocamera"},
      {L::es, "Cámara"}}},
    {LanguageIntl::setting,
     "LanguageIntl.setting",
     {{L::en, "Setting"},
      {L::zh, "设置"},
      {L::ja, "設定"},
      {L::de, "Einstellungen"},
      {L::fr, "Paramètres"},
      {L::it, "Impostazioni"},
      {L::es, "Ajustes"}}},
    {LanguageIntl::album,
     "LanguageIntl.album",
     {{L::en, "Album"},
      {L::zh, "相册"},
      {L::ja, "アルバム"},
      {L::de, "Album"},
      {L::fr, "Album"},
      {L::it, "Album"},
      {L::es, "Álbum"}}},
    {LanguageIntl::deviceNotConnected,
     "LanguageIntl.deviceNotConnected",
     {{L::en, "Device not connected"},
      {L::zh, "设备未连接"},
      {L::ja, "デバイスが接続されていません"},
      {L::de, "Gerät nicht verbunden"},
      {L::fr, "Appareil non connecté"},
      {L::it, "Dispositivo non connesso"},
      {L::es, "Dispositivo no conectado"}}},
    {LanguageIntl::cameraName,
     "LanguageIntl.cameraName",
     {{L::en, "Camera Name"},
      {L::zh, "相机名称"},
      {L::ja, "カメラ名"},
      {L::de, "Kameraname"},
      {L::fr, "Nom de la caméra"},
      {L::it, "Nome fotocamera"},
      {L::es, "Nombre de la cámara"}}},
    {LanguageIntl::cameraSetting,
     "LanguageIntl.cameraSetting",
     {{L::en, "Camera Setting"},
      {L::zh, "相机设置"},
      {L::ja, "カメラ設定"},
      {L::de, "Kameraeinstellungen"},
      {L::fr, "Paramètres de la caméra"},
      {L::it, "Impostazioni fotocamera"},
      {L::es, "Configuración de la cámara"}}},
    {LanguageIntl::resolution,
     "LanguageIntl.resolution",
     {{L::en, "Resolution"},
      {L::zh, "分辨率"},
      {L::ja, "解像度"},
      {L::de, "Auflösung"},
      {L::fr, "Résolution"},
      {L::it, "Risoluzione"},
      {L::es, "Resolución"}}},
    {LanguageIntl::preview,
     "LanguageIntl.preview",
     {{L::en, "Preview"},
      {L::zh, "预览"},
      {L::ja, "プレビュー"},
      {L::de, "Vorschau"},
      {L::fr, "Aperçu"},
      {L::it, "Anteprima"},
      {L::es, "Vista previa"}}},
    {LanguageIntl::videoSetting,
     "LanguageIntl.videoSetting",
     {{L::en, "Video Setting"},
      {L::zh, "视频设置"},
      {L::ja, "ビデオ設定"},
      {L::de, "Videoeinstellungen"},
      {L::fr, "Paramètres vidéo"},
      {L::it, "Impostazioni video"},
      {L::es, "Configuración de video"}}},
    {LanguageIntl::about,
     "LanguageIntl.about",
     {{L::en, "About"},
      {L::zh, "关于"},
      {L::ja, "約"},
      {L::de, "Über"},
      {L::fr, "À propos"},
      {L::it, "Informazioni"},
      {L::es, "Acerca de"}}},
    {LanguageIntl::copyright, "LanguageIntl.copyright", {}},
    {LanguageIntl::appName,
     "LanguageIntl.appName",
     {{L::en, "Pivora"},
      {L::zh, "Pivora"},
      {L::ja, "Pivora"},
      {L::de, "Pivora"},
      {L::fr, "Pivora"},
      {L::it, "Pivora"},
      {L::es, "Pivora"}}},
    {LanguageIntl::success,
     "LanguageIntl.success",
     {{L::en, "Success"},
      {L::zh, "成功"},
      {L::ja, "成功"},
      {L::de, "Erfolg"},
      {L::fr, "Succès"},
      {L::it, "Successo"},
      {L::es, "Éxito"}}},
    {LanguageIntl::deleteFileSuccess,
     "LanguageIntl.deleteFileSuccess",
     {{L::en, "Delete file success"},
      {L::zh, "删除文件成功"},
      {L::ja, "ファイルを削除しました"},
      {L::de, "Datei erfolgreich gelöscht"},
      {L::fr, "Fichier supprimé avec succès"},
      {L::it, "File eliminato con successo"},
      {L::es, "Archivo eliminado con éxito"}}},
    {LanguageIntl::fail,
     "LanguageIntl.fail",
     {{L::en, "Fail"},
      {L::zh, "失败"},
      {L::ja, "失敗"},
      {L::de, "Fehlgeschlagen"},
      {L::fr, "Échec"},
      {L::it, "Fallito"},
      {L::es, "Fallo"}}},
    {LanguageIntl::directoryNotExist,
     "LanguageIntl.directoryNotExist",
     {{L::en, "Directory does not exist"},
      {L::zh, "目录不存在"},
      {L::ja, "ディレクトリが存在しません"},
      {L::de, "Verzeichnis existiert nicht"},
      {L::fr, "Le répertoire n'existe pas"},
      {L::it, "La directory non esiste"},
      {L::es, "El directorio no existe"}}},
    {LanguageIntl::openDirectoryFail,
     "LanguageIntl.openDirectoryFail",
     {{L::en, "Open directory failed"},
      {L::zh, "打开目录失败"},
      {L::ja, "ディレクトリを開く失敗しました"},
      {L::de, "Öffnen des Verzeichnisses fehlgeschlagen"},
      {L::fr, "Échec de l'ouverture du répertoire"},
      {L::it, "Apertura della directory fallita"},
      {L::es, "Error al abrir el directorio"}}},
    {LanguageIntl::noMediaFiles,
     "LanguageIntl.noMediaFiles",
     {{L::en, "No media files in the directory"},
      {L::zh, "暂无媒体文件"},
      {L::ja, "ディレクトリにメディアファイルが存在しません"},
      {L::de, "Keine Mediendateien"},
      {L::fr, "Aucun fichier multimédia"},
      {L::it, "Nessun file multimediale"},
      {L::es, "No hay archivos multimedia"}}},
    {LanguageIntl::loadMediaFilesFail,
     "LanguageIntl.loadMediaFilesFail",
     {{L::en, "Load media files failed"},
      {L::zh, "加载媒体文件失败"},
      {L::ja, "メディアファイルをロードする失敗しました"},
      {L::de, "Laden der Mediendateien fehlgeschlagen"},
      {L::fr, "Échec du chargement des fichiers"},
      {L::it, "Caricamento file multimediali fallito"},
      {L::es, "Error al cargar archivos multimedia"}}},
    {LanguageIntl::deleteMediaFilesFail,
     "LanguageIntl.deleteMediaFilesFail",
     {{L::en, "Delete media files failed"},
      {L::zh, "批量删除文件失败"},
      {L::ja, "メディアファイルを削除する失敗しました"},
      {L::de, "Löschen der Mediendateien fehlgeschlagen"},
      {L::fr, "Échec de la suppression des fichiers"},
      {L::it, "Eliminazione file multimediali fallita"},
      {L::es, "Error al eliminar archivos multimedia"}}},
    {LanguageIntl::deleteFileFail,
     "LanguageIntl.deleteFileFail",
     {{L::en, "Delete file failed"},
      {L::zh, "删除文件失败"},
      {L::ja, "ファイルを削除する失敗しました"},
      {L::de, "Löschen der Datei fehlgeschlagen"},
      {L::fr, "Échec de la suppression du fichier"},
      {L::it, "Eliminazione file fallita"},
      {L::es, "Error al eliminar el archivo"}}},
    {LanguageIntl::notSupportOpenDirectory,
     "LanguageIntl.notSupportOpenDirectory",
     {{L::en, "Current platform does not support opening directory"},
      {L::zh, "当前平台暂不支持打开目录"},
      {L::ja, "現在のプラットフォームはディレクトリを開くサポートを提供しません"},
      {L::de, "Aktuelle Plattform unterstützt das Öffnen des Verzeichnisses nicht"},
      {L::fr, "La plateforme actuelle ne supporte pas l'ouverture du répertoire"},
      {L::it, "La piattaforma attuale non supporta l'apertura della directory"},
      {L::es, "La plataforma actual no soporta abrir el directorio"}}},
    {LanguageIntl::prompt,
     "LanguageIntl.prompt",
     {{L::en, "Prompt"},
      {L::zh, "提示"},
      {L::ja, "提示"},
      {L::de, "Hinweis"},
      {L::fr, "Invite"},
      {L::it, "Richiesta"},
      {L::es, "Aviso"}}},
    {LanguageIntl::selectFile,
     "LanguageIntl.selectFile",
     {{L::en, "Select file"},
      {L::zh, "请选择文件"},
      {L::ja, "ファイルを選択してください"},
      {L::de, "Datei auswählen"},
      {L::fr, "Sélectionner un fichier"},
      {L::it, "Seleziona file"},
      {L::es, "Seleccionar archivo"}}},
    {LanguageIntl::confirmDelete,
     "LanguageIntl.confirmDelete",
     {{L::en, "Confirm delete"},
      {L::zh, "确认删除"},
      {L::ja, "削除を確認しますか？"},
      {L::de, "Löschen bestätigen"},
      {L::fr, "Confirmer la suppression"},
      {L::it, "Conferma eliminazione"},
      {L::es, "Confirmar eliminación"}}},
    {LanguageIntl::confirmDeleteText,
     "LanguageIntl.confirmDeleteText",
     {{L::en, "Are you sure you want to delete the selected files?\nDeletion cannot be undone!"},
      {L::zh, "确定删除所选文件吗？\n删除后无法恢复！"},
      {L::ja, "本当に削除しますか？\n削除後は復元できません。"},
      {L::de,
       "Sind Sie sicher, dass Sie die ausgewählten Dateien löschen möchten?\nDieser Vorgang kann "
       "nicht rückgängig gemacht werden!"},
      {L::fr,
       "Êtes-vous sûr de vouloir supprimer les fichiers sélectionnés ?\nCette action est "
       "irréversible !"},
      {L::it,
       "Sei sicuro di voler eliminare i file selezionati?\nQuesta operazione non può essere "
       "annullata!"},
      {L::es,
       "¿Está seguro de que desea eliminar los archivos seleccionados?\n¡Esta acción no se puede "
       "deshacer!"}}},
    {LanguageIntl::shareMediaFiles,
     "LanguageIntl.shareMediaFiles",
     {{L::en, "Share media files"},
      {L::zh, "分享媒体文件"},
      {L::ja, "メディアファイルを共有します"},
      {L::de, "Mediendateien teilen"},
      {L::fr, "Partager les fichiers"},
      {L::it, "Condividi file multimediali"},
      {L::es, "Compartir archivos multimedia"}}},
    {LanguageIntl::shareMediaFilesSuccess,
     "LanguageIntl.shareMediaFilesSuccess",
     {{L::en, "Share media files success"},
      {L::zh, "分享成功"},
      {L::ja, "メディアファイルを共有しました"},
      {L::de, "Teilen erfolgreich"},
      {L::fr, "Partage réussi"},
      {L::it, "Condivisione riuscita"},
      {L::es, "Compartido con éxito"}}},
    {LanguageIntl::unknownError,
     "LanguageIntl.unknownError",
     {{L::en, "Unknown error"},
      {L::zh, "未知错误"},
      {L::ja, "未知エラー"},
      {L::de, "Unbekannter Fehler"},
      {L::fr, "Erreur inconnue"},
      {L::it, "Errore sconosciuto"},
      {L::es, "Error desconocido"}}},
    {LanguageIntl::copySuccess,
     "LanguageIntl.copySuccess",
     {{L::en, "Copy success"},
      {L::zh, "复制成功"},
      {L::ja, "コピー成功"},
      {L::de, "Kopieren erfolgreich"},
      {L::fr, "Copie réussie"},
      {L::it, "Copia riuscita"},
      {L::es, "Copia exitosa"}}},
    {LanguageIntl::photoLib,
     "LanguageIntl.photoLib",
     {{L::en, "Album"},
      {L::zh, "图库"},
      {L::ja, "写真アルバム"},
      {L::de, "Fotoalbum"},
      {L::fr, "Album photo"},
      {L::it, "Album fotografico"},
      {L::es, "Álbum de fotos"}}},
    {LanguageIntl::countPhotos,
     "LanguageIntl.countPhotos",
     {{L::en, " photo(s)"},
      {L::zh, "张照片"},
      {L::ja, "写真"},
      {L::de, " Foto(s)"},
      {L::fr, " photo(s)"},
      {L::it, " foto"},
      {L::es, " foto(s)"}}},
    {LanguageIntl::countVideos,
     "LanguageIntl.countVideos",
     {{L::en, " video(s)"},
      {L::zh, "个视频"},
      {L::ja, "ビデオ"},
      {L::de, " Video(s)"},
      {L::fr, " vidéo(s)"},
      {L::it, " video"},
      {L::es, " video(s)"}}},
    {LanguageIntl::selected,
     "LanguageIntl.selected",
     {{L::en, "Selected"},
      {L::zh, "已选择"},
      {L::ja, "選択中"},
      {L::de, "Ausgewählt"},
      {L::fr, "Sélectionné"},
      {L::it, "Selezionato"},
      {L::es, "Seleccionado"}}},
    {LanguageIntl::refresh,
     "LanguageIntl.refresh",
     {{L::en, "Refresh"},
      {L::zh, "重试"},
      {L::ja, "再試行"},
      {L::de, "Aktualisieren"},
      {L::fr, "Actualiser"},
      {L::it, "Aggiorna"},
      {L::es, "Actualizar"}}},
    {LanguageIntl::firstFile,
     "LanguageIntl.firstFile",
     {{L::en, "First file"},
      {L::zh, "已到第一个文件"},
      {L::ja, "最初のファイル"},
      {L::de, "Erste Datei"},
      {L::fr, "Premier fichier"},
      {L::it, "Primo file"},
      {L::es, "Primer archivo"}}},
    {LanguageIntl::lastFile,
     "LanguageIntl.lastFile",
     {{L::en, "Last file"},
      {L::zh, "已到最后一个文件"},
      {L::ja, "最後のファイル"},
      {L::de, "Letzte Datei"},
      {L::fr, "Dernier fichier"},
      {L::it, "Ultimo file"},
      {L::es, "Último archivo"}}},
    {LanguageIntl::noMediaFilesInDirectory,
     "LanguageIntl.noMediaFilesInDirectory",
     {{L::en, "No media files in the directory"},
      {L::zh, "暂无媒体文件"},
      {L::ja, "ディレクトリにメディアファイルが存在しません"},
      {L::de, "Keine Mediendateien im Verzeichnis"},
      {L::fr, "Aucun fichier multimédia"},
      {L::it, "Nessun file multimediale nella directory"},
      {L::es, "No hay archivos multimedia en el directorio"}}},
    {LanguageIntl::noDevice,
     "LanguageIntl.noDevice",
     {{L::en, "No device"},
      {L::zh, "暂无设备"},
      {L::ja, "デバイスが接続されていません"},
      {L::de, "Kein Gerät"},
      {L::fr, "Aucun appareil"},
      {L::it, "Nessun dispositivo"},
      {L::es, "Sin dispositivo"}}},
    {LanguageIntl::recordSuccessSaving,
     "LanguageIntl.recordSuccessSaving",
     {{L::en, "Saving..."},
      {L::zh, "保存中..."},
      {L::ja, "保存中..."},
      {L::de, "Speichern..."},
      {L::fr, "Sauvegarde..."},
      {L::it, "Salvataggio..."},
      {L::es, "Guardando archivo..."}}},
    {LanguageIntl::pleaseInsertDevice,
     "LanguageIntl.pleaseInsertDevice",
     {{L::en, "Please insert the device first!"},
      {L::zh, "请先插入设备！"},
      {L::ja, "デバイスを挿入してください！"},
      {L::de, "Bitte zuerst das Gerät einstecken!"},
      {L::fr, "Veuillez d'abord insérer l'appareil !"},
      {L::it, "Inserisci prima il dispositivo!"},
      {L::es, "¡Inserte el dispositivo primero!"}}},
    {LanguageIntl::recordingInProgress,
     "LanguageIntl.recordingInProgress",
     {{L::en, "Recording in progress, please stop first!"},
      {L::zh, "正在录制视频，请先停止录制！"},
      {L::ja, "録画中です。先に録画を停止してください！"},
      {L::de, "Aufnahme läuft, bitte zuerst stoppen!"},
      {L::fr, "Enregistrement en cours, veuillez d'abord arrêter !"},
      {L::it, "Registrazione in corso, fermala prima!"},
      {L::es, "Grabación en curso, ¡deténgala primero!"}}},
    {LanguageIntl::maxRecordingDurationReached,
     "LanguageIntl.maxRecordingDurationReached",
     {{L::en, "Maximum recording duration reached, recording stopped automatically."},
      {L::zh, "已达最长录制时长，录制已自动停止。"},
      {L::ja, "最大録画時間に達しました。録画が自動停止されました。"},
      {L::de, "Maximale Aufnahmedauer erreicht, automatisch gestoppt."},
      {L::fr, "Durée d'enregistrement maximale atteinte, arrêt automatique."},
      {L::it, "Durata massima di registrazione raggiunta, arresto automatico."},
      {L::es, "Duración máxima de grabación alcanzada, detenida automáticamente."}}},
    {LanguageIntl::deviceInitializing,
     "LanguageIntl.deviceInitializing",
     {{L::en, "Device initializing..."},
      {L::zh, "设备初始化中..."},
      {L::ja, "デバイス初期化中..."},
      {L::de, "Gerät wird initialisiert..."},
      {L::fr, "Initialisation de l'appareil..."},
      {L::it, "Inizializzazione dispositivo..."},
      {L::es, "Inicializando dispositivo..."}}},
    {LanguageIntl::unsupportedDevice,
     "LanguageIntl.unsupportedDevice",
     {{L::en, "Unsupported device"},
      {L::zh, "不支持的设备"},
      {L::ja, "サポートされていないデバイス"},
      {L::de, "Nicht unterstütztes Gerät"},
      {L::fr, "Appareil non supporté"},
      {L::it, "Dispositivo non supportato"},
      {L::es, "Dispositivo no compatible"}}},
    {LanguageIntl::appVersion,
     "LanguageIntl.appVersion",
     {{L::en, "App Version"},
      {L::zh, "当前版本"},
      {L::ja, "アプリバージョン"},
      {L::de, "App-Version"},
      {L::fr, "Version de l'app"},
      {L::it, "Versione app"},
      {L::es, "Versión de la app"}}},
    {LanguageIntl::delayInProgress,
     "LanguageIntl.delayInProgress",
     {{L::en, "Delay photo in progress, cannot start recording"},
      {L::zh, "延迟拍照中，无法开始录制"},
      {L::ja, "遅延撮影中、録画を開始できません"},
      {L::de, "Verzögerte Aufnahme läuft, Aufnahme kann nicht gestartet werden"},
      {L::fr, "Photo à retardement en cours, impossible de démarrer l'enregistrement"},
      {L::it, "Foto in ritardo in corso, impossibile avviare la registrazione"},
      {L::es, "Foto con retardo en curso, no se puede iniciar la grabación"}}},
};

TEST(LanguageIntlTest, EveryKeyHasTheAgreedTextInEverySupportedLanguage) {
  ASSERT_EQ(std::size(kRows), static_cast<std::size_t>(kLanguageIntlCount));
  const IntlKeySet set = languageIntlKeySet();
  ASSERT_EQ(set.valueNames.size(), kLanguageIntlCount);
  for (int i = 0; i < kLanguageIntlCount; ++i) {
    const Row& row = kRows[i];
    SCOPED_TRACE(row.textKey);
    EXPECT_EQ(static_cast<int>(row.key), i);
    EXPECT_EQ(textKey(row.key), QString::fromUtf8(row.textKey));
    EXPECT_EQ(set.textKey(i), QString::fromUtf8(row.textKey));
    for (LanguageType language : kSupported) {
      const QString actual = text(row.key, language);
      EXPECT_FALSE(actual.isEmpty()) << languageCode(language).toStdString();
      if (!row.texts.empty()) {
        EXPECT_EQ(actual, QString::fromUtf8(row.texts.at(language)))
            << languageCode(language).toStdString();
      }
    }
    EXPECT_TRUE(text(row.key, L::ko).isEmpty());
    EXPECT_TRUE(text(row.key, L::ru).isEmpty());
  }
}

TEST(LanguageIntlTest, CopyrightIsARightsLineNamingTheProductInEachLanguage) {
  QSet<QString> seen;
  for (LanguageType language : kSupported) {
    const QString line = text(LanguageIntl::copyright, language);
    EXPECT_TRUE(line.startsWith(QStringLiteral("© "))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("Pivora"))) << line.toStdString();
    seen.insert(line);
  }
  EXPECT_EQ(seen.size(), kSupported.size());  // translated, not one line copied
}

class LanguageIntlLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QCoreApplication::instance() == nullptr) {
      static int argc = 1;
      static char name[] = "orvex_tests";
      static char* argv[] = {name, nullptr};
      static auto* app = new QCoreApplication(argc, argv);
      (void)app;
    }
    registerLanguageIntl();
  }
  void TearDown() override { TranslationsService::instance().clear(); }
};

TEST_F(LanguageIntlLookupTest, RegisteredTablesAnswerTrForTheCurrentLocale) {
  struct Case {
    AppLocale locale;
    LanguageIntl key;
    const char* expected;
  };
  const Case cases[] = {
      {{"es", "MX"}, LanguageIntl::fail, "Fallo"},
      {{"zh", "TW"}, LanguageIntl::album, "相册"},
      {{"ja", ""}, LanguageIntl::cancel, "キャンセル"},
      {{"ko", "KR"}, LanguageIntl::noDevice, "No device"},
      {{"de", "AT"}, LanguageIntl::countPhotos, " Foto(s)"},
  };
  auto& service = TranslationsService::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale.name().toStdString());
    service.start(defaultSupportLanguages(), [&c] { return c.locale; });
    EXPECT_EQ(tr(c.key), QString::fromUtf8(c.expected));
  }
  // Both enumerations have a "cancel"; their text keys keep them apart.
  for (const auto& [code, table] : service.keys()) {
    for (int i = 0; i < kLanguageIntlCount; ++i) {
      EXPECT_TRUE(table.contains(textKey(static_cast<LanguageIntl>(i)))) << code.toStdString();
    }
    for (int i = 0; i < kAppToastIntlCount; ++i) {
      EXPECT_TRUE(table.contains(textKey(static_cast<AppToastIntl>(i)))) << code.toStdString();
    }
  }
  service.start(defaultSupportLanguages(), [] { return AppLocale{"ja", ""}; });
  EXPECT_EQ(tr(LanguageIntl::cancel), QStringLiteral("キャンセル"));
  EXPECT_EQ(tr(AppToastIntl::cancel), QStringLiteral("取り消します"));
}

}  // namespace
}  // namespace orvex
