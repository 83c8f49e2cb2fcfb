/*
 * Maintains one stack of routes, each a RouteInfo plus a page widget built by a factory and
 * parented to a host widget. Every navigation mutates m_stack first, then notifies
 * NavigatorObservers, then disposes leaving routes and builds entering ones, then emits
 * stackChanged. A page becomes ready after its first paint, seen through an event filter, or one
 * turn later if it cannot paint; that emits routeReady and calls Controllers::routeReady. Disposal
 * emits routeFinished, which result() awaits, and releases the route's controllers and page. Pages
 * are shown from the top down to the first opaque one.
 */
#include "app_core/router.h"

#include <QEvent>
#include <QPalette>
#include <QWidget>

#include <exception>

#include <qcoro/qcorosignal.h>

#include "app_core/controllers.h"
#include "base/trace.h"

namespace orvex {

// Empty defaults, so observers override only the callbacks they use.
void NavigatorObserver::didPush(const RouteInfo&, const std::optional<RouteInfo>&) {}
void NavigatorObserver::didPop(const RouteInfo&, const std::optional<RouteInfo>&) {}
void NavigatorObserver::didReplace(const RouteInfo&, const std::optional<RouteInfo>&) {}
void NavigatorObserver::didRemove(const RouteInfo&, const std::optional<RouteInfo>&) {}

Router& Router::instance() {
  // Never deleted, so instance() stays usable during static destruction.
  static auto* router = new Router();
  return *router;
}

void Router::setPages(const QList<PageEntry>& pages) {
  m_pages = pages;
}

bool Router::hasPage(const QString& name) const {
  return factoryFor(name) != nullptr;
}

// Moves the event filter to the new host and reparents every built page. With a null host the
// filter is removed and pages keep their old parent.
void Router::setHost(QWidget* host) {
  if (m_host) m_host->removeEventFilter(this);
  m_host = host;
  if (!host) return;
  host->installEventFilter(this);
  for (const Entry& entry : m_stack) {
    if (entry.page) entry.page->setParent(host);
  }
  layoutPages();
  updateVisibility();
}

void Router::setObservers(const QList<NavigatorObserver*>& observers) {
  m_observers = observers;
}

void Router::addObserver(NavigatorObserver* observer) {
  // Null and duplicate observers are ignored.
  if (observer && !m_observers.contains(observer)) m_observers.append(observer);
}

void Router::removeObserver(NavigatorObserver* observer) {
  m_observers.removeAll(observer);
}

// An interceptor returning true consumes back() without popping.
void Router::setBackInterceptor(std::function<bool()> interceptor) {
  m_backInterceptor = std::move(interceptor);
}

Router::WidgetFactory Router::factoryFor(const QString& name) const {
  for (const PageEntry& entry : m_pages) {
    // The first entry with a matching name wins.
    if (entry.name == name) return entry.page;
  }
  return nullptr;
}

RouteInfo Router::makeInfo(const QString& name, const QVariant& arguments) {
  // Each call takes the next id; navigation methods return 0 on failure.
  return RouteInfo{m_nextId++, name, arguments};
}

std::optional<RouteInfo> Router::top() const {
  if (m_stack.isEmpty()) return std::nullopt;
  return m_stack.constLast().info;
}

// Unknown names are logged and return 0, leaving the stack unchanged. The entry is appended with a
// null page before observers and the factory run, so both see the new route on top. build fills in
// the page.
RouteId Router::push(const QString& name, const QVariant& arguments) {
  const WidgetFactory factory = factoryFor(name);
  if (!factory) {
    traceError(QStringLiteral("Router: no page for route ") + name);
    return 0;
  }
  const RouteInfo info = makeInfo(name, arguments);
  const std::optional<RouteInfo> previous = top();
  m_stack.append(Entry{info, nullptr, true});
  trace(QStringLiteral("GOING TO ROUTE ") + name);
  for (NavigatorObserver* observer : m_observers) observer->didPush(info, previous);
  build(info.id, factory);
  emit stackChanged();
  return info.id;
}

RouteId Router::pushWidget(WidgetFactory factory, const RouteOptions& options) {
  // Skips the name lookup, takes opacity from options, and writes no trace line.
  const RouteInfo info = makeInfo(options.name, options.arguments);
  const std::optional<RouteInfo> previous = top();
  m_stack.append(Entry{info, nullptr, options.opaque});
  for (NavigatorObserver* observer : m_observers) observer->didPush(info, previous);
  build(info.id, factory);
  emit stackChanged();
  return info.id;
}

RouteId Router::replace(const QString& name, const QVariant& arguments) {
  const WidgetFactory factory = factoryFor(name);
  if (!factory) {
    traceError(QStringLiteral("Router: no page for route ") + name);
    return 0;
  }
  // On an empty stack this is a push, and observers get didPush.
  if (m_stack.isEmpty()) return push(name, arguments);
  const RouteInfo info = makeInfo(name, arguments);
  // The old entry leaves the stack before observers run and is disposed before the new page is
  // built.
  const Entry old = m_stack.takeLast();
  m_stack.append(Entry{info, nullptr, true});
  trace(QStringLiteral("REPLACE ROUTE ") + old.info.name + QStringLiteral(" NEW ROUTE ") + name);
  for (NavigatorObserver* observer : m_observers) observer->didReplace(info, old.info);
  dispose(old, {});
  build(info.id, factory);
  emit stackChanged();
  return info.id;
}

RouteId Router::offAll(const QString& name, const QVariant& arguments) {
  const WidgetFactory factory = factoryFor(name);
  if (!factory) {
    traceError(QStringLiteral("Router: no page for route ") + name);
    return 0;
  }
  // Copied so the old entries can be reported and disposed after m_stack is reset to the single
  // new route.
  const QList<Entry> old = m_stack;
  const RouteInfo info = makeInfo(name, arguments);
  m_stack = {Entry{info, nullptr, true}};
  trace(QStringLiteral("GOING TO ROUTE ") + name);
  const std::optional<RouteInfo> previous =
      old.isEmpty() ? std::nullopt : std::optional<RouteInfo>(old.constLast().info);
  for (NavigatorObserver* observer : m_observers) observer->didPush(info, previous);
  // The old routes leave from the top down; each is reported with the route
  // that was below it.
  for (qsizetype i = old.size() - 1; i >= 0; --i) {
    const std::optional<RouteInfo> below =
        i > 0 ? std::optional<RouteInfo>(old.at(i - 1).info) : std::nullopt;
    trace(QStringLiteral("REMOVING ROUTE ") + old.at(i).info.name);
    for (NavigatorObserver* observer : m_observers) observer->didRemove(old.at(i).info, below);
    dispose(old.at(i), {});
  }
  build(info.id, factory);
  emit stackChanged();
  return info.id;
}

bool Router::pop(const QVariant& result) {
  // The bottom route is never popped; with zero or one entries nothing happens.
  if (m_stack.size() <= 1) return false;
  const Entry popped = m_stack.takeLast();
  trace(QStringLiteral("CLOSE TO ROUTE ") + popped.info.name);
  // Runs before the observers, so the uncovered page is already shown; they receive the new top as
  // previousRoute.
  updateVisibility();
  for (NavigatorObserver* observer : m_observers) observer->didPop(popped.info, top());
  dispose(popped, result);
  emit stackChanged();
  return true;
}

// Returns false without changes if no route has this name; otherwise pops until the topmost route
// with that name is on top.
bool Router::popUntil(const QString& name) {
  bool found = false;
  for (const Entry& entry : m_stack) found = found || entry.info.name == name;
  if (!found) return false;
  while (!m_stack.isEmpty() && m_stack.constLast().info.name != name) {
    if (!pop()) break;
  }
  return true;
}

bool Router::back() {
  if (m_backInterceptor && m_backInterceptor()) return true;
  return pop();
}

// m_building is saved and restored, so a factory that itself pushes sees the inner id during the
// nested build and the outer id afterwards. Exceptions derived from std::exception are logged and
// treated as a null page.
void Router::build(RouteId id, const WidgetFactory& factory) {
  const RouteId outer = m_building;
  m_building = id;
  QWidget* page = nullptr;
  RouteInfo info;
  for (const Entry& entry : m_stack) {
    if (entry.info.id == id) info = entry.info;
  }
  try {
    page = factory(info);
  } catch (const std::exception& e) {
    traceError(QStringLiteral("Router: building ") + info.name + QStringLiteral(" failed: ") +
               QString::fromUtf8(e.what()));
  }
  m_building = outer;
  if (!page) {
    // A screen that could not be built still holds its place on the stack
    // (an empty black screen), so back and the observers stay consistent.
    page = new QWidget();
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, Qt::black);
    page->setPalette(palette);
  }
  // The factory may have popped or replaced its own route while running.
  bool stillThere = false;
  for (Entry& entry : m_stack) {
    if (entry.info.id == id) {
      entry.page = page;
      stillThere = true;
    }
  }
  if (!stillThere) {  // the factory itself navigated the route away
    page->deleteLater();
    return;
  }
  page->setObjectName(info.name);
  if (m_host) {
    page->setParent(m_host);
    page->setGeometry(m_host->rect());
  }
  updateVisibility();
  // A visible page waits for its first Paint event. Otherwise readiness is queued for the next
  // turn so it is never reported inside build.
  if (m_host && m_host->isVisible() && page->isVisible()) {
    page->installEventFilter(this);
    m_awaitingPaint.insert(page, id);
  } else {
    QMetaObject::invokeMethod(
        this, [this, id] { markReady(id); }, Qt::QueuedConnection);
  }
}

