/*
 * Builds the landing background: a black window colour that the widget fills itself, and a layout
 * with no children.
 */
#include "ui/landing/landing_page.h"

#include <QVBoxLayout>

namespace orvex {

LandingPage::LandingPage(QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::black);
  setPalette(palette);
  new QVBoxLayout(this);  // the empty column
}

}  // namespace orvex
