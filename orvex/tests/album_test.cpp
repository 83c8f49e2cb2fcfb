// The album screen and the media viewer, driven through their widgets over
// the real router, overlay service and album store, on hand-made files in a
// temporary folder.
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include <QSlider>
#include "app_core/app_gesture.h"
#include "app_core/app_screen_info.h"
#include "app_core/asset_icon.h"
#include "app_core/controllers.h"
#include "app_core/easy_throttle.h"
#include "app_core/overlay_service.h"
#include "app_core/route_observers.h"
#include "app_core/router.h"
#include "app_core/toast_widgets.h"
#include "app_core/translations_service.h"
#include "app_core_test_support/test_hooks.h"
#include "base/time_source.h"
#include "base/trace.h"
#include "intl/language_intl.h"
#include "media/album_file_manager.h"
#include "test_support/full_disk.h"
#include "test_support/run_task.h"
#include "test_support/trace_recorder.h"
#include "ui/album/album_grid_view.h"
#include "ui/album/album_logic.h"
#include "ui/album/album_page.h"
#include "ui/album/media_viewer.h"
#include "ui/album/media_viewer_logic.h"
#include "ui/album/slider_logic.h"
#include "ui/album/video_player_controls.h"
#include "widgets/media_zoom_image_view.h"
#include "widgets/video_player_controller.h"

namespace orvex {
namespace {

// A screen that drew nothing is one flat colour.
bool isFlat(const QImage& image) {
  // Compares every fourth pixel in both directions with the top-left one, so a single differing
  // pixel between sample points goes unnoticed.
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); y += 4) {
    for (int x = 0; x < image.width(); x += 4) {
      if (image.pixel(x, y) != first) return false;
    }
  }
  return true;
}

// The default ceiling for every waitFor, in real milliseconds.
constexpr int kWaitMs = 10000;

bool waitFor(const std::function<bool()>& condition, int timeoutMs = kWaitMs) {
  // Processes events while polling, so queued work, timers and deferred deletions keep running.
  // Returns false when the time runs out; some callers ignore that and check afterwards.
  return QTest::qWaitFor(condition, timeoutMs);
}

QWidget* blankScreen(const RouteInfo&) {
  // The screen below the album: an empty widget, so popping the album has somewhere to return to.
  return new QWidget();
}

// A person's next tap comes after the app-wide tap throttle has passed.
void laterTap(QWidget* target) {
  test::openTapThrottle();
  QTest::mouseClick(target, Qt::LeftButton);
}

// Leaves the top screen and waits until its page is gone (the router deletes
// it once the observers have heard of the change).
void popScreen() {
  // The page is held through a QPointer taken before the pop, which becomes null when the router
  // deletes the widget; the final wait relies on that.
  Router& router = Router::instance();
  const auto top = router.current();
  const QPointer<QWidget> page = top ? router.page(top->id) : nullptr;
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(router.pop());
  ASSERT_TRUE(waitFor([&] { return page.isNull(); }));
}

bool confirmClosed() {
  // Closed means the overlay's "confirm" slot holds no content any more.
  return waitFor([] { return OverlayService::instance().dialogContent("confirm") == nullptr; });
}

// Every text drawn by a widget and its children.
QString textsOf(const QWidget* widget) {
  // Child labels come first and the widget's own text last, joined with '|'. Exact comparisons
  // such as "Fail" therefore also prove that no second label is shown.
  if (!widget) return {};
  QStringList texts;
  for (const QLabel* label : widget->findChildren<QLabel*>()) texts << label->text();
  if (const auto* self = qobject_cast<const QLabel*>(widget)) texts << self->text();
  return texts.join(u'|');
}

// The ASSERTs end only this helper on failure; the calling test continues and fails on its own
// checks.
void writeFile(const QString& path, const QByteArray& bytes, const QDateTime& modified) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(bytes);
  // Flushed first: a write after the time is set would move it to now.
  ASSERT_TRUE(file.flush());
  ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

QByteArray imageBytes(QSize size, QColor colour, const char* format) {
  // Encoded in memory in the given format; PNG and JPG are decoded later by the thumbnail loader
  // and the viewer.
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

using test::TraceRecorder;

// What the album asked of the outside world.
struct Calls {
  // Counts calls to refreshNewestFile; `newest` holds the model that call read.
  int refreshes = 0;
  std::optional<AlbumModel> newest;
  int pickerOpened = 0;
  QString pickedFolder;
  // Each started program with its arguments, in call order.
  QList<std::pair<QString, QStringList>> programs;
  QList<QStringList> showItems;
  QList<QStringList> showFolders;
  QList<QUrl> openedUrls;
  // The answers the fake launcher gives: nullopt means success and a text is the error returned.
  // They are read at call time, so a test may change them between actions.
  std::optional<QString> programError;
  std::optional<QString> showItemsError;
  std::optional<QString> showFoldersError;
  bool openUrlWorks = true;
  // Every viewer opening as the index and the file list it was given.
  QList<std::pair<int, QList<AlbumModel>>> viewers;
};

class AlbumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The album folder path ends in "/", so m_album + name gives file paths directly.
    ASSERT_TRUE(m_dir.isValid());
    m_album = m_dir.filePath(QStringLiteral("Pivora/"));
    ASSERT_TRUE(QDir().mkpath(m_album));
    // The app's TimeSource runs 20 times faster so throttles and time-outs pass quickly; some
    // viewer tests set it back to 1.
    TimeSource::setSpeed(20);
    test::openTapThrottle();
    m_root = std::make_unique<QWidget>();
    // The window and the screen info report the same size, so layout matches what is drawn.
    m_root->resize(1080, 650);
    m_root->show();
    AppScreenInfo::instance().update(QSizeF(1080, 650), 1.0);
    registerLanguageIntl();
    // An en-US locale, so the English texts compared below are the ones shown.
    TranslationsService::instance().start(defaultSupportLanguages(), [] {
      return AppLocale{"en", "US"};
    });
    OverlayService::instance().attach(m_root.get());
    OverlayService::instance().setDefaults({});
    Router& router = Router::instance();
    router.reset();
    // The album page is built over the fake services of this fixture. services() is called here,
    // at build time, so m_platform must be set before a page is pushed.
    router.setPages({{QStringLiteral("/album"),
                      [this](const RouteInfo&) -> QWidget* {
                        return new AlbumPage(std::make_unique<AlbumLogic>(services()));
                      }},
                     {QStringLiteral("/home"), blankScreen}});
    // popScreen relies on the router deleting a popped page only after these observers have heard
    // of the change.
    router.setObservers({&OverlayService::instance(), &CustomRouteObservers::observer()});
    router.setHost(m_root.get());
    // The album is always opened over another screen, so back can leave it.
    router.push(QStringLiteral("/home"));
  }

  void TearDown() override {
    // Routes go first, then controllers and overlays. Deferred deletions are flushed while the
    // root still exists, and only then is the root destroyed.
    Router::instance().reset();
    Controllers::resetForTests();
    OverlayService::instance().resetForTests();
    OverlayService::instance().attach(nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_root.reset();
    TranslationsService::instance().clear();
    test::openTapThrottle();
    TimeSource::setSpeed(1);
  }

  // Each fake records its call in m_calls and returns the answer stored there. The lambdas capture
  // `this`, so they see later changes to m_calls. m_platform, however, is copied into the services
  // when the page is built.
  AlbumServices services() {
    AlbumServices s;
    s.savePath = [this] { return m_album; };
    // Reads the real newest file of the album folder through the file manager, so a test can check
    // which file remains newest after a delete.
    s.refreshNewestFile = [this]() -> QCoro::Task<> {
      ++m_calls.refreshes;
      auto reading = albumFileManager().getLastAlbumFile(m_album);
      m_calls.newest = co_await std::move(reading);
    };
    s.pickFolder = [this] {
      ++m_calls.pickerOpened;
      // An empty folder stands for a cancelled picker.
      return m_calls.pickedFolder;
    };
    s.platform = m_platform;
    s.launcher.runProgram = [this](QString program,
                                   QStringList arguments) -> QCoro::Task<std::optional<QString>> {
      m_calls.programs.append({program, arguments});
      co_return m_calls.programError;
    };
    s.launcher.showItems = [this](QStringList uris,
                                  QString startupId) -> QCoro::Task<std::optional<QString>> {
      EXPECT_TRUE(startupId.isEmpty());
      m_calls.showItems.append(uris);
      co_return m_calls.showItemsError;
    };
    s.launcher.showFolders = [this](QStringList uris,
                                    QString startupId) -> QCoro::Task<std::optional<QString>> {
      EXPECT_TRUE(startupId.isEmpty());
      m_calls.showFolders.append(uris);
      co_return m_calls.showFoldersError;
    };
    s.launcher.openUrl = [this](QUrl url) {
      m_calls.openedUrls.append(url);
      return m_calls.openUrlWorks;
    };
    s.openViewer = [this](int index, QList<AlbumModel> files) {
      m_calls.viewers.append({index, files});
    };
    return s;
  }

  // The hand-made album: newest first by modification time.
  void writeFixtures() {
    // Times are a day back and 10 s apart, giving this order: notes.txt (newest but not media, so
    // never listed), the PNG, PHOTO.JPG, fake.mp4, corrupt.png, the video. That is 3 photos,
    // including the upper-case JPG and the undecodable PNG, and 2 videos, including one holding
    // text.
    const QDateTime base = QDateTime::currentDateTime().addDays(-1);
    writeFile(m_album + "Photo_20240101-100000.png", imageBytes({64, 48}, Qt::red, "PNG"),
              base.addSecs(50));
    writeFile(m_album + "PHOTO.JPG", imageBytes({40, 80}, Qt::blue, "JPG"), base.addSecs(40));
    writeFile(m_album + "fake.mp4", "this is no video\n", base.addSecs(30));
    writeFile(m_album + "corrupt.png", "\x89PNG\r\n\x1a\n garbage", base.addSecs(20));
    writeFile(m_album + "Video_20240101-090000.mp4", "not read here", base.addSecs(10));
    writeFile(m_album + "notes.txt", "ignored", base.addSecs(60));
  }

  AlbumPage* openAlbum() {
    // Ready means the top page is an AlbumPage, its route is ready, and the logic has no running
    // operation and is not loading. On a time-out the last page seen is returned, which may be
    // null or not yet ready.
    Router::instance().push(QStringLiteral("/album"));
    AlbumPage* page = nullptr;
    EXPECT_TRUE(waitFor([&] {
      const auto route = Router::instance().current();
      page = route ? qobject_cast<AlbumPage*>(Router::instance().page(route->id)) : nullptr;
      return page && Router::instance().isRouteReady(route->id) &&
             page->logic()->runningOperations() == 0 && !page->logic()->isLoading();
    }));
    return page;
  }

  static QStringList names(const QList<AlbumModel>& models) {
    QStringList result;
    // File names only, so lists compare independently of the temporary folder.
    for (const AlbumModel& model : models) result << QFileInfo(model.path()).fileName();
    return result;
  }

  static void pressCell(AlbumGridView* grid, int index, bool longPress) {
    const QPoint at = grid->cellRect(index).center();
    // The spy exists before the press, so a long press signalled during the press is already
    // counted. A tap releases at once; a long press holds until the grid signals, for up to 5 s.
    QSignalSpy longPresses(grid, &AlbumGridView::longPressed);
    QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, at);
    // Held until the grid has seen the long press, however busy the machine.
    if (longPress && longPresses.isEmpty()) {
      EXPECT_TRUE(longPresses.wait(5000));
    }
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, at);
  }

  static ToastConfirmWidget* confirmDialog() {
    QWidget* content = nullptr;
    // Null on a time-out or when the content is not a ToastConfirmWidget; callers assert on that.
    EXPECT_TRUE(waitFor([&] {
      return (content = OverlayService::instance().dialogContent("confirm")) != nullptr;
    }));
    return qobject_cast<ToastConfirmWidget*>(content);
  }

  // A click on cell `index` with `modifiers` held (Ctrl, Shift).
  static void clickCell(AlbumGridView* grid, int index, Qt::KeyboardModifiers modifiers) {
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, modifiers, grid->cellRect(index).center());
  }

  // A right click on cell `index` through the window, as the mouse makes it
  // (the window turns it into the context-menu event); the menu that opened.
  QMenu* rightClickCell(AlbumPage* page, int index) {
    AlbumGridView* grid = page->grid();
    // The point is mapped into the root's coordinates and clicked through the window handle, so
    // the window itself produces the context-menu event.
    const QPoint at = grid->viewport()->mapTo(m_root.get(), grid->cellRect(index).center());
    QTest::mouseClick(m_root->windowHandle(), Qt::RightButton, {}, at);
    QMenu* menu = nullptr;
    EXPECT_TRUE(waitFor([&] { return (menu = page->contextMenu()) && menu->isVisible(); }));
    return menu;
  }

  // Clicks the menu item reading `text`.
  static void chooseItem(QMenu* menu, const QString& text) {
    ASSERT_NE(menu, nullptr);
    for (QAction* action : menu->actions()) {
      // Matches the text exactly, including the ellipsis of "Copy to folder…".
      if (action->text() != text) continue;
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
      return;
    }
    FAIL() << "no menu item " << text.toStdString();
  }

  // Removed with its contents when the fixture ends.
  QTemporaryDir m_dir;
  QString m_album;
  std::unique_ptr<QWidget> m_root;
  // Read by services() only when a page is built.
  RevealPlatform m_platform = RevealPlatform::freedesktop;
  Calls m_calls;
};

