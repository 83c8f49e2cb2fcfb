/*
 * Builds the album screen's widgets and keeps them in step with AlbumLogic. The logic goes into
 * the controller registry; the page redraws counts, grid, selection header and content from its
 * signals, and forwards grid taps, keys and context-menu picks back to it. Asynchronous actions
 * are started with spawn and not awaited. applyMetrics sizes everything from the screen metrics,
 * and a language change re-reads every text. The content stack holds the spinner at index 0, the
 * message at 1 and the grid at 2; contentIndex reports which one is shown.
 */
#include "ui/album/album_page.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <functional>

#include "app_core/app_bar.h"
#include "app_core/app_gesture.h"
#include "app_core/app_screen_info.h"
#include "app_core/asset_icon.h"
#include "app_core/controllers.h"
#include "app_core/router.h"
#include "app_core/translations_service.h"
#include "base/guarded.h"
#include "intl/language_intl.h"
#include "ui/album/album_grid_view.h"
#include "ui/album/album_logic.h"
#include "ui/album/album_video_frames.h"
#include "ui/album/progress_spinner.h"

namespace orvex {
namespace {

// Layout sizes in the units that di scales in applyMetrics.
constexpr double kSideMargin = 48;
constexpr double kContentLeft = 48;
constexpr double kContentTop = 30;
constexpr double kContentRight = 28;
constexpr double kContentBottom = 30;
constexpr double kActionIcon = 23;
constexpr double kActionPadding = 8;
constexpr double kCancelIcon = 17;
const QColor kCountColour(0xFF4B4B4B);
const QColor kGreyText(0xFF888888);

// Gives a label a text colour over a transparent background, so the page's black shows through.
QString colourStyle(const QColor& colour) {
  return QStringLiteral("color: %1; background: transparent;").arg(colour.name(QColor::HexArgb));
}

}  // namespace

AlbumPage::AlbumPage(std::unique_ptr<AlbumLogic> logic, QWidget* parent) : QWidget(parent) {
  // Without a logic passed in, the page makes one with the default services.
  if (!logic) logic = std::make_unique<AlbumLogic>();
  m_logic = Controllers::put(std::move(logic));
  setFocusPolicy(Qt::StrongFocus);
  build();
  // Counts, then grid, then stack: the grid holds the new files before it becomes the shown page.
  connect(m_logic, &AlbumLogic::mediaFilesChanged, this, [this] {
    updateCounts();
    m_grid->setFiles(m_logic->mediaFiles());
    updateContent();
  });
  connect(m_logic, &AlbumLogic::isLoadingChanged, this, &AlbumPage::updateContent);
  connect(m_logic, &AlbumLogic::errorMessageChanged, this, &AlbumPage::updateContent);
  connect(m_logic, &AlbumLogic::selectionChanged, this, &AlbumPage::updateSelection);
  // With m_logic as context, Qt disconnects these when the logic is destroyed.
  connect(m_grid, &AlbumGridView::tapped, m_logic,
          [this](const AlbumModel& model) { m_logic->onMediaItemTap(model); });
  connect(m_grid, &AlbumGridView::longPressed, m_logic,
          [this](const AlbumModel& model) { m_logic->onMediaItemLongPress(model); });
  connect(m_grid, &AlbumGridView::controlTapped, m_logic,
          [this](const AlbumModel& model) { m_logic->onMediaItemControlTap(model); });
  connect(m_grid, &AlbumGridView::shiftTapped, m_logic,
          [this](const AlbumModel& model) { m_logic->onMediaItemShiftTap(model); });
  connect(m_grid, &AlbumGridView::contextMenuRequested, this, &AlbumPage::showContextMenu);
  connect(&AppScreenInfo::instance(), &AppScreenInfo::metricsChanged, this,
          &AlbumPage::applyMetrics);
  // A language change re-reads every text here, as the settings screen does.
  connect(&TranslationsService::instance(), &TranslationsService::languageChanged, this, [this] {
    m_appName->setText(orvex::tr(LanguageIntl::appName));
    m_title->setText(orvex::tr(LanguageIntl::photoLib));
    nameControls();
    updateCounts();
    updateSelection();
    updateContent();
  });
  // Draws the logic's present state once, since signals sent before these connections were missed.
  m_grid->setFiles(m_logic->mediaFiles());
  updateCounts();
  updateSelection();
  updateContent();
  applyMetrics();
}

AlbumPage::~AlbumPage() = default;

void AlbumPage::build() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // Top bar: back, logo, product name.
  auto* left = new QWidget;
  auto* leftRow = new QHBoxLayout(left);
  leftRow->setContentsMargins(0, 0, 0, 0);
  m_backIcon = new AssetIcon(QStringLiteral("assets/svg/common/ic_back.svg"));
  m_back = new AppGesture(m_backIcon, [] { Router::instance().pop(); });
  auto* back = m_back;
  m_logo = new AssetIcon(QStringLiteral("assets/png/common/ic_kestrel_logo.png"));
  m_appName = new QLabel(orvex::tr(LanguageIntl::appName));
  m_appName->setStyleSheet(colourStyle(Qt::white));
  leftRow->addWidget(back);
  leftRow->addWidget(m_logo);
  leftRow->addWidget(m_appName);
  AppBarOptions bar;
  bar.left = left;
  m_topBar = APPBar::bar(bar);
  layout->addWidget(m_topBar);

