/*
 * Fills the empty "/web" screen's background itself with black, so nothing behind it shows
 * through.
 */
#include "ui/web/web_page.h"

namespace orvex {

WebPage::WebPage(QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::black);
  setPalette(palette);
}

}  // namespace orvex