TEST_F(AlbumTest, ListsMediaNewestFirstWithCountsOrTheEmptyText) {
  {
    // The empty folder first: content index 1 is the message view and 2 is the grid, going by the
    // checks in this test.
    AlbumPage* page = openAlbum();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->logic()->errorMessage(), orvex::tr(LanguageIntl::noMediaFiles));
    EXPECT_EQ(page->contentIndex(), 1);
    EXPECT_EQ(page->messageLabel()->text(), "No media files in the directory");
    EXPECT_EQ(page->countsLabel()->text(), "0" + orvex::tr(LanguageIntl::countPhotos) + ", 0" +
                                               orvex::tr(LanguageIntl::countVideos));
    // Popped so that the next openAlbum builds a fresh page, which lists the folder again.
    popScreen();
  }
  // Every visit reads the folder again.
  writeFixtures();
  AlbumPage* page = openAlbum();
  ASSERT_NE(page, nullptr);
  AlbumLogic* logic = page->logic();
  EXPECT_EQ(logic->currentPath(), m_album);
  // The order follows modification time; notes.txt never appears.
  EXPECT_EQ(names(logic->mediaFiles()),
            QStringList({"Photo_20240101-100000.png", "PHOTO.JPG", "fake.mp4", "corrupt.png",
                         "Video_20240101-090000.mp4"}));
  EXPECT_EQ(logic->photoCount(), 3);
  EXPECT_EQ(logic->videoCount(), 2);
  EXPECT_TRUE(logic->errorMessage().isEmpty());
  EXPECT_EQ(page->contentIndex(), 2);
  EXPECT_EQ(page->countsLabel()->text(), "3" + orvex::tr(LanguageIntl::countPhotos) + ", 2" +
                                             orvex::tr(LanguageIntl::countVideos));
  EXPECT_FALSE(page->selectionActions()->isVisible());
}

// More files than a screen shows: the first screen comes first, then every
// file in the listing's order with the whole album's counts.
TEST_F(AlbumTest, LargeAlbumEndsWithEveryFileInOrder) {
  const QDateTime base = QDateTime::currentDateTime().addDays(-1);
  // 700 files whose names end in mp4 when i % 4 == 3, which gives 175 videos and 525 photos. Times
  // are i·700 ms modulo 9000, so many files share a time; the expected order is taken from
  // AlbumFileManager::albumFilesNow rather than rebuilt, leaving ties to the listing.
  for (int i = 0; i < 700; ++i) {
    const QString name = QStringLiteral("File_%1.%2")
                             .arg(i)
                             .arg(i % 4 == 3 ? QStringLiteral("mp4") : QStringLiteral("png"));
    writeFile(m_album + name, "x", base.addMSecs(i * 700 % 9000));
  }
  AlbumPage* page = openAlbum();
  ASSERT_NE(page, nullptr);
  AlbumLogic* logic = page->logic();
  EXPECT_EQ(names(logic->mediaFiles()), names(AlbumFileManager::albumFilesNow(m_album)));
  EXPECT_EQ(logic->photoCount(), 525);
  EXPECT_EQ(logic->videoCount(), 175);
  EXPECT_EQ(page->countsLabel()->text(), "525" + orvex::tr(LanguageIntl::countPhotos) + ", 175" +
                                             orvex::tr(LanguageIntl::countVideos));
}

TEST_F(AlbumTest, ALanguageChangeRetranslatesTheScreen) {
  writeFixtures();
  AlbumPage* page = openAlbum();
  ASSERT_NE(page, nullptr);
  // A long press selects one file, so the selected label shows a count of 1.
  pressCell(page->grid(), 0, true);
  TranslationsService& translations = TranslationsService::instance();
  const AppLocale before = translations.locale();
  // German with an empty country. The labels change without any further action, and they change
  // back when the earlier locale returns.
  translations.setLocale({QStringLiteral("de"), QString()});
  EXPECT_EQ(page->countsLabel()->text(), "3 Foto(s), 2 Video(s)");
  EXPECT_EQ(page->selectedLabel()->text(), "Ausgewählt1");
  translations.setLocale(before);
  EXPECT_EQ(page->countsLabel()->text(), "3 photo(s), 2 video(s)");
}