  // Title row: title, counts, and the selection actions.
  m_titleRow = new QWidget;
  auto* titleRow = new QHBoxLayout(m_titleRow);
  m_title = new QLabel(orvex::tr(LanguageIntl::photoLib));
  m_title->setStyleSheet(colourStyle(Qt::white));
  m_counts = new QLabel;
  m_counts->setStyleSheet(colourStyle(kCountColour));
  titleRow->addWidget(m_title, 0, Qt::AlignBottom);
  titleRow->addWidget(m_counts, 0, Qt::AlignBottom);
  titleRow->addStretch(1);

  m_actions = new QWidget;
  auto* actions = new QHBoxLayout(m_actions);
  actions->setContentsMargins(0, 0, 0, 0);
  actions->setSpacing(0);
  auto* cancelContent = new QWidget;
  auto* cancelRow = new QHBoxLayout(cancelContent);
  cancelRow->setContentsMargins(0, 0, 0, 0);
  m_cancelIcon = new AssetIcon(QStringLiteral("assets/png/common/ic_cancel_sel.png"));
  m_selectedText = new QLabel;
  m_selectedText->setStyleSheet(colourStyle(Qt::white));
  cancelRow->addWidget(m_cancelIcon);
  cancelRow->addWidget(m_selectedText);
  m_cancel = new AppGesture(cancelContent, [this] { m_logic->onCancelSelection(); });
  m_delete = new AppGesture(new AssetIcon(QStringLiteral("assets/svg/common/ic_delete.svg")),
                            [this] { spawn(m_logic->onDeleteTap()); });
  m_share = new AppGesture(new AssetIcon(QStringLiteral("assets/svg/common/ic_share.svg")),
                           [this] { spawn(m_logic->onShareTap()); });
  m_folder = new AppGesture(new AssetIcon(QStringLiteral("assets/svg/common/ic_file_path.svg")),
                            [this] { spawn(m_logic->onFolderTap2Select()); });
  actions->addWidget(m_cancel);
  actions->addWidget(m_delete);
  actions->addWidget(m_share);
  actions->addWidget(m_folder);
  titleRow->addWidget(m_actions, 0, Qt::AlignBottom);
  m_openFolder =
      new AppGesture(new AssetIcon(QStringLiteral("assets/svg/common/ic_folder_open.svg")),
                     [this] { spawn(m_logic->openAlbumFolder()); });
  m_openFolder->setObjectName(QStringLiteral("album_open_folder"));
  titleRow->addWidget(m_openFolder, 0, Qt::AlignBottom);
  nameControls();
  layout->addWidget(m_titleRow);

