/*
 * Runs the album screen's state. It lists the album folder through albumFileManager in up to three
 * stages: a first screen, the rest of a large album, then a status check. The selection is carried
 * onto each later stage by path, and files are deleted, revealed or copied on request. Every
 * replacement of m_mediaFiles goes through setMediaFiles, which bumps m_filesGeneration; the later
 * load stages compare that number and drop any result that a deletion or a new load has overtaken.
 * The coroutines hold a QPointer to the logic and return after any wait that finds it gone.
 */
#include "ui/album/album_logic.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrent>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>

#include <qcoro/qcorofuture.h>

#include "app_core/app_toast.h"
#include "app_core/app_window.h"
#include "app_core/sp_util.h"
#include "app_core/system_setting.h"
#include "base/background_pool.h"
#include "base/durable_file.h"
#include "base/guarded.h"
#include "base/trace.h"
#include "intl/language_intl.h"
#include "managers/devices_manager.h"
#include "managers/manager_support.h"
#include "media/album_file_manager.h"
#include "ui/album/media_viewer.h"

namespace orvex {

using managers::errorText;
using managers::OperationScope;
namespace {

// More files than any window shows at once (three columns of cells): a larger
// album paints these first and models the rest after.
constexpr qsizetype kFirstScreenFiles = 512;

}  // namespace

// Each member wraps a process-wide object (the devices manager, the window, the system launcher),
// so a test can replace one member and keep the rest.
AlbumServices AlbumServices::defaults() {
  AlbumServices services;
  services.savePath = [] { return devicesManager().savePath(); };
  services.refreshNewestFile = [] { return devicesManager().reflashLastSavedFilePath(); };
  services.pickFolder = [] {
    // A child of the window (modal to it, centred on it), starting where the
    // person copied to last.
    const QString folder =
        QFileDialog::getExistingDirectory(AppWindow::instance(), QString(), copyFolderStart());
    // A cancelled dialog gives an empty string, which is not stored; copyToPickedFolder takes it
    // as no copy at all.
    if (!folder.isEmpty()) rememberCopyFolder(folder);
    return folder;
  };
  services.platform = currentRevealPlatform();
  services.launcher = RevealLauncher::system();
  services.openViewer = [](int index, QList<AlbumModel> files) { openMediaViewer(index, files); };
  return services;
}

std::optional<CopyFailure> copyIntoFolder(const QString& source, const QString& folder) {
  // The target keeps the source's file name: copying "/a/IMG_1.jpg" into "/b" aims at
  // "/b/IMG_1.jpg". shownTarget is that path with the platform's separators, for the toast and the
  // trace.
  const QString target = QDir(folder).filePath(QFileInfo(source).fileName());
  const QString shownTarget = QDir::toNativeSeparators(target);
  // QFile::copy refuses an existing target itself and moves its temporary
  // copy into place without replacing; the check here only names the clash.
  if (QFileInfo::exists(target)) {
    return CopyFailure{CopyFailure::Reason::targetExists, shownTarget, {}};
  }
  QFile file(source);
  if (!file.copy(target)) {
    return CopyFailure{CopyFailure::Reason::copyFailed, shownTarget, file.errorString()};
  }
  // "Copied" only once the copy is on the disk (a full disk shows here too).
  if (const file::FileError synced = file::syncFile(target); synced.failed()) {
    // A copy that could not be synced is removed, so a failed copy leaves no file under the target
    // name.
    QFile::remove(target);
    return CopyFailure{CopyFailure::Reason::copyFailed, shownTarget, synced.text};
  }
  // No failure: the file is copied and synced.
  return std::nullopt;
}

namespace {
// SpUtil key holding the last picked copy folder; copyFolderStart reads it and rememberCopyFolder
// writes it.
const QString kCopyFolderKey = QStringLiteral("Album.copyFolder");
}  // namespace

QString copyFolderStart() {
  // Before SpUtil is ready nothing stored can be read, so the picker starts in Pictures.
  if (SpUtil::isReady()) {
    const std::optional<QString> last = SpUtil::getString(kCopyFolderKey);
    // A stored folder that was deleted, or is no longer a directory, falls back to Pictures.
    if (last && !last->isEmpty() && QFileInfo(*last).isDir()) return *last;
  }
  return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
}

void rememberCopyFolder(const QString& folder) {
  // Before SpUtil is ready the pick is not stored, and the next picker starts in Pictures.
  if (SpUtil::isReady()) SpUtil::setString(kCopyFolderKey, folder);
}

AlbumLogic::AlbumLogic(AlbumServices services) : m_services(std::move(services)) {}

AlbumLogic::~AlbumLogic() = default;

bool AlbumLogic::isSelected(const AlbumModel& model) const {
  // Matching goes by AlbumModel equality, so the selection must hold models equal to those listed;
  // keepSelectionIn puts in the fresh models whenever a later stage replaces the list.
  return m_selectedFiles.contains(model);
}

int AlbumLogic::photoCount() const {
  // While only the first screen of a large album is held, the whole listing's counts answer.
  // Otherwise the files in m_mediaFiles are counted, one pass per call.
  if (m_listingCounts) return static_cast<int>(m_listingCounts->first);
  return static_cast<int>(
      std::count_if(m_mediaFiles.cbegin(), m_mediaFiles.cend(),
                    [](const AlbumModel& m) { return m.fileType() == AlbumModel::kPhotoType; }));
}

int AlbumLogic::videoCount() const {
  if (m_listingCounts) return static_cast<int>(m_listingCounts->second);
  return static_cast<int>(
      std::count_if(m_mediaFiles.cbegin(), m_mediaFiles.cend(),
                    [](const AlbumModel& m) { return m.fileType() == AlbumModel::kVideoType; }));
}

void AlbumLogic::setLoading(bool loading) {
  if (m_isLoading == loading) return;
  m_isLoading = loading;
  Q_EMIT isLoadingChanged();
}

void AlbumLogic::setErrorMessage(const QString& message) {
  if (m_errorMessage == message) return;
  m_errorMessage = message;
  Q_EMIT errorMessageChanged();
}

void AlbumLogic::setMediaFiles(QList<AlbumModel> files,
                               std::optional<std::pair<qsizetype, qsizetype>> listingCounts) {
  // Every replacement bumps the generation, even re-emitting the same list after a failed finish;
  // loadMediaFiles compares it before applying a later stage.
  ++m_filesGeneration;
  // No counts clears the old ones, so a full listing is counted from m_mediaFiles.
  m_listingCounts = listingCounts;
  // previous holds the old list past the signal, so it can be freed elsewhere after the grid has
  // taken the new one.
  QList<AlbumModel> previous = std::exchange(m_mediaFiles, std::move(files));
  Q_EMIT mediaFilesChanged();
  // The screen has let go of the previous listing: a large one is freed on a
  // worker (a hundred thousand models take the GUI thread too long).
  constexpr qsizetype kFreeElsewhereFrom = 2000;
  if (previous.size() >= kFreeElsewhereFrom) {
    // The lambda owns the list, and assigning it empty drops that reference on the worker. Below
    // 2000 models the list is freed here when previous goes out of scope.
    runOffGuiThread([doomed = std::move(previous)]() mutable { doomed = {}; });
  }
}

void AlbumLogic::keepSelectionIn(const QList<AlbumModel>& files) {
  // With nothing selected there is nothing to remap, and no selectionChanged is sent.
  if (m_selectedFiles.isEmpty()) return;
  // Selected files keep their place by path, with their fresh model.
  QHash<QString, qsizetype> byPath;
  // Two files with one path keep the later index.
  for (qsizetype i = 0; i < files.size(); ++i) byPath.insert(files.at(i).path(), i);
  QList<AlbumModel> selected;
  for (const AlbumModel& file : std::as_const(m_selectedFiles)) {
    const auto found = byPath.constFind(file.path());
    // Selected files whose path is no longer listed drop out; the selection order is kept.
    // Example: selection [b, a] over a new listing [a, c] becomes [a].
    if (found != byPath.cend()) selected.append(files.at(*found));
  }
  // Select mode stays as it was, even when the selection has become empty.
  setSelection(m_isSelectMode, std::move(selected));
}

void AlbumLogic::setSelection(bool selectMode, QList<AlbumModel> selected) {
  m_isSelectMode = selectMode;
  m_selectedFiles = std::move(selected);
  Q_EMIT selectionChanged();
}

// --- loading -------------------------------------------------------------------

void AlbumLogic::onReady() {
  Controller::onReady();
  SystemSetting::setDarkSystemUi();
  // The load is started, not awaited, so onReady returns at once.
  spawn(readyLoad());
}

QCoro::Task<> AlbumLogic::readyLoad() {
  // Without a savePath service the path is empty, and loadMediaFiles falls back to m_currentPath.
  const QString path = m_services.savePath ? m_services.savePath() : QString();
  // Creates the album folder when it is missing, before listing it; a blank path creates nothing.
  if (!path.trimmed().isEmpty()) QDir().mkpath(path);
  auto loading = loadMediaFiles(path);
  co_await std::move(loading);
}

QCoro::Task<> AlbumLogic::loadMediaFiles(QString path) {
  const OperationScope running(m_runningOperations);
  // Checked after each wait: the controller may be disposed with its route while the listing runs.
  QPointer<AlbumLogic> self(this);
  setLoading(true);
  setErrorMessage({});
  QString folder;
  AlbumSnapshot snapshot;
  try {
    folder = path.trimmed().isEmpty() ? QString() : path;
    // A blank path reuses the current one: loadMediaFiles("  ") after a visit to "/x" lists "/x"
    // again.
    if (folder.isEmpty() && !m_currentPath.trimmed().isEmpty()) folder = m_currentPath;
    if (m_currentPath != folder) {
      m_currentPath = folder;
      Q_EMIT currentPathChanged();
    }
    // An empty folder name would list the working directory.
    if (!folder.isEmpty()) {
      auto listing = albumFileManager().getAlbumSnapshot(folder, kFirstScreenFiles);
      // Asks for at most kFirstScreenFiles models; snapshot.rest, when set, carries what
      // finishAlbumSnapshot needs to model the remainder.
      snapshot = co_await std::move(listing);
      if (!self) co_return;
    }
    // snapshot.files is copied into the list, not moved, because the status check below takes it.
    const bool empty = snapshot.files.isEmpty();
    // A large album shows its first screen while the rest is modelled, with
    // the whole album's counts.
    setMediaFiles(snapshot.files,
                  snapshot.rest ? std::optional(std::pair(snapshot.photoCount, snapshot.videoCount))
                                : std::nullopt);
    // The message is set after the empty list, so the page shows the text rather than an empty
    // grid.
    if (empty) setErrorMessage(orvex::tr(LanguageIntl::noMediaFiles));
  } catch (...) {
    if (!self) co_return;
    setErrorMessage(orvex::tr(LanguageIntl::loadMediaFilesFail) + QStringLiteral(": ") +
                    errorText(std::current_exception()));
    setMediaFiles({});
    setLoading(false);
    co_return;
  }
  // The grid shows the listing (or its first screen) now. The rest of a large
  // one follows; then the check of every file's status, which replaces the
  // listing only when the folder changed behind the app's back, and only if
  // nothing replaced it meanwhile (a deletion, a new load).
  setLoading(false);
  if (snapshot.rest) {
    try {
      // The generation of the first screen now shown; a deletion while the rest is modelled bumps
      // m_filesGeneration.
      quint64 shownGeneration = m_filesGeneration;
      auto finishing = albumFileManager().finishAlbumSnapshot(std::move(snapshot.rest));
      QList<AlbumModel> all = co_await std::move(finishing);
      // Files shown were replaced meanwhile (a deletion): the folder is
      // listed anew, so no deleted file comes back.
      while (self && m_filesGeneration != shownGeneration) {
        shownGeneration = m_filesGeneration;
        auto listing = albumFileManager().getAlbumFiles(folder);
        all = co_await std::move(listing);
        snapshot.complete = true;  // every status was just read
      }
      if (!self) co_return;
      // The selection is moved onto the new models by path before they replace the list.
      keepSelectionIn(all);
      // The status check below then works on the whole album, not on the first screen.
      snapshot.files = all;
      const bool empty = all.isEmpty();  // every file deleted meanwhile
      setMediaFiles(std::move(all));
      if (empty) setErrorMessage(orvex::tr(LanguageIntl::noMediaFiles));
    } catch (...) {
      if (!self) co_return;
      // Re-emitting the first screen with no counts makes the counts cover those files only, and
      // bumps the generation; the status check is skipped.
      setMediaFiles(m_mediaFiles);  // the first screen stays, with its own counts
      co_return;
    }
  }
  // A listing read fresh needs no status check, and no folder has nothing to check.
  if (snapshot.complete || folder.isEmpty()) co_return;
  const quint64 shownGeneration = m_filesGeneration;
  try {
    auto checking =
        albumFileManager().checkAlbumFiles(folder, std::move(snapshot.files), snapshot.indexStale);
    std::optional<QList<AlbumModel>> exact = co_await std::move(checking);
    // No list from the check means the listing shown is exact. A new generation means something
    // replaced the list meanwhile, and that newer list stays.
    if (!self || !exact || m_filesGeneration != shownGeneration) co_return;
    const bool empty = exact->isEmpty();
    keepSelectionIn(*exact);
    setMediaFiles(std::move(*exact));
    // A non-empty exact list clears an earlier "no media" message.
    setErrorMessage(empty ? orvex::tr(LanguageIntl::noMediaFiles) : QString());
  } catch (...) {
    // The listing shown stays; the next visit lists again.
  }
}

// --- taps and selection ------------------------------------------------------------

void AlbumLogic::onMediaItemTap(const AlbumModel& model) {
  // Every plain tap moves the Shift-click start, in select mode or not.
  m_lastClickedPath = model.path();
  if (m_isSelectMode) {
    QList<AlbumModel> selected = m_selectedFiles;
    if (selected.contains(model)) {
      // Tapping a selected file removes it. Removing the last one leaves select mode on with an
      // empty selection.
      selected.removeAll(model);
    } else {
      selected.append(model);
    }
    setSelection(true, std::move(selected));
    return;
  }
  const qsizetype index = m_mediaFiles.indexOf(model);
  // A model that is no longer listed opens nothing; the viewer gets the current list and its
  // index.
  if (index < 0 || !m_services.openViewer) return;
  m_services.openViewer(static_cast<int>(index), m_mediaFiles);
}

void AlbumLogic::onMediaItemLongPress(const AlbumModel& model) {
  // In select mode a long press does nothing, not even moving the Shift-click start.
  if (m_isSelectMode) return;
  m_lastClickedPath = model.path();
  QList<AlbumModel> selected = m_selectedFiles;
  if (!selected.contains(model)) selected.append(model);
  setSelection(true, std::move(selected));
}

void AlbumLogic::onCancelSelection() {
  setSelection(false, {});
}

void AlbumLogic::onMediaItemControlTap(const AlbumModel& model) {
  m_lastClickedPath = model.path();
  // Outside select mode a Ctrl-click starts a fresh selection, so no earlier selection is carried
  // over.
  QList<AlbumModel> selected = m_isSelectMode ? m_selectedFiles : QList<AlbumModel>();
  if (selected.contains(model)) {
    selected.removeAll(model);
  } else {
    selected.append(model);
  }
  setSelection(true, std::move(selected));
}

void AlbumLogic::onMediaItemShiftTap(const AlbumModel& model) {
  const qsizetype to = m_mediaFiles.indexOf(model);
  if (to < 0) return;
  qsizetype from = -1;
  if (!m_lastClickedPath.isEmpty()) {
    // Searched by path, so a relisted model of the clicked file still matches; the first match
    // wins.
    for (qsizetype i = 0; i < m_mediaFiles.size() && from < 0; ++i) {
      if (m_mediaFiles.at(i).path() == m_lastClickedPath) from = i;
    }
  }
  // No start (nothing clicked yet, or that file is gone): this file starts one.
  if (from < 0) {
    from = to;
    m_lastClickedPath = model.path();
  }
  // Example: start at index 7, Shift-click at index 3: mid(3, 5) selects 3 to 7. The start stays
  // at 7, so a next Shift-click at 10 selects 7 to 10.
  setSelection(true, m_mediaFiles.mid(std::min(from, to), std::abs(to - from) + 1));
}

void AlbumLogic::selectAll() {
  // Ctrl+A on an empty album leaves select mode as it is.
  if (m_mediaFiles.isEmpty()) return;
  setSelection(true, m_mediaFiles);
}

// --- the context menu ------------------------------------------------------------

void AlbumLogic::openItem(const AlbumModel& model) {
  const qsizetype index = m_mediaFiles.indexOf(model);
  if (index < 0 || !m_services.openViewer) return;
  m_services.openViewer(static_cast<int>(index), m_mediaFiles);
}

QCoro::Task<> AlbumLogic::showItemInFolder(AlbumModel model) {
  // Inside the selection this goes through onShareTap, which reveals only the first selected file
  // and leaves select mode on success.
  if (m_isSelectMode && m_selectedFiles.contains(model)) {
    auto sharing = onShareTap();
    co_await std::move(sharing);
  } else {
    auto sharing = shareFile(std::move(model));
    co_await std::move(sharing);
  }
}

QCoro::Task<> AlbumLogic::copyItems(AlbumModel model) {
  if (m_isSelectMode && m_selectedFiles.contains(model)) {
    auto copying = onFolderTap2Select();
    co_await std::move(copying);
  } else {
    auto copying = onFolderTap2Preview(std::move(model));
    co_await std::move(copying);
  }
}

QCoro::Task<> AlbumLogic::deleteItems(AlbumModel model) {
  // onDeleteTap shows its own success toast; only the single-file path shows it here, from
  // deleteFile's result.
  if (m_isSelectMode && m_selectedFiles.contains(model)) {
    auto deleting = onDeleteTap();
    co_await std::move(deleting);
    co_return;
  }
  auto deleting = deleteFile(std::move(model));
  if (co_await std::move(deleting)) AppToast::showSuccess(orvex::tr(LanguageIntl::success));
}

QCoro::Task<> AlbumLogic::openAlbumFolder() {
  QString folder = m_currentPath;
  // Before any load the current path is empty, so the savePath service supplies the folder.
  if (folder.trimmed().isEmpty() && m_services.savePath) folder = m_services.savePath();
  std::optional<QString> error;
  if (folder.trimmed().isEmpty()) {
    error = QStringLiteral("no album folder");
  } else if (!m_services.launcher.runProgram || !m_services.launcher.showFolders ||
             !m_services.launcher.openUrl) {
    error = QStringLiteral("no file manager");
  } else {
    // Creates the folder, so an album folder not made yet can still be opened.
    QDir().mkpath(folder);
    auto opening = openFolderInFileManager(folder, m_services.platform, m_services.launcher);
    error = co_await std::move(opening);
  }
  if (error) {
    // The detail goes to the trace; the person sees only the generic toast.
    trace(QStringLiteral("openAlbumFolder error: ") + *error);
    AppToast::showError(orvex::tr(LanguageIntl::albumFolderOpenFail));
  }
}

// --- delete --------------------------------------------------------------------------

QCoro::Task<bool> AlbumLogic::confirmDelete() {
  ConfirmOptions options;
  options.content = orvex::tr(LanguageIntl::confirmDeleteText);
  options.cancelText = orvex::tr(LanguageIntl::cancel);
  options.confirmText = orvex::tr(LanguageIntl::confirm);
  auto asking = AppToast::showConfirm(true, orvex::tr(LanguageIntl::confirmDelete), options);
  const std::optional<bool> answer = co_await std::move(asking);
  // A dialog dismissed without an answer counts as no.
  co_return answer.value_or(false);
}

QCoro::Task<> AlbumLogic::onDeleteTap() {
  // Nothing to delete is no success.
  if (m_selectedFiles.isEmpty()) {
    AppToast::showMsg(orvex::tr(LanguageIntl::selectFile));
    co_return;
  }
  QPointer<AlbumLogic> self(this);
  auto asking = confirmDelete();
  const bool confirmed = co_await std::move(asking);
  if (!self || !confirmed) co_return;
  // The selection is copied and cleared before the deletion, so the screen leaves select mode
  // while the files go.
  QList<AlbumModel> doomed = m_selectedFiles;
  setSelection(false, {});
  auto deleting = deleteMultipleFiles(std::move(doomed));
  const bool deleted = co_await std::move(deleting);
  // A partial failure reports false: no success toast, though some files may be gone from the
  // grid.
  if (deleted) AppToast::showSuccess(orvex::tr(LanguageIntl::success));
}

QCoro::Task<bool> AlbumLogic::deleteFile(AlbumModel model) {
  QPointer<AlbumLogic> self(this);
  auto asking = confirmDelete();
  const bool confirmed = co_await std::move(asking);
  if (!self || !confirmed) co_return false;
  QList<AlbumModel> one{model};
  auto deleting = deleteMultipleFiles(std::move(one));
  co_return co_await std::move(deleting);
}

QCoro::Task<bool> AlbumLogic::deleteMultipleFiles(QList<AlbumModel> models) {
  const OperationScope running(m_runningOperations);
  QPointer<AlbumLogic> self(this);
  try {
    auto deleting = albumFileManager().deleteMultipleFiles(models);
    const bool deleted = co_await std::move(deleting);
    // With the logic gone the result still reaches the caller, and the grid is left alone.
    if (!self) co_return deleted;
    // A partly failed deletion still removed some files: the grid drops
    // every entry whose file is gone, so it never shows a deleted file.
    // By path, in a hash: a search of the selection per entry costs a
    // frame on a large album.
    QSet<QString> asked;
    asked.reserve(models.size());
    for (const AlbumModel& model : std::as_const(models)) asked.insert(model.path());
    QList<AlbumModel> remaining;
    remaining.reserve(m_mediaFiles.size());
    bool changed = false;
    for (const AlbumModel& file : std::as_const(m_mediaFiles)) {
      // Example: three paths asked and a deletion reporting false, with one of them still on disk:
      // the two missing files drop and the existing one stays.
      const bool gone = asked.contains(file.path()) && (deleted || !QFileInfo::exists(file.path()));
      if (gone) {
        changed = true;
      } else {
        remaining.append(file);
      }
    }
    // setMediaFiles bumps the generation, which makes a load still modelling the album list the
    // folder anew.
    if (changed) {
      setMediaFiles(std::move(remaining));
      if (m_services.refreshNewestFile) {
        auto refreshing = m_services.refreshNewestFile();
        co_await std::move(refreshing);
      }
    }
    co_return deleted;
  } catch (...) {
    // The grid keeps its list; the error text shows in place of the content.
    if (self) {
      setErrorMessage(orvex::tr(LanguageIntl::deleteMediaFilesFail) + QStringLiteral(": ") +
                      errorText(std::current_exception()));
    }
    co_return false;
  }
}

// --- file manager --------------------------------------------------------------------

QCoro::Task<bool> AlbumLogic::reveal(QString path) {
  // Revealing needs showItems, where opening the album folder needs showFolders.
  if (!m_services.launcher.runProgram || !m_services.launcher.showItems ||
      !m_services.launcher.openUrl) {
    trace(QStringLiteral("revealInFileManager error: no file manager"));
    co_return false;
  }
  auto revealing = revealInFileManager(path, m_services.platform, m_services.launcher);
  const std::optional<QString> error = co_await std::move(revealing);
  if (error) {
    trace(QStringLiteral("revealInFileManager error: ") + *error);
    co_return false;
  }
  co_return true;
}

QCoro::Task<> AlbumLogic::onShareTap() {
  if (m_selectedFiles.isEmpty()) {
    AppToast::showMsg(orvex::tr(LanguageIntl::selectFile));
    co_return;
  }
  QPointer<AlbumLogic> self(this);
  // Only the first file in selection order is revealed.
  auto revealing = reveal(m_selectedFiles.first().path());
  const bool shown = co_await std::move(revealing);
  if (!shown) {
    AppToast::showError(orvex::tr(LanguageIntl::fail));
    co_return;
  }
  // On failure the selection stays, so the person can try again.
  if (self) setSelection(false, {});
}

QCoro::Task<> AlbumLogic::shareFile(AlbumModel model) {
  auto revealing = reveal(model.path());
  const bool shown = co_await std::move(revealing);
  if (!shown) AppToast::showError(orvex::tr(LanguageIntl::fail));
}

// --- copy ------------------------------------------------------------------------------

QCoro::Task<> AlbumLogic::onFolderTap2Select() {
  // Nothing to copy is no success, and no reason to open the picker.
  if (m_selectedFiles.isEmpty()) {
    AppToast::showMsg(orvex::tr(LanguageIntl::selectFile));
    co_return;
  }
  // The list is copied at call time, so selection changes during the copies do not alter what is
  // copied.
  auto copying = copyToPickedFolder(m_selectedFiles);
  co_await std::move(copying);
}

QCoro::Task<> AlbumLogic::onFolderTap2Preview(AlbumModel model) {
  QList<AlbumModel> one{model};
  auto copying = copyToPickedFolder(std::move(one));
  co_await std::move(copying);
}

QCoro::Task<> AlbumLogic::copyToPickedFolder(QList<AlbumModel> files) {
  // The folder dialog runs a nested event loop: the screen (and this logic)
  // may be gone when it returns.
  const QPointer<AlbumLogic> self(this);
  // No picker service counts as a cancelled pick.
  const QString folder = m_services.pickFolder ? m_services.pickFolder() : QString();
  if (!self || folder.isEmpty()) co_return;
  // The operation counts only once a folder was picked.
  const OperationScope running(m_runningOperations);
  AppToast::showLoading();
  for (const AlbumModel& file : files) {
    const QString source = file.path();
    auto copying = QtConcurrent::run(fileStepsPool(),
                                     [source, folder] { return copyIntoFolder(source, folder); });
    // Each copy runs on fileStepsPool and is awaited before the next, so files are copied one at a
    // time in list order.
    const std::optional<CopyFailure> failure = co_await std::move(copying);
    // The first failure stops the batch; files already copied stay in the folder.
    if (failure) {
      AppToast::dismissLoading();
      const bool exists = failure->reason == CopyFailure::Reason::targetExists;
      if (!exists)
        trace(QStringLiteral("copy to %1 failed: %2").arg(failure->target, failure->detail));
      // A clash carries no system detail, so only a real copy failure can be reported as a full
      // disk.
      if (!exists && file::textSaysDiskFull(failure->detail)) {
        AppToast::showError(orvex::tr(LanguageIntl::diskFull) +
                            QStringLiteral(": %1").arg(failure->target));
        co_return;
      }
      AppToast::showError(
          orvex::tr(LanguageIntl::fail) +
          QStringLiteral(": %1 (%2)")
              .arg(failure->target, orvex::tr(exists ? LanguageIntl::fileAlreadyExists
                                                     : LanguageIntl::copyFileFail)));
      co_return;
    }
  }
  // The loading toast ends only once every file has been copied.
  AppToast::dismissLoading();
  AppToast::showSuccess(orvex::tr(LanguageIntl::success));
}

}  // namespace orvex
