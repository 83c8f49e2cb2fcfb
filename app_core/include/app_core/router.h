// The navigator: a stack of named routes, each showing one screen.
//
// Routes are opened by name from the route table (AppConfig::pages(), given
// to setPages()): push() opens a route on top, replace() swaps the top route,
// offAll() makes a route the only one, pop() closes the top route with an
// optional result that result() hands to whoever awaits it. pushWidget() opens
// an unnamed route over the current one (a full-window dialog such as the
// media viewer; it closes with pop()).
//
// Order of one change: the stack changes, the navigator observers are told
// (synchronously, in the order given to setObservers()), then the new screen
// is built: its factory runs with currentRoute() already naming it, and the
// controllers it registers (Controllers::put) belong to the new route. A
// removed route's screen is hidden at once; its controllers are closed and
// deleted, and then its screen, on the next turn of the event loop, after
// the route observers' records of the change (so a controller still hears of
// its own route's removal).
//
// Each screen fills the host widget; only the top route's screen is visible
// (and those below an unnamed, non-opaque route on top). A route's screen is
// "ready" once it has painted its first frame: routeReady() is emitted and the
// onReady hook of its controllers runs.
//
// back(): the system back action (mouse back button, Back key). It asks the
// back interceptor first (the overlay service blocks it while a dialog shows)
// and never closes the last route.
//
// Thread: GUI thread.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app_core/app_config.h"

class QWidget;

namespace orvex {

using RouteId = quint64;

// One route as observers and controllers see it. Copies stay valid after the
// route is gone.
struct RouteInfo {
  RouteId id = 0;        // unique for the run; 0 for none
  QString name{};        // "/home"; empty for an unnamed route
  QVariant arguments{};  // the navigation argument, if any
  [[nodiscard]] bool isValid() const { return id != 0; }
  friend bool operator==(const RouteInfo& a, const RouteInfo& b) { return a.id == b.id; }
};

// Told synchronously about every change of the stack.
class NavigatorObserver {
 public:
  virtual ~NavigatorObserver() = default;
  // `route` was opened on top of `previousRoute`.
  virtual void didPush(const RouteInfo& route, const std::optional<RouteInfo>& previousRoute);
  // `route` was closed; `previousRoute` is on top again.
  virtual void didPop(const RouteInfo& route, const std::optional<RouteInfo>& previousRoute);
  // `newRoute` took the place of `oldRoute`.
  virtual void didReplace(const RouteInfo& newRoute, const std::optional<RouteInfo>& oldRoute);
  // `route` was removed from below the top; `previousRoute` is the route that
  // was below it, if any.
  virtual void didRemove(const RouteInfo& route, const std::optional<RouteInfo>& previousRoute);
};

struct RouteOptions {
  QString name{};  // may stay empty
  QVariant arguments{};
  bool opaque = false;  // false: the screens below stay visible behind it
};

class Router final : public QObject {
  Q_OBJECT

 public:
  using WidgetFactory = std::function<QWidget*(const RouteInfo& route)>;

  // The application's navigator.
  static Router& instance();

  void setPages(const QList<PageEntry>& pages);
  [[nodiscard]] bool hasPage(const QString& name) const;
  // Screens are children of `host` and cover it. Without a host they are
  // built but never shown (tests of the route logic).
  void setHost(QWidget* host);
  void setObservers(const QList<NavigatorObserver*>& observers);
  void addObserver(NavigatorObserver* observer);
  void removeObserver(NavigatorObserver* observer);
  // Asked by back() first; returns true when it consumed the back action.
  void setBackInterceptor(std::function<bool()> interceptor);

  // Each returns the new route's id, or 0 (and a trace) for an unknown name.
  RouteId push(const QString& name, const QVariant& arguments = {});
  RouteId pushWidget(WidgetFactory factory, const RouteOptions& options = {});
  RouteId replace(const QString& name, const QVariant& arguments = {});
  RouteId offAll(const QString& name, const QVariant& arguments = {});
  // Closes the top route with `result`; false (nothing happens) on the last route.
  bool pop(const QVariant& result = {});
  // Closes routes from the top until `name` is on top; false when it is not on the stack.
  bool popUntil(const QString& name);
  // The system back action; true when something reacted.
  bool back();

  // Completes with the result the route was popped with; an invalid QVariant
  // when it was removed otherwise or is already gone.
  QCoro::Task<QVariant> result(RouteId id);

  [[nodiscard]] QList<RouteInfo> stack() const;
  [[nodiscard]] std::optional<RouteInfo> current() const;
  // The top route's name ("" when the stack is empty).
  [[nodiscard]] QString currentRoute() const;
  // The top route's arguments.
  [[nodiscard]] QVariant arguments() const;
  [[nodiscard]] QWidget* page(RouteId id) const;
  // The route whose screen is being built right now (0 outside a factory).
  [[nodiscard]] RouteId buildingRoute() const { return m_building; }
  [[nodiscard]] bool isRouteReady(RouteId id) const { return m_ready.contains(id); }

  // Tests: removes every route (controllers closed, no observer told) and
  // forgets the pages, host and observers.
  void reset();

 signals:
  void stackChanged();
  void routeReady(const orvex::RouteInfo& route);
  // Internal: a route's result.
  void routeFinished(RouteId id, const QVariant& result);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Router() = default;
  Q_DISABLE_COPY_MOVE(Router)

  struct Entry {
    RouteInfo info;
    QPointer<QWidget> page;
    bool opaque = true;
  };

  RouteInfo makeInfo(const QString& name, const QVariant& arguments);
  std::optional<RouteInfo> top() const;
  void build(RouteId id, const WidgetFactory& factory);
  void dispose(const Entry& entry, const QVariant& result, bool deferred = true);
  void markReady(RouteId id);
  void updateVisibility();
  void layoutPages();
  WidgetFactory factoryFor(const QString& name) const;

  QList<PageEntry> m_pages;
  QPointer<QWidget> m_host;
  QList<NavigatorObserver*> m_observers;
  std::function<bool()> m_backInterceptor;
  QList<Entry> m_stack;
  QSet<RouteId> m_ready;
  QHash<QObject*, RouteId> m_awaitingPaint;
  RouteId m_nextId = 1;
  RouteId m_building = 0;
};

}  // namespace orvex

Q_DECLARE_METATYPE(orvex::RouteInfo)
