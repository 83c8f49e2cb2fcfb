// AlbumPage: the album screen (route "/album").
//
// Made by the route table; it registers its AlbumLogic with the controller
// registry as it is made, so the logic belongs to the album's route and is
// disposed with it. The screen draws what the logic holds: the counts, the
// selection actions (selection mode only) and, in the content area, first
// match wins: the spinner while loading, the error text, the grid, or the
// "no media files" text once deletions emptied the list. The header's
// open-folder button shows the album folder in the file manager. It takes the
// keyboard focus when shown: Escape in selection mode ends it (outside it,
// the window's Escape goes back one screen), Ctrl+A selects every file and
// Delete deletes the selection after the confirmation. A right click on a
// file opens its context menu (Open, Show in folder, Copy to folder…, Delete).
// Thread: GUI thread.
#pragma once

#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "ui/album/album_logic.h"

class QLabel;
class QStackedWidget;

namespace orvex {

class AlbumGridView;
class AppGesture;
class AssetIcon;
class ProgressSpinner;

class AlbumPage final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(AlbumPage)

 public:
  // `logic` null: a new AlbumLogic with the real services.
  explicit AlbumPage(std::unique_ptr<AlbumLogic> logic = nullptr, QWidget* parent = nullptr);
  ~AlbumPage() override;

  [[nodiscard]] AlbumLogic* logic() const { return m_logic; }
  // Tests and screenshots.
  [[nodiscard]] AlbumGridView* grid() const { return m_grid; }
  [[nodiscard]] QLabel* countsLabel() const { return m_counts; }
  [[nodiscard]] QLabel* messageLabel() const { return m_message; }
  [[nodiscard]] QLabel* selectedLabel() const { return m_selectedText; }
  [[nodiscard]] QWidget* selectionActions() const { return m_actions; }
  [[nodiscard]] AppGesture* cancelButton() const { return m_cancel; }
  [[nodiscard]] AppGesture* deleteButton() const { return m_delete; }
  [[nodiscard]] AppGesture* shareButton() const { return m_share; }
  [[nodiscard]] AppGesture* folderButton() const { return m_folder; }
  [[nodiscard]] AppGesture* openFolderButton() const { return m_openFolder; }
  // The open context menu, or nullptr.
  [[nodiscard]] QMenu* contextMenu() const { return m_menu; }
  // The content shown now: 0 spinner, 1 text, 2 grid.
  [[nodiscard]] int contentIndex() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void build();
  void applyMetrics();
  void updateCounts();
  void updateContent();
  void updateSelection();
  // Names the icon-only controls for assistive technology.
  void nameControls();
  void showContextMenu(const AlbumModel& model, QPoint globalPos);

  QPointer<AlbumLogic> m_logic;
  QWidget* m_topBar = nullptr;
  AssetIcon* m_backIcon = nullptr;
  AssetIcon* m_logo = nullptr;
  QLabel* m_appName = nullptr;
  QWidget* m_titleRow = nullptr;
  QLabel* m_title = nullptr;
  QLabel* m_counts = nullptr;
  QWidget* m_actions = nullptr;
  AppGesture* m_back = nullptr;
  AppGesture* m_cancel = nullptr;
  AssetIcon* m_cancelIcon = nullptr;
  QLabel* m_selectedText = nullptr;
  AppGesture* m_delete = nullptr;
  AppGesture* m_share = nullptr;
  AppGesture* m_folder = nullptr;
  AppGesture* m_openFolder = nullptr;
  QPointer<QMenu> m_menu;
  QWidget* m_content = nullptr;
  QStackedWidget* m_stack = nullptr;
  ProgressSpinner* m_spinner = nullptr;
  QLabel* m_message = nullptr;
  AlbumGridView* m_grid = nullptr;
};

}  // namespace orvex
