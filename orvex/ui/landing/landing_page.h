// The landing screen: black, full width, an empty column; on screen for the
// 100 ms before LandingLogic forwards to "/home".
#pragma once

#include <QWidget>

namespace orvex {

class LandingPage final : public QWidget {
  Q_OBJECT

 public:
  explicit LandingPage(QWidget* parent = nullptr);
};

}  // namespace orvex