TEST_F(AlbumTest, PhotoCellsGetFittedThumbnailsAndUndecodableOnesFail) {
  writeFixtures();
  AlbumPage* page = openAlbum();
  ASSERT_NE(page, nullptr);
  AlbumGridView* grid = page->grid();
  AlbumThumbnailLoader& loader = grid->loader();
  // The wait below ignores its result on purpose: the following checks name whichever thumbnail
  // did not arrive.
  const QSize cell = grid->cellSize();
  // 3 columns of 4:3 cells.
  EXPECT_EQ(cell.height(), cell.width() * 3 / 4);
  EXPECT_EQ(grid->cellRect(1).top(), grid->cellRect(0).top());
  EXPECT_GT(grid->cellRect(3).top(), grid->cellRect(0).bottom());
  const QString png = m_album + "Photo_20240101-100000.png";
  const QString jpg = m_album + "PHOTO.JPG";
  const QString corrupt = m_album + "corrupt.png";
  // Earlier layouts may have left thumbnails of another size in the cache;
  // the checks below say what did not arrive.
  waitFor([&] {
    return loader.thumbnail(png).height() == cell.height() &&
           loader.thumbnail(jpg).height() == cell.height() && loader.hasFailed(corrupt);
  });
  EXPECT_TRUE(loader.hasFailed(corrupt));
  // Whole picture inside the cell, aspect kept (4:3 fills it, 1:2 is as high as the cell).
  EXPECT_EQ(loader.thumbnail(png).height(), cell.height());
  EXPECT_NEAR(loader.thumbnail(png).width(), cell.width(), 1);
  EXPECT_EQ(loader.thumbnail(jpg).height(), cell.height());
  EXPECT_NEAR(loader.thumbnail(jpg).width(), cell.height() / 2, 1);
  EXPECT_FALSE(loader.hasFailed(png));
}

TEST_F(AlbumTest, LongPressTapAndEscapeDriveTheSelection) {
  writeFixtures();
  AlbumPage* page = openAlbum();
  ASSERT_NE(page, nullptr);
  AlbumLogic* logic = page->logic();
  AlbumGridView* grid = page->grid();
  const QList<AlbumModel> files = logic->mediaFiles();

  // Escape without selection mode is not the album's (the window's Escape
  // goes back one screen; there is no window here).
  QTest::keyClick(page, Qt::Key_Escape);
  EXPECT_EQ(Router::instance().currentRoute(), "/album");
  EXPECT_FALSE(logic->isSelectMode());

  struct Step {
    int index;
    bool longPress;
    QList<int> selected;  // indexes of files, in selection order
  };
  // Each step is checked against the selection before it, for example {1, 2, 0} followed by a tap
  // on 2 gives {1, 0}. Selection order is kept rather than grid order.
  const Step steps[] = {
      {1, true, {1}},                             // long press starts selection mode
      {2, true, {1}},                             // a long press in selection mode changes nothing
      {2, false, {1, 2}},                         // a tap adds
      {0, false, {1, 2, 0}}, {2, false, {1, 0}},  // a tap on a selected one removes it
      {1, false, {0}},       {0, false, {}},  // the last one off: selection mode stays on, count 0
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.index);
    pressCell(grid, step.index, step.longPress);
    QList<AlbumModel> expected;
    for (int i : step.selected) expected << files.at(i);
    EXPECT_TRUE(logic->isSelectMode());
    EXPECT_EQ(logic->selectedFiles(), expected);
    EXPECT_TRUE(page->selectionActions()->isVisible());
    EXPECT_EQ(page->selectedLabel()->text(),
              orvex::tr(LanguageIntl::selected) + QString::number(step.selected.size()));
  }
  EXPECT_TRUE(m_calls.viewers.isEmpty());
  QTest::keyClick(page, Qt::Key_Escape);
  EXPECT_FALSE(logic->isSelectMode());
  EXPECT_TRUE(logic->selectedFiles().isEmpty());
  EXPECT_FALSE(page->selectionActions()->isVisible());

  // Outside selection mode a tap opens the viewer on that item.
  pressCell(grid, 3, false);
  ASSERT_EQ(m_calls.viewers.size(), 1);
  EXPECT_EQ(m_calls.viewers.first().first, 3);
  EXPECT_EQ(m_calls.viewers.first().second, files);
}

TEST_F(AlbumTest, DeleteAsksFirstAndRemovesExactlyTheConfirmedFiles) {
  writeFixtures();
  AlbumPage* page = openAlbum();
  ASSERT_NE(page, nullptr);
  AlbumLogic* logic = page->logic();
  const QList<AlbumModel> files = logic->mediaFiles();
  // Files 0 and 2 are selected: a long press on the first, then a tap on the second.
  pressCell(page->grid(), 0, true);
  pressCell(page->grid(), 2, false);

  // Cancel keeps everything, selection included.
  page->deleteButton()->tap();
  ToastConfirmWidget* dialog = confirmDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->titleLabel()->text(), "Confirm delete");
  EXPECT_EQ(dialog->contentLabel()->text(),
            "Are you sure you want to delete the selected files?\nDeletion cannot be undone!");
  // laterTap opens the tap throttle first, so this tap is not swallowed right after the delete
  // tap.
  laterTap(dialog->cancelButton());
  ASSERT_TRUE(confirmClosed());
  EXPECT_EQ(logic->mediaFiles(), files);
  EXPECT_TRUE(logic->isSelectMode());
  EXPECT_EQ(logic->selectedCount(), 2);
  EXPECT_TRUE(QFileInfo::exists(files.at(0).path()));
  EXPECT_EQ(m_calls.refreshes, 0);

  test::openTapThrottle();
  page->deleteButton()->tap();
  dialog = confirmDialog();
  ASSERT_NE(dialog, nullptr);
  laterTap(dialog->confirmButton());
  // The delete ends by refreshing the newest file; waiting for that result means the whole delete
  // has finished.
  ASSERT_TRUE(waitFor([&] { return m_calls.newest.has_value(); }));
  EXPECT_EQ(m_calls.refreshes, 1);
  EXPECT_FALSE(QFileInfo::exists(files.at(0).path()));
  EXPECT_FALSE(QFileInfo::exists(files.at(2).path()));
  EXPECT_EQ(logic->mediaFiles(), QList<AlbumModel>({files.at(1), files.at(3), files.at(4)}));
  EXPECT_EQ(logic->photoCount(), 2);
  EXPECT_EQ(logic->videoCount(), 1);
  EXPECT_FALSE(logic->isSelectMode());
  // The capture screen's thumbnail moves to the newest remaining file.
  ASSERT_TRUE(m_calls.newest.has_value());
  // File 0 is gone, so PHOTO.JPG, file 1, is the newest remaining one.
  EXPECT_EQ(m_calls.newest->path(), files.at(1).path());
  EXPECT_TRUE(textsOf(OverlayService::instance().currentNotify()).contains("Success"));

  // Deleting everything leaves the "no media files" text.
  for (const AlbumModel& file : logic->mediaFiles()) {
    // Each direct delete opens the throttle first. test::run finishes the task and returns its
    // result, which must be true for a file that still exists.
    test::openTapThrottle();
    auto deleting = logic->deleteMultipleFiles({file});
    EXPECT_TRUE(test::run(std::move(deleting)));
  }
  EXPECT_EQ(page->contentIndex(), 1);
  EXPECT_EQ(page->messageLabel()->text(), orvex::tr(LanguageIntl::noMediaFilesInDirectory));
}

