/*
 * Root content widget whose constructor wires the application config into the shared services:
 * screen scaling, theme, translations, overlay builders, and the router with its pages, observers
 * and host widget. start() pushes the initial route, and the destructor resets the router if its
 * stack is not empty.
 */
#include "app_core/my_app.h"

#include <QApplication>
#include <QPointer>
#include <QVBoxLayout>

#include "app_core/app_config.h"
#include "app_core/app_screen_info.h"
#include "app_core/overlay_service.h"
#include "app_core/route_observers.h"
#include "app_core/router.h"
#include "app_core/translations_service.h"

namespace orvex {
namespace {

QPointer<MyApp> g_app;

}  // namespace

MyApp::MyApp(QWidget* parent) : QWidget(parent) {
  g_app = this;
  const CoreConfig& config = appConfig();

  // The screen-scaling root: the window's metrics against the design canvas.
  AppScreenInfo& screen = AppScreenInfo::instance();
  screen.setDesignSize(config.app->designSize());
  // Scaling attaches only when there is a parent; without one the design size is set but no window
  // is measured.
  if (QWidget* window = parent ? parent->window() : nullptr) screen.attach(window);

  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    config.app->applyTheme(*app);
  }

  auto intl = config.intl;
  TranslationsService::instance().start(intl->supportLanguages(),
                                        [intl] { return intl->locale(); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_routeHost = new QWidget(this);
  m_routeHost->setObjectName(QStringLiteral("RouteHost"));
  layout->addWidget(m_routeHost);

  OverlayService& overlay = OverlayService::instance();
  overlay.attach(this);
  auto dialog = config.dialog;
  // The toast and loading builders call the configured dialog provider each time, capturing it by
  // value.
  overlay.setBuilders([dialog](const QString& message) { return dialog->toastWidget(message); },
                      [dialog](const QString& message) { return dialog->loadingWidget(message); },
                      dialog->notifyStyle());

  Router& router = Router::instance();
  router.setPages(config.app->pages());
  router.setObservers({&overlay, &CustomRouteObservers::observer()});
  // Back first asks the overlay service, which reports true while loading or while any dialog is
  // open.
  router.setBackInterceptor([] { return OverlayService::instance().handleBack(); });
  router.setHost(m_routeHost);
}

MyApp::~MyApp() {
  Router& router = Router::instance();
  if (router.stack().isEmpty()) return;
  router.reset();
}

MyApp* MyApp::instance() {
  return g_app;
}

void MyApp::start() {
  Router::instance().push(appConfig().app->initialRoute());
}

}  // namespace orvex