// Idempotent through m_ready. An id no longer on the stack is ignored, for example one popped
// before it painted.
void Router::markReady(RouteId id) {
  if (m_ready.contains(id)) return;
  for (const Entry& entry : m_stack) {
    if (entry.info.id == id) {
      m_ready.insert(id);
      emit routeReady(entry.info);
      Controllers::routeReady(id);
      return;
    }
  }
}

// routeFinished is emitted before release, so awaiting result() coroutines resume first. The
// controllers are detached when the lambda is created, so lookups stop finding them even if
// closing waits.
void Router::dispose(const Entry& entry, const QVariant& result, bool deferred) {
  const RouteId id = entry.info.id;
  m_ready.remove(id);
  QPointer<QWidget> page = entry.page;
  if (page) {
    m_awaitingPaint.remove(page.data());
    page->hide();
  }
  emit routeFinished(id, result);
  auto release = [controllers = Controllers::detachRoute(id), page] {
    Controllers::close(controllers);
    if (page) page->deleteLater();
  };
  if (!deferred) {
    release();
    return;
  }
  // After the observers' records of this change have been delivered: the
  // route's own controllers still receive its removal.
  QMetaObject::invokeMethod(this, release, Qt::QueuedConnection);
}

void Router::updateVisibility() {
  if (!m_host) return;
  // From the top down: show screens until an opaque one has been shown.
  bool covered = false;
  for (qsizetype i = m_stack.size() - 1; i >= 0; --i) {
    QWidget* page = m_stack.at(i).page;
    if (!page) continue;
    if (covered) {
      page->hide();
    } else {
      page->show();
      page->raise();
      covered = m_stack.at(i).opaque;
    }
  }
  // The first loop raised pages top-down, leaving lower pages above upper ones. For [A opaque, B
  // translucent], A ends above B; raising visible pages bottom-up puts B back on top.
  for (const Entry& entry : m_stack) {
    if (entry.page && entry.page->isVisible()) entry.page->raise();
  }
}

