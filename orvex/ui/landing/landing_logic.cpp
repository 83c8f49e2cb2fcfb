/*
 * Once the landing screen is ready, forward waits kForwardDelay and then replaces every route with
 * the initial route. It does nothing if the controller was destroyed or closed meanwhile.
 */
#include "ui/landing/landing_logic.h"

#include <QPointer>

#include "app_core/router.h"
#include "base/guarded.h"
#include "base/time_source.h"
#include "router/app_routers.h"

namespace orvex {
namespace {

// The QPointer becomes null if the controller is destroyed during the sleep, so the check after
// the await never touches a dead object.
QCoro::Task<> forward(QPointer<LandingLogic> logic) {
  co_await TimeSource::sleep(LandingLogic::kForwardDelay);
  if (!logic || logic->isClosed()) co_return;
  Router::instance().offAll(AppPages::initialRoute);
}

}  // namespace

void LandingLogic::onReady() {
  spawn(forward(this));
}

}  // namespace orvex