  // Content.
  m_content = new QWidget;
  auto* contentLayout = new QVBoxLayout(m_content);
  m_stack = new QStackedWidget;
  auto* spinnerBox = new QWidget;
  auto* spinnerLayout = new QVBoxLayout(spinnerBox);
  m_spinner = new ProgressSpinner(Qt::white);
  spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
  m_message = new QLabel;
  m_message->setAlignment(Qt::AlignCenter);
  m_message->setWordWrap(true);
  m_message->setStyleSheet(colourStyle(kGreyText));
  m_grid = new AlbumGridView;
  m_grid->setFocusPolicy(Qt::NoFocus);
  // Gives the grid's loader a source of video frames for the thumbnails of video files.
  m_grid->loader().setVideoFrameLoader(videoThumbnailFrames());
  // The order of these three sets the indexes 0, 1 and 2 that updateContent switches between.
  m_stack->addWidget(spinnerBox);
  m_stack->addWidget(m_message);
  m_stack->addWidget(m_grid);
  contentLayout->addWidget(m_stack);
  layout->addWidget(m_content, 1);
  // Escape belongs to the screen: no button keeps the focus.
  for (AppGesture* button : findChildren<AppGesture*>()) button->setFocusPolicy(Qt::NoFocus);
}

void AlbumPage::applyMetrics() {
  m_back->fitChild(QSize(di(13), di(19)));
  const int logoWidth = di(29);
  // Height follows the logo's aspect ratio: at a width of 29 and a ratio of 1.45 it is 20.
  m_logo->setFixedSize(logoWidth, static_cast<int>(logoWidth / m_logo->aspectRatio()));
  m_appName->setFont(textStyle(20));
  m_titleRow->layout()->setContentsMargins(di(kSideMargin), 0, di(kSideMargin), 0);
  m_title->setFont(textStyle(40));
  m_counts->setFont(textStyle(20));
  m_selectedText->setFont(textStyle(18));
  m_cancelIcon->setFixedSize(di(kCancelIcon), di(kCancelIcon));
  const int icon = di(kActionIcon);
  const int padding = di(kActionPadding);
  for (AppGesture* action : {m_delete, m_share, m_folder, m_openFolder}) {
    action->fitChild(QSize(icon, icon), padding);
  }
  // The cancel gesture holds an icon and text instead of one fitted icon, so it gets the minimum
  // hit height directly.
  m_cancel->setMinimumHeight(AppGesture::kMinimumHit_px);
  m_content->layout()->setContentsMargins(di(kContentLeft), di(kContentTop), di(kContentRight),
                                          di(kContentBottom));
  m_message->setFont(textStyle(20));
  m_spinner->setDiameter(di(48));
}

void AlbumPage::updateCounts() {
  m_counts->setText(QString::number(m_logic->photoCount()) + orvex::tr(LanguageIntl::countPhotos) +
                    QStringLiteral(", ") + QString::number(m_logic->videoCount()) +
                    orvex::tr(LanguageIntl::countVideos));
}

void AlbumPage::updateContent() {
  // Loading outranks an error, an error outranks files, and files outrank the empty text: a failed
  // load shows its error in the message page.
  if (m_logic->isLoading()) {
    m_stack->setCurrentIndex(0);
  } else if (!m_logic->errorMessage().isEmpty()) {
    m_message->setText(m_logic->errorMessage());
    m_stack->setCurrentIndex(1);
  } else if (!m_logic->mediaFiles().isEmpty()) {
    m_stack->setCurrentIndex(2);
  } else {
    // An empty list without an error, as after a deletion that removed every file, shows the
    // empty-folder text.
    m_message->setText(orvex::tr(LanguageIntl::noMediaFilesInDirectory));
    m_stack->setCurrentIndex(1);
  }
}

int AlbumPage::contentIndex() const {
  return m_stack->currentIndex();
}

void AlbumPage::updateSelection() {
  // The action icons show only in select mode.
  m_actions->setVisible(m_logic->isSelectMode());
  m_selectedText->setText(orvex::tr(LanguageIntl::selected) +
                          QString::number(m_logic->selectedCount()));
  m_grid->setSelection(m_logic->isSelectMode(), m_logic->selectedFiles());
}