// Selection mode with nothing selected: each action says to select a file
// and does nothing else (no dialog, no picker, no file manager, no "Success").
TEST_F(AlbumTest, ActionsWithNothingSelectedAskForAFile) {
  writeFixtures();
  AlbumPage* page = openAlbum();
  ASSERT_NE(page, nullptr);
  // A long press and then a tap on the same cell: selection mode is on with nothing selected.
  pressCell(page->grid(), 0, true);
  pressCell(page->grid(), 0, false);
  ASSERT_TRUE(page->logic()->isSelectMode());
  ASSERT_EQ(page->logic()->selectedCount(), 0);
  const QList<AlbumModel> files = page->logic()->mediaFiles();
  // A folder is set, so a picker call would not look like a cancel; the checks below still require
  // no picker call at all.
  m_calls.pickedFolder = m_dir.filePath("target");
  const struct {
    const char* name;
    AppGesture* button;
  } cases[] = {{"delete", page->deleteButton()},
               {"share", page->shareButton()},
               {"copy", page->folderButton()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The overlay is reset for each case, so the toast checked belongs to this tap.
    OverlayService::instance().resetForTests();
    test::openTapThrottle();
    c.button->tap();
    ASSERT_TRUE(waitFor([&] { return OverlayService::instance().currentToast() != nullptr; }));
    EXPECT_EQ(textsOf(OverlayService::instance().currentToast()), "Select file");
    EXPECT_EQ(OverlayService::instance().currentNotify(), nullptr);  // no "Success"
    EXPECT_EQ(OverlayService::instance().dialogContent("confirm"), nullptr);
  }
  EXPECT_EQ(m_calls.pickerOpened, 0);
  EXPECT_TRUE(m_calls.programs.isEmpty());
  EXPECT_TRUE(m_calls.showItems.isEmpty());
  EXPECT_EQ(page->logic()->mediaFiles(), files);
}

TEST_F(AlbumTest, PartlyFailedDeleteDropsOnlyTheVanishedFilesFromTheGrid) {
  writeFixtures();
  AlbumPage* page = openAlbum();
  ASSERT_NE(page, nullptr);
  AlbumLogic* logic = page->logic();
  const QList<AlbumModel> files = logic->mediaFiles();
  // Another action removed the first file already: the store answers no.
  ASSERT_TRUE(QFile::remove(files.at(0).path()));
  auto deleting = logic->deleteMultipleFiles({files.at(0), files.at(1)});
  EXPECT_FALSE(test::run(std::move(deleting)));
  // Both the vanished file 0 and the deleted file 1 leave the grid, and the album is refreshed
  // once even though the delete failed.
  EXPECT_EQ(logic->mediaFiles(), files.mid(2));
  EXPECT_EQ(m_calls.refreshes, 1);
}

TEST_F(AlbumTest, CopyIntoThePickedFolderNeverReplacesAFile) {
  writeFixtures();
  AlbumPage* page = openAlbum();
  ASSERT_NE(page, nullptr);
  AlbumLogic* logic = page->logic();
  const QList<AlbumModel> files = logic->mediaFiles();
  pressCell(page->grid(), 0, true);
  pressCell(page->grid(), 1, false);
  pressCell(page->grid(), 2, false);
  const QString target = m_dir.filePath("target");
  ASSERT_TRUE(QDir().mkpath(target));

  // Picker cancelled: no loading, no toast.
  page->folderButton()->tap();
  EXPECT_EQ(m_calls.pickerOpened, 1);
  EXPECT_FALSE(OverlayService::instance().isLoading());
  EXPECT_EQ(OverlayService::instance().currentNotify(), nullptr);

  // A clash on the second file: the first is copied, the existing one is kept.
  const QString clash = QDir(target).filePath("PHOTO.JPG");
  writeFile(clash, "keep me", QDateTime::currentDateTime());
  m_calls.pickedFolder = target;
  test::openTapThrottle();
  page->folderButton()->tap();
  ASSERT_TRUE(waitFor([&] { return OverlayService::instance().currentNotify() != nullptr; }));
  EXPECT_FALSE(OverlayService::instance().isLoading());
  const QString error = textsOf(OverlayService::instance().currentNotify());
  EXPECT_TRUE(error.startsWith("Fail")) << error.toStdString();
  // The path in the message uses the platform's separators.
  EXPECT_EQ(error,
            "Fail: " + QDir::toNativeSeparators(clash) + " (a file of this name already exists)");
  QFile kept(clash);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), "keep me");
  EXPECT_TRUE(QFileInfo::exists(QDir(target).filePath("Photo_20240101-100000.png")));
  EXPECT_FALSE(QFileInfo::exists(QDir(target).filePath("fake.mp4")));

  // Without a clash every selected file arrives whole; the selection stays.
  ASSERT_TRUE(QFile::remove(clash));
  ASSERT_TRUE(QFile::remove(QDir(target).filePath("Photo_20240101-100000.png")));
  OverlayService::instance().resetForTests();
  test::openTapThrottle();
  page->folderButton()->tap();
  ASSERT_TRUE(waitFor([&] {
    return OverlayService::instance().currentNotify() != nullptr &&
           !OverlayService::instance().isLoading();
  }));
  EXPECT_TRUE(textsOf(OverlayService::instance().currentNotify()).contains("Success"))
      << textsOf(OverlayService::instance().currentNotify()).toStdString();
  for (int i : {0, 1, 2}) {
    QFile source(files.at(i).path());
    QFile copy(QDir(target).filePath(QFileInfo(files.at(i).path()).fileName()));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << copy.fileName().toStdString();
    // Each copy must match its source byte for byte.
    EXPECT_EQ(copy.readAll(), source.readAll());
  }
  EXPECT_TRUE(logic->isSelectMode());
  EXPECT_EQ(logic->selectedCount(), 3);
}

// A copy into a folder on a full disk (a file-size limit, or a small file
// system filled up) stops at the first file: the user reads that the disk is
// full, the folder gets no part of the copy and the album file stays whole.
class AlbumFullDiskTest : public AlbumTest,
                          public ::testing::WithParamInterface<test::FullDiskKind> {};

// One run per kind of full disk; a kind the machine cannot provide skips itself.
INSTANTIATE_TEST_SUITE_P(Kinds, AlbumFullDiskTest, test::everyFullDiskKind(),
                         test::FullDiskKindName());

TEST_P(AlbumFullDiskTest, CopyToAFolderSaysTheDiskIsFullAndLeavesNoPartOfTheCopy) {
  const QString target = m_dir.filePath("target");
  ASSERT_TRUE(QDir().mkpath(target));
  test::FullDisk disk(GetParam(), target);
  if (!disk.unavailable().isEmpty()) GTEST_SKIP() << disk.unavailable().toStdString();
  writeFixtures();
  // The newest, and bigger than the room left.
  QByteArray big(256 * 1024, '\0');
  for (qsizetype i = 0; i < big.size(); ++i) big[i] = char(i * 7919 % 251);
  const QString source = m_album + "Photo_20240101-110000.png";
  // Modified a minute ago, newer than the day-old fixtures, so it is first in the grid.
  writeFile(source, big, QDateTime::currentDateTime().addSecs(-60));
  AlbumPage* page = openAlbum();
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->logic()->mediaFiles().first().path(), source);
  pressCell(page->grid(), 0, true);
  pressCell(page->grid(), 1, false);
  m_calls.pickedFolder = target;
  {
    // The disk stays filled only while `full` lives, which covers the tap and the wait for its
    // result.
    const auto full = disk.fill(16 * 1024);
    ASSERT_TRUE(full.ok);
    page->folderButton()->tap();
    ASSERT_TRUE(waitFor([&] {
      return OverlayService::instance().currentNotify() != nullptr &&
             !OverlayService::instance().isLoading();
    }));
  }
  EXPECT_EQ(textsOf(OverlayService::instance().currentNotify()),
            orvex::tr(LanguageIntl::diskFull) + ": " +
                QDir::toNativeSeparators(QDir(target).filePath(QFileInfo(source).fileName())));
  // Hidden entries are listed too, so a temporary partial file left behind would also fail the
  // check.
  EXPECT_TRUE(QDir(target).entryList(QDir::Files | QDir::Hidden).isEmpty());
  QFile kept(source);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), big);
}

TEST_F(AlbumTest, RevealStartsTheFileManagerWithTheRightArgumentsAndNoShell) {
  struct Case {
    const char* name;
    RevealPlatform platform;
    std::optional<QString> programError;
    std::optional<QString> showItemsError;
    bool openUrlWorks;
    bool succeeds;
  };
  // Windows starts explorer directly. The freedesktop path asks the file-manager service to show
  // the items and, if that fails, opens the folder's URL. "nothing" fails both and must end in
  // "Fail".
  const Case cases[] = {
      {"windows", RevealPlatform::windows, std::nullopt, std::nullopt, true, true},
      {"windows cannot start", RevealPlatform::windows, "boom", std::nullopt, true, false},
      {"file manager", RevealPlatform::freedesktop, std::nullopt, std::nullopt, false, true},
      {"folder instead", RevealPlatform::freedesktop, std::nullopt, "no service", true, true},
      {"nothing", RevealPlatform::freedesktop, std::nullopt, "no service", false, false},
  };
  writeFixtures();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake's answers and m_platform are set before openAlbum, because services() copies the
    // platform when the page is built.
    m_calls = {};
    m_platform = c.platform;
    m_calls.programError = c.programError;
    m_calls.showItemsError = c.showItemsError;
    m_calls.openUrlWorks = c.openUrlWorks;
    TraceRecorder traces;
    AlbumPage* page = openAlbum();
    ASSERT_NE(page, nullptr);
    AlbumLogic* logic = page->logic();
    const QString path = logic->mediaFiles().at(1).path();

    // Nothing selected yet: the message toast.
    auto sharing = logic->onShareTap();
    test::run(std::move(sharing));
    EXPECT_EQ(textsOf(OverlayService::instance().currentToast()), "Select file");

    pressCell(page->grid(), 1, true);
    page->shareButton()->tap();
    // Waits until the launcher has been used. On freedesktop with a failing service, that includes
    // the fallback URL.
    ASSERT_TRUE(waitFor([&] {
      return !m_calls.programs.isEmpty() ||
             (!m_calls.showItems.isEmpty() && (!c.showItemsError || !m_calls.openedUrls.isEmpty()));
    }));
    // The share step ends by leaving selection mode, or with "Fail".
    ASSERT_TRUE(waitFor([&] {
      return c.succeeds ? !logic->isSelectMode()
                        : textsOf(OverlayService::instance().currentNotify()) == "Fail";
    }));
    if (c.platform == RevealPlatform::windows) {
      ASSERT_EQ(m_calls.programs.size(), 1);
      QString backslashed = path;
      backslashed.replace('/', '\\');
      EXPECT_EQ(m_calls.programs.first().first, "explorer");
      // "/select," and the backslashed path are separate arguments of explorer itself; nothing
      // passes through a shell.
      EXPECT_EQ(m_calls.programs.first().second, QStringList({"/select,", backslashed}));
      EXPECT_TRUE(m_calls.showItems.isEmpty());
    } else {
      EXPECT_TRUE(m_calls.programs.isEmpty());
      ASSERT_EQ(m_calls.showItems.size(), 1);
      EXPECT_EQ(m_calls.showItems.first(), QStringList({QUrl::fromLocalFile(path).toString()}));
      if (c.showItemsError) {
        ASSERT_EQ(m_calls.openedUrls.size(), 1);
        // The fallback opens the folder that holds the file, not the file.
        EXPECT_EQ(m_calls.openedUrls.first(), QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
      } else {
        EXPECT_TRUE(m_calls.openedUrls.isEmpty());
      }
    }
    // Success ends selection mode; a failure shows "Fail" and traces why.
    EXPECT_EQ(logic->isSelectMode(), !c.succeeds);
    // Exactly one error trace on failure and none on success.
    const bool failedTrace = traces.lines().filter("revealInFileManager error: ").size() == 1;
    EXPECT_EQ(failedTrace, !c.succeeds);
    if (!c.succeeds) {
      EXPECT_EQ(textsOf(OverlayService::instance().currentNotify()), "Fail");
    }
    // Each case leaves the album so the next one builds a page with its own platform.
    popScreen();
    OverlayService::instance().resetForTests();
    test::openTapThrottle();
  }
}

