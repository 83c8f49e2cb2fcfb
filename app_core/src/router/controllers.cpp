/*
 * Keeps one process-wide registry of controllers keyed by type and tag, and runs their lifecycle
 * hooks: onInit on registration, onReady once the owning route has painted (or one event-loop turn
 * later), and onClose on removal or route disposal. Router::markReady calls routeReady after a
 * route's first frame, and Router::dispose calls detachRoute then close when a route leaves.
 * Entries hold QPointers, so a controller deleted elsewhere leaves a null entry. Lookups skip such
 * entries and detachRoute prunes them. Closing walks in reverse, so later registrations close
 * first.
 */
#include "app_core/controllers.h"

#include <QPointer>

#include <vector>

namespace orvex {
namespace {

// One registry entry; the QPointer turns null when the controller is deleted, so a stale entry
// never dangles.
struct Registration {
  std::type_index type;
  QString tag;
  QPointer<Controller> controller;
};

// In registration order; closing goes the other way.
std::vector<Registration>& registry() {
  // Function-local static, constructed on first use.
  static std::vector<Registration> entries;
  return entries;
}

}  // namespace

// Registers a controller unless a live one with the same type and tag exists, in which case that
// one is returned. For route lifetime, the controller is bound to the route being built, else to
// the top route; with neither, m_route is not set here.
Controller* Controllers::putImpl(std::type_index type, const QString& tag,
                                 std::unique_ptr<Controller> controller,
                                 ControllerLifetime lifetime) {
  if (!controller) return nullptr;
  // On a duplicate, the new controller is destroyed with the unique_ptr and never initialized.
  if (Controller* existing = findImpl(type, tag)) return existing;
  Controller* c = controller.release();
  const Router& router = Router::instance();
  if (lifetime == ControllerLifetime::route) {
    // Non-zero while a page factory runs, so a controller created inside a factory belongs to that
    // new route rather than the route still on top.
    if (router.buildingRoute() != 0) {
      c->m_route = router.buildingRoute();
    } else if (const auto top = router.current()) {
      c->m_route = top->id;
    }
  }
  registry().push_back({type, tag, c});
  c->m_initialized = true;
  c->onInit();
  // A controller of a screen being built waits for its first frame.
  if (c->m_route != 0 &&
      (router.buildingRoute() == c->m_route || !router.isRouteReady(c->m_route))) {
    return c;
  }
  // The controller may be removed before the queued call runs: QPointer goes null on deletion, and
  // m_closed covers a pending deleteLater.
  QPointer<Controller> guard(c);
  QMetaObject::invokeMethod(
      c,
      [guard] {
        if (guard && !guard->m_closed && !guard->m_ready) {
          guard->m_ready = true;
          guard->onReady();
        }
      },
      Qt::QueuedConnection);
  return c;
}

// First live, unclosed match in registration order; null entries and closed controllers are
// skipped.
Controller* Controllers::findImpl(std::type_index type, const QString& tag) {
  for (const Registration& r : registry()) {
    if (r.type == type && r.tag == tag && r.controller && !r.controller->m_closed) {
      return r.controller;
    }
  }
  return nullptr;
}

// Erases only the first entry matching type and tag. It returns true even when that entry's
// controller was already deleted or closed, in which case no hook runs.
bool Controllers::removeImpl(std::type_index type, const QString& tag) {
  auto& entries = registry();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->type == type && it->tag == tag) {
      // Copied before erase, which invalidates the iterator; erasing first also keeps onClose
      // hooks from finding this controller.
      QPointer<Controller> controller = it->controller;
      entries.erase(it);
      if (controller && !controller->m_closed) {
        controller->m_closed = true;
        controller->onClose();
        controller->deleteLater();
      }
      return true;
    }
  }
  return false;
}

void Controllers::routeReady(RouteId route) {
  // Copy: an onReady hook may register or remove controllers.
  std::vector<QPointer<Controller>> ready;
  for (const Registration& r : registry()) {
    if (r.controller && r.controller->m_route == route) ready.push_back(r.controller);
  }
  for (const QPointer<Controller>& c : ready) {
    // m_ready makes onReady run at most once, whether the queued call from putImpl or this loop
    // gets there first.
    if (c && !c->m_closed && !c->m_ready) {
      c->m_ready = true;
      c->onReady();
    }
  }
}

// Removes and returns the route's controllers in registration order, without closing them. It also
// drops entries whose controller is gone. Route 0 means unbound, so nothing is detached.
std::vector<QPointer<Controller>> Controllers::detachRoute(RouteId route) {
  std::vector<QPointer<Controller>> detached;
  if (route == 0) return detached;
  auto& entries = registry();
  for (auto it = entries.begin(); it != entries.end();) {
    if (it->controller && it->controller->m_route == route) {
      detached.push_back(it->controller);
      it = entries.erase(it);
    } else if (!it->controller) {
      it = entries.erase(it);
    } else {
      ++it;
    }
  }
  return detached;
}

// Closes in reverse, last registered first; null and already-closed controllers are skipped.
// Deletion is deferred to the event loop.
void Controllers::close(const std::vector<QPointer<Controller>>& controllers) {
  for (auto it = controllers.rbegin(); it != controllers.rend(); ++it) {
    Controller* c = *it;
    if (!c || c->m_closed) continue;
    c->m_closed = true;
    c->onClose();
    c->deleteLater();
  }
}

void Controllers::disposeRoute(RouteId route) {
  close(detachRoute(route));
}

int Controllers::count() {
  int n = 0;
  // Counts entries whose controller still exists.
  for (const Registration& r : registry()) n += r.controller ? 1 : 0;
  return n;
}

// Swapping empties the registry before any hook runs, so controllers registered during onClose
// land in the fresh registry. Deletion here is immediate, not deferred.
void Controllers::resetForTests() {
  std::vector<Registration> entries;
  entries.swap(registry());
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    Controller* c = it->controller;
    if (!c || c->m_closed) continue;
    c->m_closed = true;
    c->onClose();
    delete c;
  }
}

}  // namespace orvex
