/*
 * Holds the application's general interface texts in seven languages as one compile-time table
 * indexed by LanguageIntl. It offers the same three lookups as the camera controls texts: a stable
 * key string, the text for a given language, and the current-language text from the translation
 * service. languageIntlKeySet() exports the table's names and a lookup function, and
 * registerLanguageIntl() hands both this set and the camera controls set to the service in one
 * call. Row position, not the name string, ties each row to its value.
 */
#include "intl/language_intl.h"

#include "intl/camera_controls_intl.h"

#include <array>

namespace orvex {
namespace {

// One row of the table: the value's name for the key string, then one translation per language.
// Rows are filled positionally, so each row lists en, zh, ja, de, fr, it, es in exactly this
// order; swapping two fields here would swap those languages' texts in every row. Some texts hold
// %1, a QString::arg placeholder that every translation keeps: text(recoveredVideos, en).arg(3)
// gives "Recovered 3 videos". Leading spaces and "\n" line breaks are part of the text as written.
struct Texts {
  // The enumerator's spelling, e.g. "deleteFileFail", which becomes the part of the key after
  // "LanguageIntl.". Nothing compares it with the enumerator itself, so it is only as right as the
  // row's position.
  const char* name;
  // English text; like every column, a UTF-8 literal that text() decodes, e.g. "Delete file
  // failed" for deleteFileFail.
  const char* en;
  const char* zh;
  // Japanese text. The compiler joins adjacent literals within one field, so a text split across
  // lines still forms one string. The cameraNoPermission entry, split between "%" and "1", still
  // carries an intact %1.
  const char* ja;
  const char* de;
  // fr comes before it in the struct while the switch in text() tests it first; each case reads
  // its field by name, so only this declaration order matters when filling rows.
  const char* fr;
  const char* it;
  const char* es;
};

// One row per LanguageIntl value, in enumeration order.
constexpr std::array<Texts, kLanguageIntlCount> kTexts{{
    {"cancel", "Cancel", "取消", "キャンセル", "Abbrechen", "Annuler", "Annulla", "Cancelar"},
    {"confirm", "Confirm", "确认", "かくてい", "Bestätigen", "Confirmer", "Conferma", "Confirmar"},
    {"camera", "Camera", "相机", "カメラ", "Kamera", "Caméra", "Fotocamera", "Cámara"},
    {"setting", "Setting", "设置", "設定", "Einstellungen", "Paramètres", "Impostazioni",
     "Ajustes"},
    {"album", "Album", "相册", "アルバム", "Album", "Album", "Album", "Álbum"},
    {"deviceNotConnected", "Device not connected", "设备未连接", "デバイスが接続されていません",
     "Gerät nicht verbunden", "Appareil non connecté", "Dispositivo non connesso",
     "Dispositivo no conectado"},
    {"cameraName", "Camera Name", "相机名称", "カメラ名", "Kameraname", "Nom de la caméra",
     "Nome fotocamera", "Nombre de la cámara"},
    {"cameraSetting", "Camera Setting", "相机设置", "カメラ設定", "Kameraeinstellungen",
     "Paramètres de la caméra", "Impostazioni fotocamera", "Configuración de la cámara"},
    {"resolution", "Resolution", "分辨率", "解像度", "Auflösung", "Résolution", "Risoluzione",
     "Resolución"},
    {"preview", "Preview", "预览", "プレビュー", "Vorschau", "Aperçu", "Anteprima", "Vista previa"},
    {"videoSetting", "Video Setting", "视频设置", "ビデオ設定", "Videoeinstellungen",
     "Paramètres vidéo", "Impostazioni video", "Configuración de video"},
    {"about", "About", "关于", "約", "Über", "À propos", "Informazioni", "Acerca de"},
    {"copyright", "© 2026 Pivora. All rights reserved.", "© 2026 Pivora. 保留所有权利。",
     "© 2026 Pivora. 無断転載を禁じます。", "© 2026 Pivora. Alle Rechte vorbehalten.",
     "© 2026 Pivora. Tous droits réservés.", "© 2026 Pivora. Tutti i diritti riservati.",
     "© 2026 Pivora. Todos los derechos reservados."},
    {"appName", "Pivora", "Pivora", "Pivora", "Pivora", "Pivora", "Pivora", "Pivora"},
    {"success", "Success", "成功", "成功", "Erfolg", "Succès", "Successo", "Éxito"},
    {"deleteFileSuccess", "Delete file success", "删除文件成功", "ファイルを削除しました",
     "Datei erfolgreich gelöscht", "Fichier supprimé avec succès", "File eliminato con successo",
     "Archivo eliminado con éxito"},
    {"fail", "Fail", "失败", "失敗", "Fehlgeschlagen", "Échec", "Fallito", "Fallo"},
    {"directoryNotExist", "Directory does not exist", "目录不存在", "ディレクトリが存在しません",
     "Verzeichnis existiert nicht", "Le répertoire n'existe pas", "La directory non esiste",
     "El directorio no existe"},
    {"openDirectoryFail", "Open directory failed", "打开目录失败", "ディレクトリを開く失敗しました",
     "Öffnen des Verzeichnisses fehlgeschlagen", "Échec de l'ouverture du répertoire",
     "Apertura della directory fallita", "Error al abrir el directorio"},
    {"noMediaFiles", "No media files in the directory", "暂无媒体文件",
     "ディレクトリにメディアファイルが存在しません", "Keine Mediendateien",
     "Aucun fichier multimédia", "Nessun file multimediale", "No hay archivos multimedia"},
    {"loadMediaFilesFail", "Load media files failed", "加载媒体文件失败",
     "メディアファイルをロードする失敗しました", "Laden der Mediendateien fehlgeschlagen",
     "Échec du chargement des fichiers", "Caricamento file multimediali fallito",
     "Error al cargar archivos multimedia"},
    {"deleteMediaFilesFail", "Delete media files failed", "批量删除文件失败",
     "メディアファイルを削除する失敗しました", "Löschen der Mediendateien fehlgeschlagen",
     "Échec de la suppression des fichiers", "Eliminazione file multimediali fallita",
     "Error al eliminar archivos multimedia"},
    {"deleteFileFail", "Delete file failed", "删除文件失败", "ファイルを削除する失敗しました",
     "Löschen der Datei fehlgeschlagen", "Échec de la suppression du fichier",
     "Eliminazione file fallita", "Error al eliminar el archivo"},
    {"notSupportOpenDirectory", "Current platform does not support opening directory",
     "当前平台暂不支持打开目录", "現在のプラットフォームはディレクトリを開くサポートを提供しません",
     "Aktuelle Plattform unterstützt das Öffnen des Verzeichnisses nicht",
     "La plateforme actuelle ne supporte pas l'ouverture du répertoire",
     "La piattaforma attuale non supporta l'apertura della directory",
     "La plataforma actual no soporta abrir el directorio"},
    {"prompt", "Prompt", "提示", "提示", "Hinweis", "Invite", "Richiesta", "Aviso"},
    {"selectFile", "Select file", "请选择文件", "ファイルを選択してください", "Datei auswählen",
     "Sélectionner un fichier", "Seleziona file", "Seleccionar archivo"},
    {"confirmDelete", "Confirm delete", "确认删除", "削除を確認しますか？", "Löschen bestätigen",
     "Confirmer la suppression", "Conferma eliminazione", "Confirmar eliminación"},
    {"confirmDeleteText",
     "Are you sure you want to delete the selected files?\nDeletion cannot be undone!",
     "确定删除所选文件吗？\n删除后无法恢复！", "本当に削除しますか？\n削除後は復元できません。",
     "Sind Sie sicher, dass Sie die ausgewählten Dateien löschen möchten?\nDieser Vorgang kann "
     "nicht rückgängig gemacht werden!",
     "Êtes-vous sûr de vouloir supprimer les fichiers sélectionnés ?\nCette action est "
     "irréversible !",
     "Sei sicuro di voler eliminare i file selezionati?\nQuesta operazione non può essere "
     "annullata!",
     "¿Está seguro de que desea eliminar los archivos seleccionados?\n¡Esta acción no se puede "
     "deshacer!"},
    {"shareMediaFiles", "Share media files", "分享媒体文件", "メディアファイルを共有します",
     "Mediendateien teilen", "Partager les fichiers", "Condividi file multimediali",
     "Compartir archivos multimedia"},
    {"shareMediaFilesSuccess", "Share media files success", "分享成功",
     "メディアファイルを共有しました", "Teilen erfolgreich", "Partage réussi",
     "Condivisione riuscita", "Compartido con éxito"},
    {"unknownError", "Unknown error", "未知错误", "未知エラー", "Unbekannter Fehler",
     "Erreur inconnue", "Errore sconosciuto", "Error desconocido"},
    {"copySuccess", "Copy success", "复制成功", "コピー成功", "Kopieren erfolgreich",
     "Copie réussie", "Copia riuscita", "Copia exitosa"},
    {"photoLib", "Album", "图库", "写真アルバム", "Fotoalbum", "Album photo", "Album fotografico",
     "Álbum de fotos"},
    {"countPhotos", " photo(s)", "张照片", "写真", " Foto(s)", " photo(s)", " foto", " foto(s)"},
    {"countVideos", " video(s)", "个视频", "ビデオ", " Video(s)", " vidéo(s)", " video",
     " video(s)"},
    {"selected", "Selected", "已选择", "選択中", "Ausgewählt", "Sélectionné", "Selezionato",
     "Seleccionado"},
    {"refresh", "Refresh", "重试", "再試行", "Aktualisieren", "Actualiser", "Aggiorna",
     "Actualizar"},
    {"firstFile", "First file", "已到第一个文件", "最初のファイル", "Erste Datei",
     "Premier fichier", "Primo file", "Primer archivo"},
    {"lastFile", "Last file", "已到最后一个文件", "最後のファイル", "Letzte Datei",
     "Dernier fichier", "Ultimo file", "Último archivo"},
    {"noMediaFilesInDirectory", "No media files in the directory", "暂无媒体文件",
     "ディレクトリにメディアファイルが存在しません", "Keine Mediendateien im Verzeichnis",
     "Aucun fichier multimédia", "Nessun file multimediale nella directory",
     "No hay archivos multimedia en el directorio"},
    {"noDevice", "No device", "暂无设备", "デバイスが接続されていません", "Kein Gerät",
     "Aucun appareil", "Nessun dispositivo", "Sin dispositivo"},
    {"recordSuccessSaving", "Saving...", "保存中...", "保存中...", "Speichern...", "Sauvegarde...",
     "Salvataggio...", "Guardando archivo..."},
    {"pleaseInsertDevice", "Please insert the device first!", "请先插入设备！",
     "デバイスを挿入してください！", "Bitte zuerst das Gerät einstecken!",
     "Veuillez d'abord insérer l'appareil !", "Inserisci prima il dispositivo!",
     "¡Inserte el dispositivo primero!"},
    {"recordingInProgress", "Recording in progress, please stop first!",
     "正在录制视频，请先停止录制！", "録画中です。先に録画を停止してください！",
     "Aufnahme läuft, bitte zuerst stoppen!", "Enregistrement en cours, veuillez d'abord arrêter !",
     "Registrazione in corso, fermala prima!", "Grabación en curso, ¡deténgala primero!"},
    {"maxRecordingDurationReached",
     "Maximum recording duration reached, recording stopped automatically.",
     "已达最长录制时长，录制已自动停止。", "最大録画時間に達しました。録画が自動停止されました。",
     "Maximale Aufnahmedauer erreicht, automatisch gestoppt.",
     "Durée d'enregistrement maximale atteinte, arrêt automatique.",
     "Durata massima di registrazione raggiunta, arresto automatico.",
     "Duración máxima de grabación alcanzada, detenida automáticamente."},
    {"deviceInitializing", "Device initializing...", "设备初始化中...", "デバイス初期化中...",
     "Gerät wird initialisiert...", "Initialisation de l'appareil...",
     "Inizializzazione dispositivo...", "Inicializando dispositivo..."},
    {"unsupportedDevice", "Unsupported device", "不支持的设备", "サポートされていないデバイス",
     "Nicht unterstütztes Gerät", "Appareil non supporté", "Dispositivo non supportato",
     "Dispositivo no compatible"},
    {"appVersion", "App Version", "当前版本", "アプリバージョン", "App-Version", "Version de l'app",
     "Versione app", "Versión de la app"},
    {"delayInProgress", "Delay photo in progress, cannot start recording",
     "延迟拍照中，无法开始录制", "遅延撮影中、録画を開始できません",
     "Verzögerte Aufnahme läuft, Aufnahme kann nicht gestartet werden",
     "Photo à retardement en cours, impossible de démarrer l'enregistrement",
     "Foto in ritardo in corso, impossibile avviare la registrazione",
     "Foto con retardo en curso, no se puede iniciar la grabación"},
    {"recordingSavedCameraDisconnected", "Camera disconnected: the recording was saved",
     "相机已断开：录像已保存", "カメラが切断されました：録画を保存しました",
     "Kamera getrennt: Die Aufnahme wurde gespeichert",
     "Caméra déconnectée : l'enregistrement a été sauvegardé",
     "Fotocamera scollegata: la registrazione è stata salvata",
     "Cámara desconectada: la grabación se ha guardado"},
    {"recoveredOneVideo", "Recovered 1 video", "已恢复 1 个视频", "1 件の動画を復元しました",
     "1 Video wiederhergestellt", "1 vidéo récupérée", "1 video recuperato", "1 vídeo recuperado"},
    {"recoveredVideos", "Recovered %1 videos", "已恢复 %1 个视频", "%1 件の動画を復元しました",
     "%1 Videos wiederhergestellt", "%1 vidéos récupérées", "%1 video recuperati",
     "%1 vídeos recuperados"},
    {"fileAlreadyExists", "a file of this name already exists", "已存在同名文件",
     "同じ名前のファイルが既に存在します", "eine Datei dieses Namens existiert bereits",
     "un fichier de ce nom existe déjà", "esiste già un file con questo nome",
     "ya existe un archivo con este nombre"},
    {"copyFileFail", "the file could not be copied", "文件无法复制",
     "ファイルをコピーできませんでした", "die Datei konnte nicht kopiert werden",
     "le fichier n'a pas pu être copié", "impossibile copiare il file",
     "no se pudo copiar el archivo"},
    {"recordingNotSaved",
     "The recording could not be saved. What was recorded is kept in %1 and is recovered at the "
     "next start",
     "录像无法保存。已录制的内容保存在 %1，下次启动时将恢复",
     "録画を保存できませんでした。録画された内容は %1 に保管され、次回の起動時に復元されます",
     "Die Aufnahme konnte nicht gespeichert werden. Das Aufgenommene liegt in %1 und wird beim "
     "nächsten Start wiederhergestellt",
     "L'enregistrement n'a pas pu être sauvegardé. Ce qui a été enregistré est conservé dans %1 et "
     "sera récupéré au prochain démarrage",
     "Impossibile salvare la registrazione. Quanto registrato è conservato in %1 e verrà "
     "recuperato al prossimo avvio",
     "No se pudo guardar la grabación. Lo grabado se conserva en %1 y se recuperará en el próximo "
     "inicio"},
    {"recordingNotSavedNothingKept", "The recording could not be saved: nothing was recorded",
     "录像无法保存：没有录制到任何内容", "録画を保存できませんでした：何も録画されていません",
     "Die Aufnahme konnte nicht gespeichert werden: Es wurde nichts aufgenommen",
     "L'enregistrement n'a pas pu être sauvegardé : rien n'a été enregistré",
     "Impossibile salvare la registrazione: non è stato registrato nulla",
     "No se pudo guardar la grabación: no se grabó nada"},
    {"diskFullRecordingSaved",
     "The disk is full: the recording stopped. What was recorded is in the album",
     "磁盘已满：录像已停止。已录制的内容在相册中",
     "ディスクがいっぱいです：録画を停止しました。録画された内容はアルバムにあります",
     "Der Datenträger ist voll: Die Aufnahme wurde beendet. Das Aufgenommene ist im Album",
     "Le disque est plein : l'enregistrement s'est arrêté. Ce qui a été enregistré est dans "
     "l'album",
     "Il disco è pieno: la registrazione si è interrotta. Quanto registrato è nell'album",
     "El disco está lleno: la grabación se detuvo. Lo grabado está en el álbum"},
    {"diskFullRecordingKept",
     "The disk is full: the recording could not be saved. What was recorded is kept in %1",
     "磁盘已满：录像无法保存。已录制的内容保存在 %1",
     "ディスクがいっぱいです：録画を保存できませんでした。録画された内容は %1 に保管されています",
     "Der Datenträger ist voll: Die Aufnahme konnte nicht gespeichert werden. Das Aufgenommene "
     "liegt in %1",
     "Le disque est plein : l'enregistrement n'a pas pu être sauvegardé. Ce qui a été enregistré "
     "est conservé dans %1",
     "Il disco è pieno: impossibile salvare la registrazione. Quanto registrato è conservato in %1",
     "El disco está lleno: no se pudo guardar la grabación. Lo grabado se conserva en %1"},
    {"diskFull", "The disk is full: the file could not be saved", "磁盘已满：文件无法保存",
     "ディスクがいっぱいです：ファイルを保存できませんでした",
     "Der Datenträger ist voll: Die Datei konnte nicht gespeichert werden",
     "Le disque est plein : le fichier n'a pas pu être sauvegardé",
     "Il disco è pieno: impossibile salvare il file",
     "El disco está lleno: no se pudo guardar el archivo"},
    {"recordingStoppedSaved",
     "The recording stopped unexpectedly. What was recorded is in the album",
     "录像意外停止。已录制的内容在相册中",
     "録画が予期せず停止しました。録画された内容はアルバムにあります",
     "Die Aufnahme wurde unerwartet beendet. Das Aufgenommene ist im Album",
     "L'enregistrement s'est arrêté de façon inattendue. Ce qui a été enregistré est dans l'album",
     "La registrazione si è interrotta inaspettatamente. Quanto registrato è nell'album",
     "La grabación se detuvo inesperadamente. Lo grabado está en el álbum"},
    {"takePhoto", "Take photo", "拍照", "写真を撮る", "Foto aufnehmen", "Prendre une photo",
     "Scatta foto", "Tomar foto"},
    {"startRecording", "Start recording", "开始录像", "録画を開始", "Aufnahme starten",
     "Démarrer l'enregistrement", "Avvia registrazione", "Iniciar grabación"},
    {"stopRecording", "Stop recording", "停止录像", "録画を停止", "Aufnahme beenden",
     "Arrêter l'enregistrement", "Interrompi registrazione", "Detener grabación"},
    {"photoDelay", "Photo delay", "延时拍照", "セルフタイマー", "Selbstauslöser", "Retardateur",
     "Autoscatto", "Temporizador"},
    {"zoom", "Zoom", "缩放", "ズーム", "Zoom", "Zoom", "Zoom", "Zoom"},
    {"back", "Back", "返回", "戻る", "Zurück", "Retour", "Indietro", "Atrás"},
    {"deleteFiles", "Delete", "删除", "削除", "Löschen", "Supprimer", "Elimina", "Eliminar"},
    {"showInFolder", "Show in folder", "在文件夹中显示", "フォルダーで表示", "Im Ordner anzeigen",
     "Afficher dans le dossier", "Mostra nella cartella", "Mostrar en la carpeta"},
    {"copyToFolder", "Copy to folder", "复制到文件夹", "フォルダーにコピー", "In Ordner kopieren",
     "Copier dans un dossier", "Copia nella cartella", "Copiar a una carpeta"},
    {"previousFile", "Previous", "上一个", "前へ", "Vorherige", "Précédent", "Precedente",
     "Anterior"},
    {"nextFile", "Next", "下一个", "次へ", "Nächste", "Suivant", "Successivo", "Siguiente"},
    {"zoomIn", "Zoom in", "放大", "拡大", "Vergrößern", "Zoom avant", "Ingrandisci", "Acercar"},
    {"zoomOut", "Zoom out", "缩小", "縮小", "Verkleinern", "Zoom arrière", "Riduci", "Alejar"},
    {"rotate", "Rotate", "旋转", "回転", "Drehen", "Pivoter", "Ruota", "Girar"},
    {"originalSize", "Original size", "原始大小", "元のサイズ", "Originalgröße", "Taille d'origine",
     "Dimensioni originali", "Tamaño original"},
    {"fullScreen", "Full screen", "全屏", "全画面表示", "Vollbild", "Plein écran", "Schermo intero",
     "Pantalla completa"},
    {"exitFullScreen", "Exit full screen", "退出全屏", "全画面表示を終了", "Vollbild beenden",
     "Quitter le plein écran", "Esci da schermo intero", "Salir de pantalla completa"},
    {"play", "Play", "播放", "再生", "Abspielen", "Lire", "Riproduci", "Reproducir"},
    {"pause", "Pause", "暂停", "一時停止", "Pause", "Pause", "Pausa", "Pausa"},
    {"playbackPosition", "Playback position", "播放进度", "再生位置", "Wiedergabeposition",
     "Position de lecture", "Posizione di riproduzione", "Posición de reproducción"},
    {"recordingSavedCameraSwitched", "Camera switched: the recording was saved",
     "已切换相机：录像已保存", "カメラを切り替えました：録画を保存しました",
     "Kamera gewechselt: Die Aufnahme wurde gespeichert",
     "Caméra changée : l'enregistrement a été sauvegardé",
     "Fotocamera cambiata: la registrazione è stata salvata",
     "Cámara cambiada: la grabación se ha guardado"},
    {"open", "Open", "打开", "開く", "Öffnen", "Ouvrir", "Apri", "Abrir"},
    {"copyToFolderMenu", "Copy to folder…", "复制到文件夹…", "フォルダーにコピー…",
     "In Ordner kopieren…", "Copier dans un dossier…", "Copia nella cartella…",
     "Copiar a una carpeta…"},
    {"openAlbumFolder", "Open album folder", "打开相册文件夹", "アルバムフォルダーを開く",
     "Albumordner öffnen", "Ouvrir le dossier de l'album", "Apri la cartella dell'album",
     "Abrir la carpeta del álbum"},
    {"albumFolderOpenFail", "No file manager could open the album folder",
     "没有可以打开相册文件夹的文件管理器",
     "アルバムフォルダーを開けるファイルマネージャーがありません",
     "Kein Dateimanager konnte den Albumordner öffnen",
     "Aucun gestionnaire de fichiers n'a pu ouvrir le dossier de l'album",
     "Nessun file manager ha potuto aprire la cartella dell'album",
     "Ningún administrador de archivos pudo abrir la carpeta del álbum"},
    {"cameraInUse", "The camera is in use by another application", "相机正被其他应用程序使用",
     "カメラは別のアプリケーションで使用中です",
     "Die Kamera wird von einer anderen Anwendung verwendet",
     "La caméra est utilisée par une autre application",
     "La fotocamera è in uso da un'altra applicazione",
     "La cámara está siendo usada por otra aplicación"},
    {"cameraNoPermission",
     "No permission to use the camera (%1): add your user to the \"video\" group and log in again",
     "没有使用相机的权限（%1）：请将您的用户加入“video”组并重新登录",
     "カメラを使用する権限がありません（%"
     "1）：ユーザーを「video」グループに追加して、ログインし直してください",
     "Keine Berechtigung für die Kamera (%1): Fügen Sie Ihren Benutzer der Gruppe „video“ hinzu "
     "und melden Sie sich neu an",
     "Pas d'autorisation d'utiliser la caméra (%1) : ajoutez votre utilisateur au groupe « video » "
     "et reconnectez-vous",
     "Nessun permesso per usare la fotocamera (%1): aggiungi il tuo utente al gruppo \"video\" e "
     "accedi di nuovo",
     "Sin permiso para usar la cámara (%1): añada su usuario al grupo \"video\" y vuelva a iniciar "
     "sesión"},
    {"cameraUnsupportedFormats", "The camera sends only formats Pivora cannot show: %1",
     "相机仅发送 Pivora 无法显示的格式：%1",
     "カメラは Pivora が表示できない形式のみを送信します：%1",
     "Die Kamera sendet nur Formate, die Pivora nicht anzeigen kann: %1",
     "La caméra n'envoie que des formats que Pivora ne peut pas afficher : %1",
     "La fotocamera invia solo formati che Pivora non può mostrare: %1",
     "La cámara solo envía formatos que Pivora no puede mostrar: %1"},
    {"cameraNotAnswering", "The camera does not answer", "相机没有响应", "カメラが応答しません",
     "Die Kamera antwortet nicht", "La caméra ne répond pas", "La fotocamera non risponde",
     "La cámara no responde"},
    {"cameraNoBandwidth",
     "The USB port has no room for the camera's picture: plug it into another port",
     "USB 端口没有足够的带宽传输相机画面：请插入其他端口",
     "USB ポートにカメラの映像を送る余裕がありません：別のポートに接続してください",
     "Der USB-Anschluss hat keinen Platz für das Kamerabild: Schließen Sie die Kamera an einen "
     "anderen Anschluss an",
     "Le port USB n'a pas assez de place pour l'image de la caméra : branchez-la sur un autre port",
     "La porta USB non ha spazio per l'immagine della fotocamera: collegala a un'altra porta",
     "El puerto USB no tiene espacio para la imagen de la cámara: conéctela a otro puerto"},
    {"recordSound", "Record sound", "录制声音", "音声を録音", "Ton aufnehmen", "Enregistrer le son",
     "Registra l'audio", "Grabar sonido"},
    {"soundFromCameraMicrophone", "Camera's microphone", "相机的麦克风", "カメラのマイク",
     "Mikrofon der Kamera", "Microphone de la caméra", "Microfono della fotocamera",
     "Micrófono de la cámara"},
    {"soundFromDefaultInput", "Default microphone", "默认麦克风", "既定のマイク",
     "Standardmikrofon", "Microphone par défaut", "Microfono predefinito",
     "Micrófono predeterminado"},
    {"noMicrophoneFound", "No microphone found", "未找到麦克风", "マイクが見つかりません",
     "Kein Mikrofon gefunden", "Aucun microphone trouvé", "Nessun microfono trovato",
     "No se encontró ningún micrófono"},
    {"recordingQuality", "Recording quality", "录像质量", "録画の画質", "Aufnahmequalität",
     "Qualité d'enregistrement", "Qualità di registrazione", "Calidad de grabación"},
    {"recordQualityStandard", "Standard", "标准", "標準", "Standard", "Standard", "Standard",
     "Estándar"},
    {"recordQualityHigh", "High", "高", "高画質", "Hoch", "Élevée", "Alta", "Alta"},
    {"recordingWithoutSound", "No microphone found: the video is recorded without sound",
     "未找到麦克风：视频将不带声音录制", "マイクが見つかりません：音声なしで録画しています",
     "Kein Mikrofon gefunden: Das Video wird ohne Ton aufgenommen",
     "Aucun microphone trouvé : la vidéo est enregistrée sans son",
     "Nessun microfono trovato: il video viene registrato senza audio",
     "No se encontró ningún micrófono: el vídeo se graba sin sonido"},
}};

// Turns a key into its row by the enum's underlying value, which is the row's position in kTexts:
// LanguageIntl::cancel is 0 and reads the first row, LanguageIntl::confirm is 1 and reads the
// second. at() checks the bound and throws std::out_of_range for anything past the table rather
// than reading another row.
const Texts& row(LanguageIntl key) {
  // A negative int cast to the enum, e.g. -1 arriving through the key set's lambda, becomes a huge
  // size_t here. It therefore also reaches the throwing branch instead of reading before the
  // array.
  return kTexts.at(static_cast<std::size_t>(key));
}

}  // namespace

// Builds the string the translation service knows the text by: the enum's name, a dot and the
// row's name, so textKey(LanguageIntl::back) is "LanguageIntl.back". The prefix keeps these keys
// apart from the CameraControlsIntl set, whose keys carry their own prefix.
QString textKey(LanguageIntl key) {
  // QStringLiteral builds the prefix at compile time, and QLatin1String wraps the name without
  // UTF-8 decoding, which gives the right characters because every name is ASCII.
  return QStringLiteral("LanguageIntl.") + QLatin1String(row(key).name);
}

// Returns one cell of the table, chosen by the key's row and the language's column, decoded from
// UTF-8 into a new QString on each call. It does not consult the translation service, so it gives
// the built-in text for any listed language regardless of the one currently shown.
// languageIntlKeySet() hands this function to the service as its source.
QString text(LanguageIntl key, LanguageType language) {
  const Texts& t = row(key);
  // Worked example: text(LanguageIntl::confirm, LanguageType::de) takes the de case and yields
  // "Bestätigen"; the same key with es yields "Confirmar".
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
    // ko and ru are LanguageType values without a column in this table. They break out of the
    // switch and get the empty QString below, never the English text, so a caller wanting a
    // fallback has to test for empty itself.
    case LanguageType::ko:
    case LanguageType::ru:
      break;
  }
  // Reached from the ko and ru cases and from any LanguageType value the switch does not list; a
  // default-constructed QString is empty.
  return {};
}