// --- the desktop way ----------------------------------------------------------

TEST_F(AlbumTest, ControlShiftAndSelectAllSelectAndTheDeleteKeyAsksFirst) {
  writeFixtures();
  AlbumPage* page = openAlbum();
  ASSERT_NE(page, nullptr);
  AlbumLogic* logic = page->logic();
  AlbumGridView* grid = page->grid();
  const QList<AlbumModel> files = logic->mediaFiles();
  ASSERT_EQ(files.size(), 5);
  struct Step {
    const char* name;
    std::function<void()> act;
    QList<int> selected;  // indexes of files, in selection order
  };
  // Worked trace: ctrl-clicks give {0}, then {0,2}, then {2}, with 0 as the last one clicked.
  // Shift+3 then selects 0–3. Ctrl+2 removes 2 and moves the start to 2. Shift+4 replaces the
  // selection with 2–4, and shift+1 with 1–2. Ctrl+A selects all five. A plain click on 3 removes
  // it, and shift+1 from 3 gives 1–3.
  const Step steps[] = {
      {"ctrl-click enters selection mode", [&] { clickCell(grid, 0, Qt::ControlModifier); }, {0}},
      {"ctrl-click adds", [&] { clickCell(grid, 2, Qt::ControlModifier); }, {0, 2}},
      {"ctrl-click removes", [&] { clickCell(grid, 0, Qt::ControlModifier); }, {2}},
      {"shift-click: from the last clicked on (removed or not)",
       [&] { clickCell(grid, 3, Qt::ShiftModifier); },
       {0, 1, 2, 3}},
      {"ctrl-click starts a range there",
       [&] { clickCell(grid, 2, Qt::ControlModifier); },
       {0, 1, 3}},
      {"shift-click replaces the selection",
       [&] { clickCell(grid, 4, Qt::ShiftModifier); },
       {2, 3, 4}},
      {"shift-click backwards, same start", [&] { clickCell(grid, 1, Qt::ShiftModifier); }, {1, 2}},
      {"ctrl+a", [&] { QTest::keyClick(page, Qt::Key_A, Qt::ControlModifier); }, {0, 1, 2, 3, 4}},
      {"plain click in selection mode toggles",
       [&] { clickCell(grid, 3, Qt::NoModifier); },
       {0, 1, 2, 4}},
      {"shift-click from there", [&] { clickCell(grid, 1, Qt::ShiftModifier); }, {1, 2, 3}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    QList<AlbumModel> expected;
    for (int i : step.selected) expected << files.at(i);
    EXPECT_TRUE(logic->isSelectMode());
    EXPECT_EQ(names(logic->selectedFiles()), names(expected));
    EXPECT_EQ(page->selectedLabel()->text(),
              orvex::tr(LanguageIntl::selected) + QString::number(step.selected.size()));
  }
  EXPECT_TRUE(m_calls.viewers.isEmpty());  // no click opened the viewer

  // Delete behind the same confirmation: cancelled keeps all, confirmed
  // deletes exactly the selection.
  QTest::keyClick(page, Qt::Key_Delete);
  ToastConfirmWidget* dialog = confirmDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->titleLabel()->text(), "Confirm delete");
  laterTap(dialog->cancelButton());
  ASSERT_TRUE(confirmClosed());
  EXPECT_EQ(logic->mediaFiles(), files);
  EXPECT_EQ(logic->selectedCount(), 3);
  QTest::keyClick(page, Qt::Key_Delete);
  dialog = confirmDialog();
  ASSERT_NE(dialog, nullptr);
  laterTap(dialog->confirmButton());
  ASSERT_TRUE(waitFor([&] { return logic->mediaFiles().size() == 2; }));
  // Files 1–3 were selected, so the first and last files remain.
  EXPECT_EQ(logic->mediaFiles(), QList<AlbumModel>({files.at(0), files.at(4)}));
  for (int i : {1, 2, 3}) EXPECT_FALSE(QFileInfo::exists(files.at(i).path()));
  EXPECT_FALSE(logic->isSelectMode());
  ASSERT_TRUE(waitFor(
      [] { return textsOf(OverlayService::instance().currentNotify()).contains("Success"); }));

  // Outside selection mode the Delete key deletes nothing and asks nothing.
  QTest::keyClick(page, Qt::Key_Delete);
  QCoreApplication::processEvents();
  EXPECT_EQ(OverlayService::instance().dialogContent("confirm"), nullptr);
  EXPECT_EQ(logic->mediaFiles().size(), 2);
}

TEST_F(AlbumTest, TheContextMenuActsOnItsCellOrOnTheSelectionItBelongsTo) {
  writeFixtures();
  const QString target = m_dir.filePath("target");
  ASSERT_TRUE(QDir().mkpath(target));
  m_calls.pickedFolder = target;
  AlbumPage* page = openAlbum();
  ASSERT_NE(page, nullptr);
  AlbumLogic* logic = page->logic();
  const QList<AlbumModel> files = logic->mediaFiles();

  // The items, in the current language.
  QMenu* menu = rightClickCell(page, 1);
  ASSERT_NE(menu, nullptr);
  QStringList items;
  for (QAction* action : menu->actions()) {
    if (!action->isSeparator()) items << action->text();
  }
  EXPECT_EQ(items, QStringList({"Open", "Show in folder", "Copy to folder…", "Delete"}));

  // Open: the viewer on that cell.
  chooseItem(menu, "Open");
  ASSERT_EQ(m_calls.viewers.size(), 1);
  EXPECT_EQ(m_calls.viewers.first().first, 1);

  // One cell outside any selection: only that file.
  chooseItem(rightClickCell(page, 3), "Show in folder");
  ASSERT_TRUE(waitFor([&] { return m_calls.showItems.size() == 1; }));
  EXPECT_EQ(m_calls.showItems.first(),
            QStringList({QUrl::fromLocalFile(files.at(3).path()).toString()}));
  EXPECT_FALSE(logic->isSelectMode());
  chooseItem(rightClickCell(page, 4), "Copy to folder…");
  ASSERT_TRUE(waitFor([&] {
    return OverlayService::instance().currentNotify() != nullptr &&
           !OverlayService::instance().isLoading();
  }));
  // Cell 4 is the oldest file, the video, so it is the only file in the target so far.
  EXPECT_EQ(QDir(target).entryList(QDir::Files), QStringList({"Video_20240101-090000.mp4"}));

  // A selection of two; the menu of a selected cell copies both.
  clickCell(page->grid(), 0, Qt::ControlModifier);
  clickCell(page->grid(), 2, Qt::ControlModifier);
  OverlayService::instance().resetForTests();
  // Cell 2 is in the selection of 0 and 2, so the copy adds both and the target holds three files.
  chooseItem(rightClickCell(page, 2), "Copy to folder…");
  ASSERT_TRUE(waitFor([&] {
    return QDir(target).entryList(QDir::Files).size() == 3 &&
           !OverlayService::instance().isLoading() &&
           OverlayService::instance().currentNotify() != nullptr;
  }));
  EXPECT_EQ(logic->selectedCount(), 2);

  // The menu of a cell outside the selection deletes that cell alone, after
  // the confirmation; the selection stays.
  chooseItem(rightClickCell(page, 1), "Delete");
  ToastConfirmWidget* dialog = confirmDialog();
  ASSERT_NE(dialog, nullptr);
  laterTap(dialog->confirmButton());
  ASSERT_TRUE(waitFor([&] { return !QFileInfo::exists(files.at(1).path()); }));
  ASSERT_TRUE(waitFor([&] { return logic->mediaFiles().size() == 4; }));
  EXPECT_TRUE(logic->isSelectMode());
  EXPECT_EQ(names(logic->selectedFiles()), names({files.at(0), files.at(2)}));
  ASSERT_TRUE(waitFor(
      [] { return textsOf(OverlayService::instance().currentNotify()).contains("Success"); }));

  // The menu of a selected cell deletes the selection.
  OverlayService::instance().resetForTests();
  test::openTapThrottle();
  // Cell 0 is selected, so both selected files go, leaving files 3 and 4, and selection mode ends.
  chooseItem(rightClickCell(page, 0), "Delete");
  dialog = confirmDialog();
  ASSERT_NE(dialog, nullptr);
  laterTap(dialog->confirmButton());
  ASSERT_TRUE(waitFor([&] { return logic->mediaFiles().size() == 2; }));
  EXPECT_EQ(logic->mediaFiles(), QList<AlbumModel>({files.at(3), files.at(4)}));
  EXPECT_FALSE(logic->isSelectMode());
  ASSERT_TRUE(waitFor(
      [] { return textsOf(OverlayService::instance().currentNotify()).contains("Success"); }));
}

