// The controller registry: one controller per screen (and a few app-wide ones).
//
// Controllers::put() takes a controller, registers it under its type and an
// optional tag, and runs its onInit hook at once. A controller registered while
// a route's screen is being built (inside the page factory) belongs to that
// route; one registered at another time belongs to the route on top. When its
// route is removed the registry closes it (onClose) and deletes it. Permanent
// controllers belong to no route and live until remove().
//
// onReady runs once the screen of the controller's route has painted its first
// frame (for a controller registered later, on the next turn of the event
// loop). onClose runs once, when the registry removes the controller.
//
// Putting a controller under a type and tag that are already registered keeps
// the registered one and deletes the new one (it gets no hook).
//
// Thread: GUI thread. Controllers are QObjects owned by the registry.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <stdexcept>
#include <typeindex>
#include <vector>

#include "app_core/router.h"

namespace orvex {

class Controller : public QObject {
  Q_OBJECT

 public:
  explicit Controller(QObject* parent = nullptr) : QObject(parent) {}
  ~Controller() override = default;

  [[nodiscard]] bool isInitialized() const { return m_initialized; }
  [[nodiscard]] bool isClosed() const { return m_closed; }
  // The route the controller belongs to (0 for a permanent one).
  [[nodiscard]] RouteId routeId() const { return m_route; }

 protected:
  // Hooks; a subclass that overrides one of a base controller calls the base's.
  virtual void onInit() {}
  virtual void onReady() {}
  virtual void onClose() {}

 private:
  friend class Controllers;
  bool m_initialized = false;
  bool m_ready = false;
  bool m_closed = false;
  RouteId m_route = 0;
};

enum class ControllerLifetime { route, permanent };

class Controllers final {
 public:
  Controllers() = delete;

  template <typename T>
  static T* put(std::unique_ptr<T> controller, const QString& tag = {},
                ControllerLifetime lifetime = ControllerLifetime::route) {
    static_assert(std::is_base_of_v<Controller, T>, "T must derive from orvex::Controller");
    return static_cast<T*>(putImpl(typeid(T), tag, std::move(controller), lifetime));
  }

  // The registered controller, or nullptr.
  template <typename T>
  [[nodiscard]] static T* find(const QString& tag = {}) {
    return static_cast<T*>(findImpl(typeid(T), tag));
  }
  // The registered controller; throws std::runtime_error when there is none.
  template <typename T>
  [[nodiscard]] static T& get(const QString& tag = {}) {
    if (T* found = find<T>(tag)) return *found;
    throw std::runtime_error(std::string("controller not registered: ") + typeid(T).name());
  }
  template <typename T>
  [[nodiscard]] static bool isRegistered(const QString& tag = {}) {
    return find<T>(tag) != nullptr;
  }
  // Closes and deletes the controller; false when none was registered.
  template <typename T>
  static bool remove(const QString& tag = {}) {
    return removeImpl(typeid(T), tag);
  }

  // Called by the router: the route's screen is on screen / the route is gone.
  static void routeReady(RouteId route);
  static void disposeRoute(RouteId route);
  // disposeRoute in two steps: unregister the route's controllers now (find()
  // no longer answers them), close and delete them later.
  [[nodiscard]] static std::vector<QPointer<Controller>> detachRoute(RouteId route);
  static void close(const std::vector<QPointer<Controller>>& controllers);
  [[nodiscard]] static int count();
  // Tests: closes and deletes every controller.
  static void resetForTests();

 private:
  static Controller* putImpl(std::type_index type, const QString& tag,
                             std::unique_ptr<Controller> controller, ControllerLifetime lifetime);
  static Controller* findImpl(std::type_index type, const QString& tag);
  static bool removeImpl(std::type_index type, const QString& tag);
};

}  // namespace orvex
