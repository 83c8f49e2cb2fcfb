// The landing screen's controller: forwards to the capture screen.
//
// onReady (the black landing screen is on screen): waits 100 ms, then makes
// AppPages::initialRoute ("/home") the only route, so nothing can go back to
// the landing screen.
#pragma once

#include <chrono>

#include "app_core/controllers.h"

namespace orvex {

class LandingLogic final : public Controller {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kForwardDelay{100};

  using Controller::Controller;

 protected:
  void onReady() override;
};

}  // namespace orvex
