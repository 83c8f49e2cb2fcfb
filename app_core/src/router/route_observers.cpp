/*
 * Turns router navigation callbacks into RouterStreamData records and fans them out to listeners
 * registered on a singleton. add queues delivery to the listeners present at that moment.
 * RouteSubscription holds a listener id and removes it on cancel. RouterObserverRoutaMixin
 * subscribes twice on init: once for every change and once filtered to changes touching the route
 * that was current then. It cancels both on close.
 */
#include "app_core/route_observers.h"

#include <QList>

namespace orvex {

// A value not covered by the switch yields an empty string.
QString routeChangeTypeName(RouteChangeType type) {
  switch (type) {
    case RouteChangeType::push:
      return QStringLiteral("push");
    case RouteChangeType::pop:
      return QStringLiteral("pop");
    case RouteChangeType::replace:
      return QStringLiteral("replace");
  }
  return {};
}

QString RouterStreamData::toString() const {
  // For example, popping "detail" back to "home" gives "detail---pop---home"; a push onto an empty
  // stack ends in "---null".
  return route.name + QStringLiteral("---") + routeChangeTypeName(type) + QStringLiteral("---") +
         (previousRoute ? previousRoute->name : QStringLiteral("null"));
}

// Cancels this handle's own subscription before taking the other's id. The other is left with 0,
// so its cancel does nothing; self-assignment is a no-op.
RouteSubscription& RouteSubscription::operator=(RouteSubscription&& other) noexcept {
  if (this != &other) {
    cancel();
    m_id = std::exchange(other.m_id, 0);
  }
  return *this;
}

void RouteSubscription::cancel() {
  // Id 0 means no subscription; exchange clears it before the call, so a repeated cancel removes
  // nothing.
  if (m_id != 0) CustomRouteObservers::observer().cancel(std::exchange(m_id, 0));
}

CustomRouteObservers& CustomRouteObservers::observer() {
  // Never deleted, so observer() stays usable while other statics are destroyed.
  static auto* instance = new CustomRouteObservers();
  return *instance;
}

// Ids come from an incrementing counter; the returned handle is the only way to cancel.
RouteSubscription CustomRouteObservers::listen(QObject* context, Listener listener) {
  const quint64 id = m_nextId++;
  m_listeners.insert(id, Subscriber{context, std::move(listener)});
  return RouteSubscription(id);
}

void CustomRouteObservers::cancel(quint64 id) {
  m_listeners.remove(id);
}

void CustomRouteObservers::add(const RouterStreamData& data) {
  // Only the listeners subscribed now receive the record, one turn later.
  const QList<quint64> receivers = m_listeners.keys();
  if (receivers.isEmpty()) return;
  // The record and receiver ids are captured by value. A receiver cancelled before the turn runs
  // fails the lookup and is skipped, as is one whose context tests false. Listeners added in
  // between are not called for this record.
  QMetaObject::invokeMethod(
      this,
      [this, receivers, data] {
        for (const quint64 id : receivers) {
          const auto it = m_listeners.constFind(id);
          if (it == m_listeners.cend() || !it->context) continue;
          const Listener listener = it->listener;  // the call may cancel it
          listener(data);
        }
      },
      Qt::QueuedConnection);
}

void CustomRouteObservers::didPush(const RouteInfo& route,
                                   const std::optional<RouteInfo>& previousRoute) {
  add({route, RouteChangeType::push, previousRoute});
}

void CustomRouteObservers::didPop(const RouteInfo& route,
                                  const std::optional<RouteInfo>& previousRoute) {
  add({route, RouteChangeType::pop, previousRoute});
}

void CustomRouteObservers::didReplace(const RouteInfo& newRoute,
                                      const std::optional<RouteInfo>& oldRoute) {
  add({newRoute, RouteChangeType::replace, oldRoute});
}

void CustomRouteObservers::didRemove(const RouteInfo& route,
                                     const std::optional<RouteInfo>& previousRoute) {
  // Removals reach listeners as RouteChangeType::replace records.
  add({route, RouteChangeType::replace, previousRoute});
}

// The own-route filter compares names against the route captured here, once. Both subscriptions
// use this object as their context.
void RouterObserverRoutaMixin::onInit() {
  m_currentRoute = Router::instance().currentRoute();
  CustomRouteObservers& observer = CustomRouteObservers::observer();
  m_allChanges =
      observer.listen(this, [this](const RouterStreamData& data) { listenRouteChange(data); });
  m_ownChanges = observer.listen(this, [this](const RouterStreamData& data) { dispatch(data); });
}

void RouterObserverRoutaMixin::onClose() {
  m_allChanges.cancel();
  m_ownChanges.cancel();
}

// Empty default hook for the all-changes subscription.
void RouterObserverRoutaMixin::listenRouteChange(const RouterStreamData&) {}

// Matching is by route name, so another instance with the same name also counts. For a pop,
// previousRoute is the route now uncovered, so a pop with previousOwn means a route above this one
// closed. A push with previousOwn means one was pushed over it. Replace records match no branch.
void RouterObserverRoutaMixin::dispatch(const RouterStreamData& data) {
  const bool own = data.route.name == m_currentRoute;
  const bool previousOwn = data.previousRoute && data.previousRoute->name == m_currentRoute;
  if (!own && !previousOwn) return;
  if (data.type == RouteChangeType::push && own) {
    didPushOwnRoute(data);
  } else if (data.type == RouteChangeType::pop && previousOwn) {
    didPopNext(data);
  } else if (data.type == RouteChangeType::push && previousOwn) {
    didPushNext(data);
  } else if (data.type == RouteChangeType::pop && own) {
    didPopOwnRoute(data);
  }
}

}  // namespace orvex
