/*
 * Sets the application-wide palette and font and gives single widgets the looks the palette does
 * not carry. light() writes the background, white text and accent into the Active and Inactive
 * groups, changes only the two disabled text colours in the Disabled group, then installs the font
 * fallback list at 14 pixels. Each style helper replaces the widget's whole style sheet, so
 * calling two helpers on one widget keeps only the second. divider() returns a frame with no
 * parent, which the caller must put in a layout or delete.
 */
#include "theme/app_theme.h"

#include <QApplication>
#include <QFont>
#include <QFrame>
#include <QPalette>
#include <QPushButton>
#include <QSlider>

namespace orvex {

QStringList AppTheme::fontFamilies() {
  // The order is the fallback order handed to QFont::setFamilies: an earlier installed face is
  // used first, and later ones supply glyphs it lacks.
  return {QStringLiteral("PingFang SC"), QStringLiteral("Noto Sans SC"), QStringLiteral("Roboto"),
          // The same faces as Linux distributions name them.
          QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei")};
}

void AppTheme::light(QApplication& app) {
  QPalette palette = app.palette();
  // Both groups get the same colours so a window keeps its look when it loses focus.
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Window, kBackground);
    palette.setColor(group, QPalette::Base, kBackground);
    palette.setColor(group, QPalette::WindowText, Qt::white);
    palette.setColor(group, QPalette::Text, Qt::white);
    palette.setColor(group, QPalette::ButtonText, Qt::white);
    palette.setColor(group, QPalette::Button, kBackground);
    palette.setColor(group, QPalette::Highlight, kAccent);
    palette.setColor(group, QPalette::HighlightedText, Qt::white);
    palette.setColor(group, QPalette::Link, kAccent);
  }
  // Disabled keeps the inherited colours for every role except these two text roles.
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, kButtonDisabled);
  palette.setColor(QPalette::Disabled, QPalette::WindowText, kButtonDisabled);
  app.setPalette(palette);

  QFont font = app.font();
  font.setFamilies(fontFamilies());
  // Pixel size, not point size, so text keeps the same pixel height whatever the screen's DPI.
  font.setPixelSize(14);
  app.setFont(font);
}

void AppTheme::styleSlider(QSlider* slider) {
  slider->setTickPosition(QSlider::NoTicks);
  // The sub-page is the part of the groove left of the handle; the -8px margin lets the 26-high
  // handle overhang the 10-high groove by 8 above and below.
  slider->setStyleSheet(QStringLiteral(
      "QSlider::groove:horizontal { height: 10px; border-radius: 5px; background: #E9EAED; }"
      "QSlider::sub-page:horizontal { height: 10px; border-radius: 5px; background: #E98614; }"
      "QSlider::handle:horizontal { width: 26px; height: 26px; margin: -8px 0; "
      "border-radius: 13px; background: #E98614; }"));
}

void AppTheme::stylePlainButton(QPushButton* button) {
  button->setMinimumSize(88, 36);
  button->setFlat(true);
  button->setStyleSheet(
      QStringLiteral("QPushButton { color: white; border: none; }"
                     "QPushButton:disabled { color: #9FABBA; }"));
}

void AppTheme::styleRaisedButton(QPushButton* button) {
  button->setMinimumSize(88, 36);
  button->setStyleSheet(QStringLiteral(
      "QPushButton { background: white; color: white; font-size: 18px; font-weight: 500; "
      "border: none; border-radius: 4px; }"));
}

QFrame* AppTheme::divider() {
  auto* line = new QFrame();
  line->setFixedHeight(1);
  line->setContentsMargins(16, 0, 16, 0);
  line->setStyleSheet(QStringLiteral("QFrame { background: #E9EAED; margin: 0 16px; }"));
  return line;
}

}  // namespace orvex