void Router::layoutPages() {
  if (!m_host) return;
  for (const Entry& entry : m_stack) {
    if (entry.page) entry.page->setGeometry(m_host->rect());
  }
}

// Host resizes relayout every page. A Paint on a page awaiting its first frame fires once and
// removes the filter. The base result is returned, so no event is swallowed.
bool Router::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_host && event->type() == QEvent::Resize) {
    layoutPages();
  } else if (event->type() == QEvent::Paint) {
    const auto it = m_awaitingPaint.find(watched);
    if (it != m_awaitingPaint.end()) {
      const RouteId id = it.value();
      m_awaitingPaint.erase(it);
      watched->removeEventFilter(this);
      // Queued: the frame being painted reaches the screen first.
      QMetaObject::invokeMethod(
          this, [this, id] { markReady(id); }, Qt::QueuedConnection);
    }
  }
  return QObject::eventFilter(watched, event);
}

// An id not on the stack yields an empty QVariant at once. Otherwise it awaits routeFinished
// emissions until one carries this id; replaced or removed routes finish with an empty value.
QCoro::Task<QVariant> Router::result(RouteId id) {
  bool alive = false;
  for (const Entry& entry : m_stack) alive = alive || entry.info.id == id;
  if (!alive) co_return QVariant();
  for (;;) {
    const auto [finished, value] = co_await qCoro(this, &Router::routeFinished);
    if (finished == id) co_return value;
  }
}

QList<RouteInfo> Router::stack() const {
  QList<RouteInfo> result;
  for (const Entry& entry : m_stack) result.append(entry.info);
  return result;
}

std::optional<RouteInfo> Router::current() const {
  return top();
}

QString Router::currentRoute() const {
  return m_stack.isEmpty() ? QString() : m_stack.constLast().info.name;
}

QVariant Router::arguments() const {
  return m_stack.isEmpty() ? QVariant() : m_stack.constLast().info.arguments;
}

// Null when the route is absent or its page is not built yet.
QWidget* Router::page(RouteId id) const {
  for (const Entry& entry : m_stack) {
    if (entry.info.id == id) return entry.page;
  }
  return nullptr;
}

// Disposes top-down with deferral off, so controllers close synchronously. Observers are not
// notified and stackChanged is not emitted; all configuration and the host are cleared.
void Router::reset() {
  const QList<Entry> old = m_stack;
  m_stack.clear();
  for (qsizetype i = old.size() - 1; i >= 0; --i) dispose(old.at(i), {}, false);
  m_awaitingPaint.clear();
  m_ready.clear();
  m_pages.clear();
  m_observers.clear();
  m_backInterceptor = nullptr;
  setHost(nullptr);
}

}  // namespace orvex
