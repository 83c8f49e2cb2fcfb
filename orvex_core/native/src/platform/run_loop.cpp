/*
 * Passes fd watches and timers to the plugin registrar, dividing each timer delay by the speed
 * factor.
 */
#include "platform/run_loop.h"

#include <cmath>
#include <utility>

#include "host/client/plugin_registrar.h"

namespace orvex_core {

RegistrarRunLoop::RegistrarRunLoop(host::PluginRegistrar* registrar, double speed)
    : registrar_(registrar), speed_(speed > 0 ? speed : 1.0) {}

uint64_t RegistrarRunLoop::WatchFd(int fd, std::function<void()> callback) {
  return registrar_->WatchFd(fd, [callback = std::move(callback)](int) { callback(); });
}

void RegistrarRunLoop::UnwatchFd(uint64_t watch_id) {
  registrar_->UnwatchFd(watch_id);
}

uint64_t RegistrarRunLoop::StartTimer(uint32_t delay_ms, std::function<void()> callback) {
  auto scaled = static_cast<uint32_t>(std::lround(static_cast<double>(delay_ms) / speed_));
  // At speed 4, a 1 ms delay rounds to 0; any nonzero delay stays at least 1 ms.
  if (delay_ms > 0 && scaled == 0) scaled = 1;
  return registrar_->StartTimer(scaled, std::move(callback));
}

void RegistrarRunLoop::CancelTimer(uint64_t timer_id) {
  registrar_->CancelTimer(timer_id);
}

}  // namespace orvex_core
