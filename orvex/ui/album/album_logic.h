// AlbumLogic: the album screen's controller.
//
// Lists the album folder on every visit (onReady): the listing resting on
// the album index shows at once, and the exact one replaces it when a file
// changed behind the app's back (AlbumFileManager::getAlbumSnapshot). Keeps
// the counts and the selection, deletes after a confirmation, shows a file in
// the system file manager and copies files into a folder the user picks. The media viewer
// finds it in the controller registry and uses shareFile, onFolderTap2Preview
// and deleteFile for its current item.
//
// Everything that leaves the album (the album folder, the capture screen's
// newest-file refresh, the folder picker, the file manager, opening the
// viewer) goes through AlbumServices; defaults() wires the real ones and
// tests replace single members.
//
// Copies never replace a file: a name that already exists in the picked
// folder fails the copy with the error toast naming the file. Copies run on
// a worker, one after the other.
// Lifetime: owned by the controller registry, disposed with its route; the
// asynchronous operations check that it still lives after every wait.
// Thread: GUI thread.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app_core/controllers.h"
#include "models/album_model.h"
#include "ui/album/file_revealer.h"

namespace orvex {

struct AlbumServices {
  // The album folder ("" when there is none yet).
  std::function<QString()> savePath;
  // Re-reads the newest album file for the capture screen's thumbnail.
  std::function<QCoro::Task<>()> refreshNewestFile;
  // The folder picker; "" when the user cancelled.
  std::function<QString()> pickFolder;
  RevealPlatform platform = RevealPlatform::freedesktop;
  RevealLauncher launcher;
  // Opens the media viewer over the album on `index` of `files`.
  std::function<void(int index, QList<AlbumModel> files)> openViewer;

  [[nodiscard]] static AlbumServices defaults();
};

class AlbumLogic final : public Controller {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(AlbumLogic)
  Q_PROPERTY(QString currentPath READ currentPath NOTIFY currentPathChanged)
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
  Q_PROPERTY(bool isSelectMode READ isSelectMode NOTIFY selectionChanged)
  Q_PROPERTY(int photoCount READ photoCount NOTIFY mediaFilesChanged)
  Q_PROPERTY(int videoCount READ videoCount NOTIFY mediaFilesChanged)
  Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)

 public:
  explicit AlbumLogic(AlbumServices services = AlbumServices::defaults());
  ~AlbumLogic() override;

  [[nodiscard]] const QString& currentPath() const { return m_currentPath; }
  [[nodiscard]] const QList<AlbumModel>& mediaFiles() const { return m_mediaFiles; }
  [[nodiscard]] bool isLoading() const { return m_isLoading; }
  [[nodiscard]] const QString& errorMessage() const { return m_errorMessage; }
  [[nodiscard]] bool isSelectMode() const { return m_isSelectMode; }
  // In the order they were selected.
  [[nodiscard]] const QList<AlbumModel>& selectedFiles() const { return m_selectedFiles; }
  [[nodiscard]] bool isSelected(const AlbumModel& model) const;
  [[nodiscard]] int photoCount() const;
  [[nodiscard]] int videoCount() const;
  [[nodiscard]] int selectedCount() const { return static_cast<int>(m_selectedFiles.size()); }

  // Lists `path` (blank: the current path) into mediaFiles.
  QCoro::Task<> loadMediaFiles(QString path);
  void onMediaItemTap(const AlbumModel& model);
  void onMediaItemLongPress(const AlbumModel& model);
  void onCancelSelection();
  // The desktop's selection: Ctrl-click adds or removes one file, Shift-click
  // selects the files from the last clicked one to this one (in grid order,
  // replacing the selection), Ctrl+A selects every file; each turns selection
  // mode on. Plain taps, long presses and Ctrl-clicks set the last clicked file.
  void onMediaItemControlTap(const AlbumModel& model);
  void onMediaItemShiftTap(const AlbumModel& model);
  void selectAll();
  // The context menu of one file: it acts on the selection when `model` is
  // part of it (as the header's icons do), else on `model` alone.
  void openItem(const AlbumModel& model);
  QCoro::Task<> showItemInFolder(AlbumModel model);
  QCoro::Task<> copyItems(AlbumModel model);
  QCoro::Task<> deleteItems(AlbumModel model);
  // Opens the album folder in the file manager; says so in words when no
  // file manager could.
  QCoro::Task<> openAlbumFolder();
  QCoro::Task<> onDeleteTap();
  QCoro::Task<> onShareTap();
  QCoro::Task<> onFolderTap2Select();
  QCoro::Task<> shareFile(AlbumModel model);
  QCoro::Task<> onFolderTap2Preview(AlbumModel model);
  // Asks first; true when the file was deleted.
  QCoro::Task<bool> deleteFile(AlbumModel model);
  QCoro::Task<bool> deleteMultipleFiles(QList<AlbumModel> models);

  // The load started by onReady (tests await it).
  [[nodiscard]] int runningOperations() const { return *m_runningOperations; }

 Q_SIGNALS:
  void currentPathChanged();
  void mediaFilesChanged();
  void isLoadingChanged();
  void errorMessageChanged();
  // isSelectMode or selectedFiles changed.
  void selectionChanged();

 protected:
  void onReady() override;

 private:
  QCoro::Task<> readyLoad();
  QCoro::Task<bool> confirmDelete();
  QCoro::Task<bool> reveal(QString path);
  QCoro::Task<> copyToPickedFolder(QList<AlbumModel> files);
  void setLoading(bool loading);
  void setErrorMessage(const QString& message);
  // `listingCounts` (photos, videos): the whole listing's, while `files` is
  // only its first screen.
  void setMediaFiles(QList<AlbumModel> files,
                     std::optional<std::pair<qsizetype, qsizetype>> listingCounts = {});
  void keepSelectionIn(const QList<AlbumModel>& files);
  void setSelection(bool selectMode, QList<AlbumModel> selected);

  AlbumServices m_services;
  QString m_currentPath;
  QList<AlbumModel> m_mediaFiles;
  quint64 m_filesGeneration = 0;  // counts replacements of m_mediaFiles
  std::optional<std::pair<qsizetype, qsizetype>> m_listingCounts;
  bool m_isLoading = false;
  QString m_errorMessage;
  bool m_isSelectMode = false;
  QList<AlbumModel> m_selectedFiles;
  QString m_lastClickedPath;  // where a Shift-click range starts
  std::shared_ptr<int> m_runningOperations = std::make_shared<int>(0);
};

// Why a copy did not happen (the person's text is made on the UI thread from
// the translation tables; `detail` is the system's reason, for the trace).
struct CopyFailure {
  enum class Reason { targetExists, copyFailed };
  Reason reason = Reason::copyFailed;
  QString target;  // the target path in the platform's own notation
  QString detail;
};

// Blocking (run it on a worker): copies `source` into `folder` under its own
// file name, never replacing an existing file. The failure, or none.
[[nodiscard]] std::optional<CopyFailure> copyIntoFolder(const QString& source,
                                                        const QString& folder);

// The folder picker's start: the last folder picked (when it still exists),
// else the user's Pictures folder. rememberCopyFolder stores a pick.
[[nodiscard]] QString copyFolderStart();
void rememberCopyFolder(const QString& folder);

}  // namespace orvex
