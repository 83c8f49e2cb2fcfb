// The "/web" route's screen. Nothing in the program opens "/web"; the route
// stays registered, and the screen is empty.
#pragma once

#include <QWidget>

namespace orvex {

class WebPage final : public QWidget {
  Q_OBJECT

 public:
  explicit WebPage(QWidget* parent = nullptr);
};

}  // namespace orvex
