// The drawn content of toasts, the loading indicator and dialogs.
//
// ToastMsgWidget: the message toast: a box (0xFF2C2C2C, radius 10, padding 16)
// at most 85 % of the window width wide, white text of 18 px, standing 80 px
// above the bottom edge of the overlay. Plain logical pixels.
//
// ToastLoadingWidget: a box of black at 60 % (radius 5, padding 16) holding a
// white spinning indicator and, 14 px below it, the message when not empty.
// Plain logical pixels.
//
// ToastBaseWidget: the base of dialog contents: a box 15 % of the window
// width wide (AppScreenInfo), 0xFF2C2C2C, radius 12, holding what the
// subclass's buildContent() lays out. It rebuilds when the window metrics
// change. A subclass calls build() at the end of its constructor.
//
// ToastConfirmWidget: the confirmation dialog's content: optional title and
// text, a line, and one or two buttons (Cancel / OK by default, in the current
// language). Design units, scaled with d() and t().
// Thread: GUI thread.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "app_core/app_gesture.h"

class QVBoxLayout;
class QVariantAnimation;

namespace orvex {

class ToastMsgWidget final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kBottomOffset = 80;

  explicit ToastMsgWidget(const QString& text, QWidget* parent = nullptr);
  [[nodiscard]] QString text() const { return m_text; }
  // The drawn box inside the widget (the rest is the offset from the bottom).
  [[nodiscard]] QRect boxRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_text;
  QLabel* m_label = nullptr;
};

class ToastLoadingWidget final : public QWidget {
  Q_OBJECT

 public:
  explicit ToastLoadingWidget(const QString& message = {}, QWidget* parent = nullptr);
  [[nodiscard]] QString message() const { return m_message; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_message;
  QLabel* m_label = nullptr;
  QVariantAnimation* m_spin = nullptr;
  double m_angle = 0;
};

class ToastBaseWidget : public QWidget {
  Q_OBJECT

 public:
  explicit ToastBaseWidget(QWidget* parent = nullptr);
  // 15 % of the window width.
  [[nodiscard]] static int boxWidth();

 protected:
  // Lays the content out in `layout` (empty, no margins, no spacing), for a
  // box `width` wide.
  virtual void buildContent(QVBoxLayout* layout, int width) = 0;
  // Builds (again) and fixes the widget's size.
  void build();
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* m_layout = nullptr;
};

struct ToastConfirmTexts {
  QString title{};
  QString content{};
  std::optional<QString> cancelText{};   // none: AppToastIntl::cancel ("Cancel")
  std::optional<QString> confirmText{};  // none: AppToastIntl::sure ("OK")
};

class ToastConfirmWidget final : public ToastBaseWidget {
  Q_OBJECT

 public:
  ToastConfirmWidget(ToastConfirmTexts texts, bool showCancel, std::function<void()> onCancel,
                     std::function<void()> onConfirm, QWidget* parent = nullptr);

  // Tests and screenshots: the built parts (null when left out).
  [[nodiscard]] QLabel* titleLabel() const { return m_title; }
  [[nodiscard]] QLabel* contentLabel() const { return m_content; }
  [[nodiscard]] AppGesture* cancelButton() const { return m_cancel; }
  [[nodiscard]] AppGesture* confirmButton() const { return m_confirm; }

 protected:
  void buildContent(QVBoxLayout* layout, int width) override;

 private:
  ToastConfirmTexts m_texts;
  bool m_showCancel;
  std::function<void()> m_onCancel;
  std::function<void()> m_onConfirm;
  QPointer<QLabel> m_title;
  QPointer<QLabel> m_content;
  QPointer<AppGesture> m_cancel;
  QPointer<AppGesture> m_confirm;
};

}  // namespace orvex