void AlbumPage::keyPressEvent(QKeyEvent* event) {
  if (!m_logic) {
    QWidget::keyPressEvent(event);
    return;
  }
  // Escape is taken here only in select mode, where it clears the selection.
  if (event->key() == Qt::Key_Escape && m_logic->isSelectMode()) {
    m_logic->onCancelSelection();
    return;
  }
  // Matches the platform's select-all keys (Ctrl+A on most).
  if (event->matches(QKeySequence::SelectAll)) {
    m_logic->selectAll();
    return;
  }
  // Only a bare Delete in select mode deletes; Delete with a modifier, or outside select mode,
  // passes on to the base class.
  if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier &&
      m_logic->isSelectMode()) {
    // As the delete icon: the same confirmation.
    spawn(m_logic->onDeleteTap());
    return;
  }
  // Escape outside selection mode goes on to the window: back one screen.
  QWidget::keyPressEvent(event);
}

void AlbumPage::showContextMenu(const AlbumModel& model, QPoint globalPos) {
  if (!m_logic) return;
  // An earlier menu still held in m_menu is deleted first, so at most one context menu is open.
  delete m_menu.data();
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setObjectName(QStringLiteral("album_context_menu"));
  // A panel of its own over the black screen, as the other popups are.
  menu->setFont(textStyle(18));
  menu->setStyleSheet(QStringLiteral(
      "QMenu { background: #2C2C2C; color: white; border: 1px solid #4B4B4B; padding: 4px 0; }"
      "QMenu::item { padding: 6px 28px 6px 16px; background: transparent; }"
      "QMenu::item:selected { background: #3A3A3A; color: white; }"
      "QMenu::separator { height: 1px; background: #4B4B4B; margin: 4px 8px; }"));
  // Actions run only while the logic lives: a pick after the screen was disposed does nothing.
  const QPointer<AlbumLogic> logic = m_logic;
  const auto add = [&](LanguageIntl text, std::function<void()> act) {
    QAction* action = menu->addAction(orvex::tr(text));
    connect(action, &QAction::triggered, this, [logic, act = std::move(act)] {
      if (logic) act();
    });
  };
  // Each action hands the model to the logic, which acts on the whole selection when the model is
  // part of it.
  add(LanguageIntl::open, [logic, model] { logic->openItem(model); });
  add(LanguageIntl::showInFolder, [logic, model] { spawn(logic->showItemInFolder(model)); });
  add(LanguageIntl::copyToFolderMenu, [logic, model] { spawn(logic->copyItems(model)); });
  menu->addSeparator();
  add(LanguageIntl::deleteFiles, [logic, model] { spawn(logic->deleteItems(model)); });
  m_menu = menu;
  // popup returns at once; the menu deletes itself when closed.
  menu->popup(globalPos);
}

void AlbumPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The page takes focus when shown, so Escape, Delete and select-all reach keyPressEvent while
  // the buttons and the grid refuse focus.
  setFocus(Qt::OtherFocusReason);
}

void AlbumPage::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
}

void AlbumPage::nameControls() {
  m_back->setAccessibleName(orvex::tr(LanguageIntl::back));
  m_cancel->setAccessibleName(orvex::tr(LanguageIntl::cancel));
  // Its icon and count do not say what it does: the tooltip does.
  m_cancel->setToolTip(orvex::tr(LanguageIntl::cancel));
  m_delete->setAccessibleName(orvex::tr(LanguageIntl::deleteFiles));
  // This button reveals the selection in the file manager, so it is named show in folder.
  m_share->setAccessibleName(orvex::tr(LanguageIntl::showInFolder));
  m_folder->setAccessibleName(orvex::tr(LanguageIntl::copyToFolder));
  m_openFolder->setAccessibleName(orvex::tr(LanguageIntl::openAlbumFolder));
}

}  // namespace orvex
