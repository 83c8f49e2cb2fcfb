// A screen that shows only its route name: what "/home", "/setting" and
// "/album" show until their screens are built.
#pragma once

#include <QWidget>

namespace orvex {

class RouteNamePage final : public QWidget {
  Q_OBJECT

 public:
  explicit RouteNamePage(const QString& routeName, QWidget* parent = nullptr);
};

}  // namespace orvex
