// Route observation for controllers.
//
// CustomRouteObservers::observer() is given to the navigator (MyApp) and
// republishes every change of the route stack as a RouterStreamData record on
// a broadcast stream. A listener sees only the records added after it
// subscribed; records reach it on the event loop after the navigator's call
// returned, in the order of the calls.
//
// RouterObserverRoutaMixin is a controller base that subscribes the controller
// to that stream from its onInit to its onClose and dispatches the records
// that concern its own route (see the hooks below).
// Thread: GUI thread.
#pragma once

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

#include "app_core/controllers.h"
#include "app_core/router.h"

namespace orvex {

enum class RouteChangeType { push, pop, replace };

// "push", "pop", "replace".
[[nodiscard]] QString routeChangeTypeName(RouteChangeType type);

struct RouterStreamData {
  RouteInfo route;  // pushed, popped or put in place
  RouteChangeType type = RouteChangeType::push;
  std::optional<RouteInfo> previousRoute;  // below it, or the route it replaced
  // "/album---push---/home" (an absent previous route is written "null").
  [[nodiscard]] QString toString() const;
};

// Ends a subscription when cancelled or destroyed.
class RouteSubscription final {
 public:
  RouteSubscription() = default;
  explicit RouteSubscription(quint64 id) : m_id(id) {}
  RouteSubscription(RouteSubscription&& other) noexcept : m_id(std::exchange(other.m_id, 0)) {}
  RouteSubscription& operator=(RouteSubscription&& other) noexcept;
  ~RouteSubscription() { cancel(); }
  RouteSubscription(const RouteSubscription&) = delete;
  RouteSubscription& operator=(const RouteSubscription&) = delete;

  void cancel();
  [[nodiscard]] bool isActive() const { return m_id != 0; }

 private:
  quint64 m_id = 0;
};

class CustomRouteObservers final : public QObject, public NavigatorObserver {
  Q_OBJECT

 public:
  using Listener = std::function<void(const RouterStreamData&)>;

  // The one observer of the run.
  static CustomRouteObservers& observer();

  // Subscribes `listener` until the subscription ends or `context` is destroyed.
  [[nodiscard]] RouteSubscription listen(QObject* context, Listener listener);
  // Adds a record to the stream.
  void add(const RouterStreamData& data);
  [[nodiscard]] int listenerCount() const { return static_cast<int>(m_listeners.size()); }

  void didPush(const RouteInfo& route, const std::optional<RouteInfo>& previousRoute) override;
  void didPop(const RouteInfo& route, const std::optional<RouteInfo>& previousRoute) override;
  void didReplace(const RouteInfo& newRoute, const std::optional<RouteInfo>& oldRoute) override;
  void didRemove(const RouteInfo& route, const std::optional<RouteInfo>& previousRoute) override;

 private:
  friend class RouteSubscription;
  CustomRouteObservers() = default;
  Q_DISABLE_COPY_MOVE(CustomRouteObservers)
  void cancel(quint64 id);

  struct Subscriber {
    QPointer<QObject> context;
    Listener listener;
  };
  QMap<quint64, Subscriber> m_listeners;  // in subscription order
  quint64 m_nextId = 1;
};

class RouterObserverRoutaMixin : public Controller {
  Q_OBJECT

 public:
  using Controller::Controller;

  // The route that was current when the controller was initialised: the
  // route of its own screen.
  [[nodiscard]] QString currentRoute() const { return m_currentRoute; }

 protected:
  // Records currentRoute and subscribes; a subclass calls this first in its onInit.
  void onInit() override;
  // Ends both subscriptions; a subclass calls this last in its onClose.
  void onClose() override;

  // Every record of the stream.
  virtual void listenRouteChange(const RouterStreamData& data);
  // The records that concern currentRoute (the first matching rule applies):
  virtual void didPushOwnRoute(const RouterStreamData&) {}  // our route was pushed
  virtual void didPopNext(const RouterStreamData&) {}       // the route above was popped
  virtual void didPushNext(const RouterStreamData&) {}      // a route now covers ours
  virtual void didPopOwnRoute(const RouterStreamData&) {}   // our route was popped

 private:
  void dispatch(const RouterStreamData& data);

  QString m_currentRoute;
  RouteSubscription m_allChanges;
  RouteSubscription m_ownChanges;
};

}  // namespace orvex
