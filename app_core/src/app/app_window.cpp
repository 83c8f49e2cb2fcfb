/*
 * Top-level window that registers itself as the current instance, paints black and turns Back
 * keys, Back mouse buttons and Escape into navigation. Ctrl+Q closes it. Closing can be vetoed:
 * with m_preventClose set, a close emits closeRequested instead, unless destroyWindow() started
 * it.
 */
#include "app_core/app_window.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QShortcut>

#include "app_core/overlay_service.h"
#include "app_core/router.h"

namespace orvex {
namespace {

QPointer<AppWindow> g_window;

}  // namespace

AppWindow::AppWindow(QWidget* parent) : QWidget(parent) {
  // The latest constructed window becomes instance(); the QPointer clears itself when that window
  // is destroyed.
  g_window = this;
  setAttribute(Qt::WA_OpaquePaintEvent);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::black);
  setPalette(palette);
  setAutoFillBackground(true);
  auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
  quit->setContext(Qt::WindowShortcut);
  quit->setAutoRepeat(false);
  connect(quit, &QShortcut::activated, this, &QWidget::close);
}

AppWindow::~AppWindow() = default;

AppWindow* AppWindow::instance() {
  return g_window;
}

void AppWindow::destroyWindow() {
  m_destroying = true;
  close();
}

void AppWindow::closeEvent(QCloseEvent* event) {
  if (m_preventClose && !m_destroying) {
    event->ignore();
    emit closeRequested();
    return;
  }
  event->accept();
}

void AppWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Back) {
    Router::instance().back();
    event->accept();
    return;
  }
  // Escape with a modifier falls through to QWidget; plain Escape goes to the overlay service
  // first and navigates back only if no overlay took it.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    if (!OverlayService::instance().handleEscape()) Router::instance().back();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void AppWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::BackButton) {
    Router::instance().back();
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

}  // namespace orvex
