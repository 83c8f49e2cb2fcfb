#include "app_core/easy_throttle.h"

#include <QObject>
#include <QPointer>

#include <memory>

#include "app_core_test_support/test_hooks.h"
#include "base/time_source.h"

namespace orvex {
namespace {

// The registration under "default": alive while the throttle is closed. Its
// 500 ms timer is bound to it, so dropping it cancels the timer.
QPointer<QObject> g_operation;

}  // namespace

bool EasyThrottle::throttle(const std::function<void()>& callback) {
  if (g_operation) return true;
  auto* operation = new QObject();
  operation->setObjectName(kTag);
  g_operation = operation;
  TimeSource::singleShot(kWindow, operation, [operation] {
    if (g_operation == operation) g_operation = nullptr;
    operation->deleteLater();
  });
  if (callback) callback();
  return false;
}

std::function<void()> EasyThrottle::tapThrottle(std::function<void()> onTap) {
  return [onTap = std::move(onTap)] { throttle(onTap); };
}

bool EasyThrottle::isClosed() {
  return g_operation != nullptr;
}

void test::openTapThrottle() {
  delete g_operation.data();
  g_operation = nullptr;
}

}  // namespace orvex
