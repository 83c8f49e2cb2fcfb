/*
 * Builds a black page whose single label shows the given route name, centred. The label takes its
 * white text colour from the page's palette.
 */
#include "ui/route_name_page.h"

#include <QLabel>
#include <QVBoxLayout>

namespace orvex {

RouteNamePage::RouteNamePage(const QString& routeName, QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::black);
  palette.setColor(QPalette::WindowText, Qt::white);
  setPalette(palette);
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(routeName, this);
  label->setAlignment(Qt::AlignCenter);
  layout->addWidget(label);
}

}  // namespace orvex