// Current-language lookup for widgets: it asks the TranslationsService singleton for the key
// string instead of reading kTexts, so the result follows the service's selected language. The app
// configuration uses it, for example, for the back button's accessible name.
QString tr(LanguageIntl key) {
  // textKey() is rebuilt on every call; the key string is the only link between this function and
  // the table.
  return TranslationsService::instance().translate(textKey(key));
}

// Packages the table for the translation service: the enum's name, the value names in table order,
// and a function that yields any cell. The service gets names and a callable, not the array, so it
// reaches the texts only through text() and stays in step when rows change.
IntlKeySet languageIntlKeySet() {
  IntlKeySet set;
  // The same spelling textKey() puts before the dot, so "LanguageIntl" plus a value name such as
  // "cancel" rebuilds the key string "LanguageIntl.cancel".
  set.enumName = QStringLiteral("LanguageIntl");
  // Appends one name per row in kTexts order, so valueNames has as many entries as the table and
  // entry i names the value whose underlying number is i. Entry 0 is "cancel" and entry 1 is
  // "confirm". The names are ASCII, so reading them as Latin-1 gives the same characters.
  for (const Texts& t : kTexts) set.valueNames.append(QString::fromLatin1(t.name));
  // The index arrives as an int and is cast back to LanguageIntl; a value past the table reaches
  // row(), whose at() throws. The lambda captures nothing, so the returned set can outlive this
  // call. It goes through text(), so ko and ru get the empty string here too.
  set.text = [](int index, LanguageType language) {
    return text(static_cast<LanguageIntl>(index), language);
  };
  return set;
}

// Hands both key sets to the TranslationsService singleton, first LanguageIntl and then
// CameraControlsIntl, so one call at start-up covers both the general texts and the camera
// controls panel's texts.
void registerLanguageIntl() {
  // languageIntlKeySet() builds a fresh name list for this call. The constexpr table itself does
  // not travel with the set, which holds only the names and the lookup function.
  TranslationsService::instance().registerKeySet(languageIntlKeySet());
  // The camera controls set comes from its own table and header. Its keys carry the
  // "CameraControlsIntl." prefix, so they stay distinct from the "LanguageIntl." keys registered
  // just before.
  TranslationsService::instance().registerKeySet(cameraControlsIntlKeySet());
}

}  // namespace orvex
