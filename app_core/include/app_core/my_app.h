// MyApp: the root of everything drawn in the window.
//
// Made once by startApp() after the window is shown, from appConfig(): it
// makes the window the screen-scaling root (AppScreenInfo, design size), applies
// the theme, starts the translations (TranslationsService with the intl
// configuration's languages and locale), installs the navigator (route table,
// observers: the overlay service's, then CustomRouteObservers) and the overlay
// service (the dialog configuration's toast and loading builders and
// notification style) and opens the initial route.
// Thread: GUI thread.
#pragma once

#include <QWidget>

namespace orvex {

class MyApp final : public QWidget {
  Q_OBJECT

 public:
  explicit MyApp(QWidget* parent = nullptr);
  ~MyApp() override;

  // The root while it exists.
  [[nodiscard]] static MyApp* instance();
  // The widget the screens of the routes cover.
  [[nodiscard]] QWidget* routeHost() const { return m_routeHost; }

  // Opens the initial route (startApp calls it once the root is in the window).
  void start();

 private:
  QWidget* m_routeHost = nullptr;
};

}  // namespace orvex