TEST_F(AlbumTest, TheOpenFolderButtonOpensTheAlbumFolderOrSaysNoFileManagerCould) {
  struct Case {
    const char* name;
    RevealPlatform platform;
    std::optional<QString> programError;
    std::optional<QString> showFoldersError;
    bool openUrlWorks;
    bool succeeds;
  };
  // Same fallbacks as revealing a file. Windows passes the backslashed album folder alone, without
  // "/select,".
  const Case cases[] = {
      {"file manager service", RevealPlatform::freedesktop, std::nullopt, std::nullopt, false,
       true},
      {"folder handler instead", RevealPlatform::freedesktop, std::nullopt, "no service", true,
       true},
      {"no file manager", RevealPlatform::freedesktop, std::nullopt, "no service", false, false},
      {"windows", RevealPlatform::windows, std::nullopt, std::nullopt, true, true},
      {"windows cannot start", RevealPlatform::windows, "boom", std::nullopt, true, false},
  };
  writeFixtures();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_calls = {};
    m_platform = c.platform;
    m_calls.programError = c.programError;
    m_calls.showFoldersError = c.showFoldersError;
    m_calls.openUrlWorks = c.openUrlWorks;
    TraceRecorder traces;
    AlbumPage* page = openAlbum();
    ASSERT_NE(page, nullptr);
    // Always there, selection mode or not.
    ASSERT_TRUE(page->openFolderButton()->isVisible());
    QTest::mouseClick(page->openFolderButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] {
      return !m_calls.programs.isEmpty() ||
             (!m_calls.showFolders.isEmpty() &&
              (!c.showFoldersError || !m_calls.openedUrls.isEmpty()));
    }));
    // Lets the outcome of the launcher arrive before the notification is checked.
    QCoreApplication::processEvents();
    if (c.platform == RevealPlatform::windows) {
      ASSERT_EQ(m_calls.programs.size(), 1);
      QString backslashed = m_album;
      backslashed.replace('/', '\\');
      EXPECT_EQ(m_calls.programs.first().first, "explorer");
      EXPECT_EQ(m_calls.programs.first().second, QStringList({backslashed}));
    } else {
      ASSERT_EQ(m_calls.showFolders.size(), 1);
      EXPECT_EQ(m_calls.showFolders.first(),
                QStringList({QUrl::fromLocalFile(m_album).toString()}));
      EXPECT_EQ(m_calls.openedUrls.size(), c.showFoldersError ? 1 : 0);
      if (c.showFoldersError) {
        EXPECT_EQ(m_calls.openedUrls.first(), QUrl::fromLocalFile(m_album));
      }
    }
    EXPECT_TRUE(m_calls.showItems.isEmpty());
    if (c.succeeds) {
      // Success shows no notification and writes no error trace.
      EXPECT_EQ(OverlayService::instance().currentNotify(), nullptr)
          << textsOf(OverlayService::instance().currentNotify()).toStdString();
      EXPECT_TRUE(traces.lines().filter("openAlbumFolder error").isEmpty());
    } else {
      ASSERT_TRUE(waitFor([] { return OverlayService::instance().currentNotify() != nullptr; }));
      EXPECT_EQ(textsOf(OverlayService::instance().currentNotify()),
                "No file manager could open the album folder");
      EXPECT_EQ(traces.lines().filter("openAlbumFolder error: ").size(), 1);
    }
    popScreen();
    OverlayService::instance().resetForTests();
    test::openTapThrottle();
  }
}

// --- the media viewer ---------------------------------------------------------

TEST(VideoTimeFormatTest, MinutesAndSecondsWithoutHours) {
  // Minutes and seconds only: 3 725 000 ms is 1 h 2 min 5 s and shows "02:05". Milliseconds are
  // dropped (999 → "00:00") and a negative time shows "00:00".
  const std::pair<qint64, const char*> cases[] = {
      {0, "00:00"},     {999, "00:00"},     {59999, "00:59"},
      {60000, "01:00"}, {3599999, "59:59"}, {3725000, "02:05"},  // 1 h 2 min 5 s
      {-5, "00:00"},
  };
  for (const auto& [position_ms, text] : cases) {
    EXPECT_EQ(formatPlaybackTime(position_ms), text) << position_ms;
  }
}

// A real 0.5 s video, made once per run.
QString shortVideo() {
  // Static, so the folder and file live for the whole process. A failure is not remembered, so
  // each later call tries again. The video is ffmpeg's 320×240 test pattern at 25 frames per
  // second.
  static QTemporaryDir dir;
  static QString path;
  if (!path.isEmpty()) return path;
  const QString target = dir.filePath("short.mp4");
  const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
  if (ffmpeg.isEmpty()) return {};
  QProcess process;
  const QStringList arguments{
      "-v",       "error",   "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=0.5",
      "-pix_fmt", "yuv420p", "-y", target};
  process.start(ffmpeg, arguments);
  if (!process.waitForFinished(30000) || process.exitCode() != 0) return {};
  path = target;
  return path;
}

class MediaViewerTest : public AlbumTest {
 protected:
  // This hides AlbumTest::services() rather than overriding it. The page factory set in SetUp
  // still calls the base version, which is why openViewerAt registers a factory of its own.
  AlbumServices services() {
    AlbumServices s = AlbumTest::services();
    // The real viewer is opened instead of recording the call.
    s.openViewer = [](int index, QList<AlbumModel> files) { openMediaViewer(index, files); };
    return s;
  }

  // Opens the album with the real viewer, then the viewer on `index`.
  MediaViewer* openViewerAt(int index) {
    Router::instance().setPages({{QStringLiteral("/album"),
                                  [this](const RouteInfo&) -> QWidget* {
                                    return new AlbumPage(std::make_unique<AlbumLogic>(services()));
                                  }},
                                 {QStringLiteral("/home"), blankScreen}});
    AlbumPage* page = openAlbum();
    if (!page) return nullptr;
    m_page = page;
    // A tap outside selection mode opens the viewer on that cell.
    pressCell(page->grid(), index, false);
    MediaViewer* viewer = nullptr;
    EXPECT_TRUE(waitFor([&] {
      const auto route = Router::instance().current();
      viewer = route ? qobject_cast<MediaViewer*>(Router::instance().page(route->id)) : nullptr;
      return viewer != nullptr;
    }));
    return viewer;
  }

  static bool viewerOpen() {
    const auto route = Router::instance().current();
    return route && qobject_cast<MediaViewer*>(Router::instance().page(route->id));
  }

  AlbumPage* m_page = nullptr;
};

