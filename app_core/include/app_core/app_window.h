// The desktop window service: the application's one top-level window.
//
// AppRunner::beforeRun() creates it, sizes and centres it and shows it; MyApp
// is put inside it. Close requests can be held back (setPreventClose): the
// window then stays open and emits closeRequested, and whoever holds them back
// (the devices manager, after releasing the camera) calls destroyWindow().
// The mouse back button and the Back key are the app's back action
// (Router::back()). Escape that no widget took closes the topmost overlay
// (OverlayService::handleEscape()), else goes back one route (never past the
// first). Ctrl+Q asks to close, exactly as the window's close button does.
// Thread: GUI thread.
#pragma once

#include <QWidget>

namespace orvex {

class AppWindow final : public QWidget {
  Q_OBJECT

 public:
  explicit AppWindow(QWidget* parent = nullptr);
  ~AppWindow() override;

  // The window, once AppRunner::beforeRun() made it; nullptr before.
  [[nodiscard]] static AppWindow* instance();

  void setPreventClose(bool prevent) { m_preventClose = prevent; }
  [[nodiscard]] bool isPreventClose() const { return m_preventClose; }
  // Closes the window even while close requests are held back.
  void destroyWindow();

 signals:
  // A close request arrived while close requests are held back.
  void closeRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  bool m_preventClose = false;
  bool m_destroying = false;
};

}  // namespace orvex