TEST_F(MediaViewerTest, ZoomStepsStopAtTheBoundsWithDisabledIconsAndOriginalSizeResets) {
  writeFixtures();
  MediaViewer* viewer = openViewerAt(0);
  ASSERT_NE(viewer, nullptr);
  MediaViewerLogic* logic = viewer->logic();
  ASSERT_TRUE(waitFor([&] { return viewer->imageView() && viewer->imageView()->isLoaded(); }));
  EXPECT_EQ(viewer->scaleLabel()->text(), "100%");

  struct Direction {
    Qt::Key key;
    QStringList steps;
    AppGesture* bound;
    const char* disabledIcon;
  };
  // Each step multiplies by 1.2 upward (1.2³ ≈ 1.728 gives 173 %) or divides by 1.2 downward
  // (0.833 gives 83 %). The bounds clamp at 400 % and 50 %, so the last press repeats the previous
  // text.
  const Direction directions[] = {
      {Qt::Key_Up,
       {"120%", "144%", "173%", "207%", "249%", "299%", "358%", "400%", "400%"},
       viewer->zoomInButton(),
       ":/assets/svg/album/ic_zoom_in_dis.svg"},
      {Qt::Key_Down,
       {"83%", "69%", "58%", "50%", "50%"},
       viewer->zoomOutButton(),
       ":/assets/svg/album/ic_zoom_out_dis.svg"},
  };
  for (const Direction& direction : directions) {
    logic->resetScale();
    for (qsizetype i = 0; i < direction.steps.size(); ++i) {
      // Enabled until the bound is reached; a press at the bound changes nothing.
      EXPECT_EQ(direction.bound->isEnabled(), i < direction.steps.size() - 1) << i;
      QTest::keyClick(viewer, direction.key);
      EXPECT_EQ(viewer->scaleLabel()->text(), direction.steps.at(i));
    }
    EXPECT_FALSE(direction.bound->isEnabled());
    EXPECT_EQ(AssetIcon::resourcePath(static_cast<AssetIcon*>(direction.bound->child())->path()),
              direction.disabledIcon);
    // The view follows: its absolute scale is the fit times the step.
    ASSERT_TRUE(logic->zoomController()->scale().has_value());
    // The zoom controller's scale divided by the view's fit scale must equal the logic's step
    // scale.
    EXPECT_NEAR(*logic->zoomController()->scale() / viewer->imageView()->fitScale(), logic->scale(),
                1e-6);
  }

  // Rotate and zoom, then the original size: 100 % and no rotation.
  logic->resetScale();
  // Two rotations give π, so each turns a quarter. resetScale below clears the rotation as well as
  // the zoom.
  logic->rotateImage();
  logic->rotateImage();
  logic->zoomIn();
  EXPECT_NEAR(logic->rotation(), M_PI, 1e-9);
  EXPECT_NEAR(logic->zoomController()->rotation(), M_PI, 1e-9);
  logic->resetScale();
  EXPECT_EQ(logic->scale(), 1.0);
  EXPECT_EQ(logic->rotation(), 0.0);
  EXPECT_EQ(logic->zoomController()->rotation(), 0.0);
  EXPECT_EQ(viewer->scaleLabel()->text(), "100%");
  EXPECT_TRUE(viewer->zoomInButton()->isEnabled());
  EXPECT_TRUE(viewer->zoomOutButton()->isEnabled());

  // Space on a photo does nothing.
  QTest::keyClick(viewer, Qt::Key_Space);
  EXPECT_EQ(logic->videoController(), nullptr);
  EXPECT_TRUE(viewerOpen());
}

TEST_F(MediaViewerTest, ArrowsMoveAndShowTheEndToastsFullScreenAndEscape) {
  writeFixtures();
  MediaViewer* viewer = openViewerAt(0);
  ASSERT_NE(viewer, nullptr);
  MediaViewerLogic* logic = viewer->logic();
  const int last = static_cast<int>(logic->mediaList().size()) - 1;

  // Left on the first item stays there and shows the first-file notice.
  QTest::keyClick(viewer, Qt::Key_Left);
  EXPECT_EQ(logic->currentIndex(), 0);
  EXPECT_EQ(textsOf(OverlayService::instance().currentNotify()), "First file");
  for (int i = 1; i <= last; ++i) {
    QTest::keyClick(viewer, Qt::Key_Right);
    EXPECT_EQ(logic->currentIndex(), i);
  }
  // Reset before the last press, so the notice checked is the new one.
  OverlayService::instance().resetForTests();
  QTest::keyClick(viewer, Qt::Key_Right);
  EXPECT_EQ(logic->currentIndex(), last);
  EXPECT_EQ(textsOf(OverlayService::instance().currentNotify()), "Last file");

  // Full screen hides the bars and arrows; Escape leaves it, then closes.
  logic->toggleFullScreen();
  EXPECT_FALSE(viewer->topBar()->isVisible());
  EXPECT_FALSE(viewer->toolBar()->isVisible());
  EXPECT_FALSE(viewer->previousButton()->isVisible());
  EXPECT_TRUE(viewer->exitFullScreenButton()->isVisible());
  // The first Escape only leaves full screen; the second closes the viewer.
  QTest::keyClick(viewer, Qt::Key_Escape);
  EXPECT_FALSE(logic->isFullScreen());
  EXPECT_TRUE(viewer->topBar()->isVisible());
  EXPECT_FALSE(viewer->exitFullScreenButton()->isVisible());
  QTest::keyClick(viewer, Qt::Key_Escape);
  EXPECT_TRUE(waitFor([] { return !viewerOpen(); }));
  EXPECT_EQ(Router::instance().currentRoute(), "/album");
}

TEST_F(MediaViewerTest, SwipesAndShiftWheelPageWithTheEndToasts) {
  writeFixtures();
  MediaViewer* viewer = openViewerAt(0);
  ASSERT_NE(viewer, nullptr);
  MediaViewerLogic* logic = viewer->logic();
  // Pages only on a horizontal drag that is long enough. The release is sent to the media page
  // itself.
  const auto swipe = [&](int dx, int dy) {
    QWidget* page = viewer->mediaPage();
    // Above the middle: a video page's play button sits in the middle.
    const QPoint from(page->width() / 2, page->height() / 4);
    QTest::mousePress(page, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseRelease(viewer->mediaPage(), Qt::LeftButton, Qt::NoModifier, from + QPoint(dx, dy));
    QCoreApplication::processEvents();  // paging waits for the event's delivery to end
  };
  // The wheel event is sent straight to the media page; Shift or a horizontal angle pages, and a
  // plain vertical wheel does not.
  const auto wheel = [&](QPoint angle, Qt::KeyboardModifiers modifiers) {
    QWidget* page = viewer->mediaPage();
    const QPointF at = page->rect().center();
    QWheelEvent event(at, page->mapToGlobal(at), QPoint(), angle, Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(page, &event);
    QCoreApplication::processEvents();
  };
  const struct {
    const char* name;
    std::function<void()> act;
    int index;
    const char* toast;  // the end toast expected, if any
  } steps[] = {
      {"drag right at the first item", [&] { swipe(200, 10); }, 0, "First file"},
      {"drag left", [&] { swipe(-200, 10); }, 1, nullptr},
      {"too short", [&] { swipe(-20, 0); }, 1, nullptr},
      {"mostly vertical", [&] { swipe(-100, 150); }, 1, nullptr},
      {"shift wheel down",
       [&] {
         wheel({0, -120}, Qt::ShiftModifier);
       },
       2, nullptr},
      {"shift wheel up",
       [&] {
         wheel({0, 120}, Qt::ShiftModifier);
       },
       1, nullptr},
      {"plain wheel (zooms, never pages)",
       [&] {
         wheel({0, -120}, Qt::NoModifier);
       },
       1, nullptr},
      {"horizontal wheel",
       [&] {
         wheel({-120, 0}, Qt::NoModifier);
       },
       2, nullptr},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    OverlayService::instance().resetForTests();
    step.act();
    EXPECT_EQ(logic->currentIndex(), step.index);
    if (step.toast) {
      EXPECT_EQ(textsOf(OverlayService::instance().currentNotify()), step.toast);
    }
  }
  // At the last item a swipe on shows the last-file toast.
  const int last = static_cast<int>(logic->mediaList().size()) - 1;
  // At most ten swipes to reach the end, then one more to get the last-file notice.
  for (int i = 0; i < 10 && logic->currentIndex() < last; ++i) swipe(-200, 0);
  OverlayService::instance().resetForTests();
  swipe(-200, 0);
  EXPECT_EQ(logic->currentIndex(), last);
  EXPECT_EQ(textsOf(OverlayService::instance().currentNotify()), "Last file");
}

TEST_F(MediaViewerTest, VideoPlaysStopsOnItsLastFrameAndRestartsFromTheBeginning) {
  const QString video = shortVideo();
  ASSERT_FALSE(video.isEmpty()) << "ffmpeg could not make the fixture video";
  // The video is copied now, so it is newer than the two-day-old photo and sits at index 0.
  ASSERT_TRUE(QFile::copy(video, m_album + "Video_20240101-120000.mp4"));
  writeFile(m_album + "Photo_20240101-100000.png", imageBytes({64, 48}, Qt::red, "PNG"),
            QDateTime::currentDateTime().addDays(-2));
  // The media backend's first open in a process can take longer than the
  // open time-out at the accelerated test speed.
  TimeSource::setSpeed(1);
  MediaViewer* viewer = openViewerAt(0);
  ASSERT_NE(viewer, nullptr);
  MediaViewerLogic* logic = viewer->logic();
  ASSERT_TRUE(logic->currentIsVideo());
  ASSERT_TRUE(waitFor([&] { return logic->isVideoInitialized() && viewer->videoControls(); }));
  VideoPlayerController* controller = logic->videoController();
  ASSERT_NE(controller, nullptr);
  // It plays at once, then stops at the end on its last frame.
  ASSERT_TRUE(waitFor([&] { return controller->isCompleted() && !controller->isPlaying(); }));
  EXPECT_GT(controller->duration_ms(), 0);
  EXPECT_EQ(controller->position_ms(), controller->duration_ms());
  EXPECT_FALSE(controller->frame().isNull());
  VideoPlayerControls* controls = viewer->videoControls();
  ASSERT_NE(controls, nullptr);
  EXPECT_TRUE(controls->bar()->isVisible());
  EXPECT_EQ(controls->durationLabel()->text(), formatPlaybackTime(controller->duration_ms()));
  EXPECT_EQ(controls->playPauseIcon(), "assets/svg/album/ic_play.svg");

  // Up and Down do nothing on a video.
  QTest::keyClick(viewer, Qt::Key_Up);
  QTest::keyClick(viewer, Qt::Key_Down);
  EXPECT_EQ(logic->scale(), 1.0);

  // Play from the end starts again at the beginning.
  QTest::keyClick(viewer, Qt::Key_Space);
  EXPECT_FALSE(controller->isCompleted());
  EXPECT_LT(controller->position_ms(), controller->duration_ms());
  ASSERT_TRUE(waitFor([&] { return controller->isCompleted(); }));

  // Moving on releases the video.
  QTest::keyClick(viewer, Qt::Key_Right);
  // Moving to another item drops the controller and its initialized state.
  EXPECT_EQ(logic->videoController(), nullptr);
  EXPECT_FALSE(logic->isVideoInitialized());
}

TEST_F(MediaViewerTest, DraggingTheSliderShowsTheTimeAtOnceAndSeeksAtTheEnd) {
  const QString video = shortVideo();
  ASSERT_FALSE(video.isEmpty());
  TimeSource::setSpeed(1);  // the media backend's open may outlast the accelerated time-out
  // The controller and controls are driven directly, without the viewer; seeks are recorded by the
  // callback.
  VideoPlayerController controller(video);
  ASSERT_TRUE(test::run(controller.initialize()));
  QList<qint64> seeks;
  VideoPlayerControls controls(
      &controller, [] {}, [&](qint64 at) { seeks << at; });
  controls.resize(800, 400);
  controls.show();
  QSlider* slider = controls.slider();
  // The track's length as the player reports it may still be on its way (a
  // busy machine): the drag is measured on a track of its own length.
  slider->setMaximum(1000);
  slider->setSliderDown(true);
  // While the slider is down the shown time follows at once (250 ms shows "00:00"), but nothing
  // seeks until release, which seeks once to the last value.
  slider->setValue(250);
  EXPECT_TRUE(controls.sliderLogic()->isDragging());
  EXPECT_EQ(controls.shownPosition_ms(), 250);
  EXPECT_EQ(controls.positionLabel()->text(), "00:00");
  slider->setValue(480);
  EXPECT_EQ(controls.shownPosition_ms(), 480);
  EXPECT_TRUE(seeks.isEmpty());
  slider->setSliderDown(false);
  EXPECT_FALSE(controls.sliderLogic()->isDragging());
  EXPECT_EQ(seeks, QList<qint64>({480}));
}

TEST_F(MediaViewerTest, AClickOnTheSeekTrackSeeksThere) {
  const QString video = shortVideo();
  ASSERT_FALSE(video.isEmpty());
  TimeSource::setSpeed(1);  // the media backend's open may outlast the accelerated time-out
  VideoPlayerController controller(video);
  ASSERT_TRUE(test::run(controller.initialize()));
  QList<qint64> seeks;
  VideoPlayerControls controls(
      &controller, [] {}, [&](qint64 at) { seeks << at; });
  controls.resize(800, 400);
  controls.show();
  QSlider* slider = controls.slider();
  slider->setMaximum(1000);
  slider->setValue(0);
  // Three quarters along the track, well away from the handle at the start.
  const QPoint at(slider->width() * 3 / 4, slider->height() / 2);
  QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, at);
  ASSERT_EQ(seeks.size(), 1);
  EXPECT_NEAR(seeks.first(), 750, 50);
}

TEST_F(MediaViewerTest, DeletingTheLastItemClosesTheViewerWithoutASuccessToast) {
  // The album holds a single photo, so a confirmed delete leaves it empty.
  writeFile(m_album + "Photo_20240101-100000.png", imageBytes({64, 48}, Qt::red, "PNG"),
            QDateTime::currentDateTime());
  MediaViewer* viewer = openViewerAt(0);
  ASSERT_NE(viewer, nullptr);
  const QString path = viewer->logic()->currentMedia().path();

  // Cancelled: the viewer stays on the same item.
  QTest::keyClick(viewer, Qt::Key_Delete);
  ToastConfirmWidget* dialog = confirmDialog();
  ASSERT_NE(dialog, nullptr);
  laterTap(dialog->cancelButton());
  ASSERT_TRUE(confirmClosed());
  EXPECT_TRUE(viewerOpen());
  EXPECT_TRUE(QFileInfo::exists(path));

  test::openTapThrottle();
  QTest::keyClick(viewer, Qt::Key_Delete);
  dialog = confirmDialog();
  ASSERT_NE(dialog, nullptr);
  laterTap(dialog->confirmButton());
  // Deleting the last item closes the viewer, and the album then shows the empty-folder text with
  // no notification.
  ASSERT_TRUE(waitFor([] { return !viewerOpen(); }));
  EXPECT_FALSE(QFileInfo::exists(path));
  EXPECT_TRUE(m_page->logic()->mediaFiles().isEmpty());
  EXPECT_EQ(m_page->messageLabel()->text(), orvex::tr(LanguageIntl::noMediaFilesInDirectory));
  EXPECT_EQ(OverlayService::instance().currentNotify(), nullptr);
}

}  // namespace
}  // namespace orvex

namespace orvex {
namespace {

// Draws the album (empty, with files, selection mode) and the viewer (photo
// zoomed and rotated, video playing with its bar, full screen) in the default
// window; checks that the bars fit. With ORVEX_SCREENSHOT_DIR set the
// pictures are written there.
TEST_F(MediaViewerTest, ScreensOfTheAlbumAndTheViewer) {
  const QString folder = qEnvironmentVariable("ORVEX_SCREENSHOT_DIR");
  // Waits 400 ms of real time, grabs the window, requires that it is not one flat colour and saves
  // it when a folder is given.
  const auto shoot = [&](const QString& name) {
    // Real time: fades, frames and the first tick of Qt's animation clock.
    QTest::qWait(400);
    const QPixmap picture = m_root->grab();
    EXPECT_FALSE(isFlat(picture.toImage())) << name.toStdString();
    if (!folder.isEmpty()) picture.save(QDir(folder).filePath(name + QStringLiteral(".png")));
  };
  // The widget's rectangle, mapped into the window, must lie fully inside it.
  const auto expectInside = [&](const QWidget* widget, const char* what) {
    ASSERT_NE(widget, nullptr) << what;
    const QRect inWindow(widget->mapTo(m_root.get(), QPoint(0, 0)), widget->size());
    EXPECT_TRUE(m_root->rect().contains(inWindow)) << what;
  };
  TimeSource::setSpeed(1);

  AlbumPage* empty = openAlbum();
  ASSERT_NE(empty, nullptr);
  shoot(QStringLiteral("album_empty"));
  popScreen();

  const QString video = shortVideo();
  ASSERT_FALSE(video.isEmpty());
  writeFixtures();
  ASSERT_TRUE(QFile::copy(video, m_album + "Video_20240101-120000.mp4"));
  QImage gradient(640, 480, QImage::Format_RGB32);
  // A gradient, so the zoomed photo cannot look like a flat screen.
  for (int y = 0; y < gradient.height(); ++y) {
    for (int x = 0; x < gradient.width(); ++x) {
      gradient.setPixel(x, y, qRgb(x * 255 / 640, y * 255 / 480, 160));
    }
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(gradient.save(&buffer, "PNG"));
  // Newest of all, the video copied just now next.
  writeFile(m_album + "Photo_20240101-130000.png", png, QDateTime::currentDateTime().addSecs(60));

  MediaViewer* viewer = openViewerAt(0);
  ASSERT_NE(viewer, nullptr);
  ASSERT_TRUE(waitFor([&] { return viewer->imageView() && viewer->imageView()->isLoaded(); }));
  MediaViewerLogic* logic = viewer->logic();
  logic->zoomIn();
  logic->zoomIn();
  logic->rotateImage();
  expectInside(viewer->topBar(), "viewer top bar");
  expectInside(viewer->toolBar(), "viewer tool bar");
  shoot(QStringLiteral("viewer_photo_zoomed_rotated"));
  logic->toggleFullScreen();
  expectInside(viewer->exitFullScreenButton(), "exit full screen");
  shoot(QStringLiteral("viewer_full_screen"));
  logic->toggleFullScreen();
  logic->next();
  ASSERT_TRUE(logic->currentIsVideo());
  ASSERT_TRUE(waitFor([&] { return logic->isVideoInitialized() && viewer->videoControls(); }));
  expectInside(viewer->videoControls(), "video controls");
  shoot(QStringLiteral("viewer_video"));
  logic->closeViewer();
  ASSERT_TRUE(waitFor([&] { return !viewerOpen(); }));

  // The grid once the video frames and photo thumbnails are in.
  AlbumGridView* grid = m_page->grid();
  // The result is ignored: after at most 3 s the shot is taken with whatever thumbnails have
  // arrived.
  waitFor([&] { return grid->loader().runningJobs() == 0; }, 3000);
  expectInside(m_page->countsLabel(), "counts");
  shoot(QStringLiteral("album_files"));
  pressCell(grid, 0, true);
  pressCell(grid, 2, false);
  ASSERT_TRUE(m_page->logic()->isSelectMode());
  expectInside(m_page->selectionActions(), "selection actions");
  shoot(QStringLiteral("album_selection"));
}

}  // namespace
}  // namespace orvex
