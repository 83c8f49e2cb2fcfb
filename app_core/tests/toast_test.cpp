/*
 * Tests the toast and dialog layer: display durations computed from text length and language, and
 * the overlay service showing confirmations, tagged dialogs, toasts, notifications and a loading
 * indicator over a root widget. The OverlayTest fixture attaches the service to a 1080x650 root
 * with matching screen info and English texts. The shared tap throttle is opened in SetUp, in
 * TearDown and before every confirm case, so a click from an earlier step cannot be dropped.
 * Dialog answers come back as coroutine tasks that tests complete with QCoro::waitFor, which runs
 * the event loop until the task is done.
 */
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "app_core/app_screen_info.h"
#include "app_core/app_toast.h"
#include "app_core/app_toast_intl.h"
#include "app_core/app_window.h"
#include "app_core/easy_throttle.h"
#include "app_core/overlay_service.h"
#include "app_core/router.h"
#include "app_core/toast_widgets.h"
#include "app_core/translations_service.h"
#include "app_core_test_support/test_hooks.h"
#include "qt_printers.h"

namespace orvex {
namespace {

using std::chrono::milliseconds;

// The rows follow one rule: a base of 2000 ms (notification) or 1000 ms (toast), plus per
// character beyond ten 20 ms, or 200 ms for Chinese, capped at 5000. For example, 60 Latin letters
// give 2000 + 50 × 20 = 3000, and 24 Chinese characters give 2000 + 14 × 200 = 4800.
TEST(ToastDurationTest, DisplayTimesFollowLengthAndLanguage) {
  struct Case {
    QString text;
    bool chinese;
    int notifyMs;
    int toastMs;
  };
  const Case cases[] = {
      {"Fail", false, 2000, 1000},
      {"x", false, 2000, 1000},
      {"0123456789", false, 2000, 1000},  // 10 characters: no extra time
      {"01234567890", false, 2020, 1020},
      {QString(60, u'a'), false, 3000, 2000},
      {QString(20, u'相'), true, 4000, 3000},
      {QString(25, u'相'), true, 5000, 4000},
      {QString(24, u'相'), true, 4800, 3800},
      {QString(1000, u'a'), false, 5000, 5000},  // capped
      {"", true, 2000, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    // The same text always yields a toast time 1000 ms shorter than the notification time until
    // the 5000 ms cap makes both equal.
    EXPECT_EQ(AppToast::msgDuration(c.text, c.chinese), milliseconds(c.notifyMs));
    EXPECT_EQ(AppToast::showMsgDuration(c.text, c.chinese), milliseconds(c.toastMs));
  }
}

// The Chinese rate goes by the locale's language alone, so "zh" with "TW" counts as Chinese, while
// "ja" gets the Latin rate: 2000 + 10 × 20 = 2200 ms for 20 characters.
TEST(ToastDurationTest, ChineseRateFollowsTheCurrentLocale) {
  auto& service = TranslationsService::instance();
  const QString text(20, u'a');
  service.start(defaultSupportLanguages(), [] { return AppLocale{"zh", "TW"}; });
  EXPECT_EQ(AppToast::msgDuration(text), milliseconds(4000));
  service.start(defaultSupportLanguages(), [] { return AppLocale{"ja", ""}; });
  EXPECT_EQ(AppToast::msgDuration(text), milliseconds(2200));
  // Cleared so that later tests start with no locale.
  service.clear();
}

// A window-sized root with the overlay service on it, English texts.
class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root = std::make_unique<QWidget>();
    m_root->resize(1080, 650);
    m_root->show();
    // The screen info is given the root's size, because the dialog widths asserted below are
    // fractions of it, e.g. 15% of 1080.
    AppScreenInfo::instance().update(QSizeF(1080, 650), 1.0);
    OverlayService::instance().attach(m_root.get());
    OverlayService::instance().setDefaults({});
    TranslationsService::instance().start(defaultSupportLanguages(), [] {
      return AppLocale{"en", "US"};
    });
    test::openTapThrottle();
  }
  // The service is reset before it is detached, and the root is destroyed only after both.
  void TearDown() override {
    OverlayService::instance().resetForTests();
    OverlayService::instance().attach(nullptr);
    TranslationsService::instance().clear();
    test::openTapThrottle();
    m_root.reset();
  }

  // Polls for up to 2000 ms for the content shown under the tag "confirm". It returns null on
  // timeout or when the content is not a ToastConfirmWidget; the EXPECT records the timeout and
  // callers also assert non-null.
  ToastConfirmWidget* confirmWidget() {
    QWidget* content = nullptr;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return (content = OverlayService::instance().dialogContent("confirm")) != nullptr; },
        2000));
    return qobject_cast<ToastConfirmWidget*>(content);
  }

  std::unique_ptr<QWidget> m_root;
};

TEST_F(OverlayTest, ConfirmAnswersByButtonOrNothingWhenClosedOtherwise) {
  enum class Close { cancel, confirm, dismissWithoutResult, maskTap };
  struct Case {
    Close close;
    std::optional<bool> expected;
  };
  const Case cases[] = {{Close::cancel, false},
                        {Close::confirm, true},
                        {Close::dismissWithoutResult, std::nullopt},
                        {Close::maskTap, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.close));
    // Reopened for each case so the previous case's click does not swallow this one.
    test::openTapThrottle();
    auto answer = AppToast::showConfirm(true, "Confirm delete", {.content = "Sure?"});
    ToastConfirmWidget* dialog = confirmWidget();
    ASSERT_NE(dialog, nullptr);
    switch (c.close) {
      case Close::cancel:
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        break;
      case Close::confirm:
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        break;
      case Close::dismissWithoutResult:
        OverlayService::instance().dismiss("confirm");
        break;
      case Close::maskTap:
        // The mask does not close the confirmation: nothing happens...
        QTest::mouseClick(dialog->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5));
        QCoreApplication::processEvents();
        EXPECT_TRUE(OverlayService::instance().isShowing("confirm"));
        // ... until its route goes away.
        OverlayService::instance().didPop(RouteInfo{}, std::nullopt);
        break;
    }
    EXPECT_EQ(QCoro::waitFor(answer), c.expected);
    // The dialog is gone by the time the answer is read, whichever way it was closed.
    EXPECT_FALSE(OverlayService::instance().isShowing("confirm"));
  }
}

// Escape, as the window receives it from the focused widget: the newest
// dialog closes with its Escape result and the keyboard goes back to where
// it was; a dialog that opts out and the loading indicator stay.
TEST_F(OverlayTest, EscapeClosesTheNewestDialogWithItsEscapeResultAndReturnsTheFocus) {
  AppWindow window;
  window.resize(1080, 650);
  // The overlay root is a child of the window so that key events from the focused widget reach the
  // window's Escape handling.
  auto* root = new QWidget(&window);
  root->resize(window.size());
  auto* owner = new QWidget(root);
  owner->setFocusPolicy(Qt::StrongFocus);
  window.show();
  OverlayService& overlay = OverlayService::instance();
  overlay.attach(root);
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  // Sends Escape to whichever widget holds focus, as a real key press would.
  const auto escape = [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); };

  struct Case {
    const char* name;
    bool showCancel;
    std::optional<bool> expected;
  };
  const Case cases[] = {{"confirm: cancel", true, false},
                        {"notice: no answer", false, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Focus is given back to the owner before each case, because the assertions check that Escape
    // returns it there.
    owner->setFocus(Qt::OtherFocusReason);
    auto answer = AppToast::showConfirm(c.showCancel, "Confirm delete");
    ASSERT_NE(confirmWidget(), nullptr);
    // Showing the dialog takes focus away from the owner.
    ASSERT_NE(QApplication::focusWidget(), owner);
    escape();
    EXPECT_EQ(QApplication::focusWidget(), owner);  // at once, not after the fade
    EXPECT_EQ(QCoro::waitFor(answer), c.expected);
  }

  // A dialog that stays (the save dialog): Escape is used up, nothing closes.
  DialogOptions staying;
  // With escapeDismiss off, Escape is consumed but this dialog stays.
  staying.escapeDismiss = false;
  overlay.show(QStringLiteral("saving"), new QLabel(QStringLiteral("Saving...")), staying);
  escape();
  EXPECT_TRUE(overlay.isShowing(QStringLiteral("saving")));
  overlay.dismiss(QStringLiteral("saving"));
  // Two dialogs: the newer one first.
  overlay.show(QStringLiteral("lower"), new QLabel(QStringLiteral("lower")));
  overlay.show(QStringLiteral("upper"), new QLabel(QStringLiteral("upper")));
  escape();
  EXPECT_FALSE(overlay.isShowing(QStringLiteral("upper")));
  EXPECT_TRUE(overlay.isShowing(QStringLiteral("lower")));
  escape();
  EXPECT_FALSE(overlay.isShowing(QStringLiteral("lower")));
  // The loading indicator holds Escape back.
  overlay.showLoading();
  // While loading shows, Escape is reported as handled and the indicator stays.
  EXPECT_TRUE(overlay.handleEscape());
  EXPECT_TRUE(overlay.isLoading());
  overlay.dismissLoading();
  EXPECT_FALSE(overlay.handleEscape());  // nothing left to close
  // Reset and reattached to the fixture's root so TearDown works on the usual root; the window and
  // its child root are destroyed when the test returns.
  overlay.resetForTests();
  overlay.attach(m_root.get());
}

TEST_F(OverlayTest, ConfirmLayoutDefaultsAndSingleButton) {
  struct Case {
    bool showCancel;
    ConfirmOptions options;
    const char* cancel;
    const char* confirm;
  };
  const Case cases[] = {
      {true, {}, "Cancel", "OK"},
      {false, {}, nullptr, "OK"},
      {true, {.cancelText = "No", .confirmText = "Yes"}, "No", "Yes"},
  };
  for (const Case& c : cases) {
    auto answer = AppToast::showConfirm(c.showCancel, "Please insert the device first!", c.options);
    ToastConfirmWidget* dialog = confirmWidget();
    ASSERT_NE(dialog, nullptr);
    // The dialog is 15% of the window width: qRound(162.0) = 162.
    EXPECT_EQ(dialog->width(), qRound(1080 * 0.15));
    EXPECT_EQ(dialog->contentLabel(), nullptr);  // empty content: no line for it
    ASSERT_NE(dialog->confirmButton(), nullptr);
    // Each button wraps its text in a QLabel that is its child.
    auto text = [](AppGesture* button) { return qobject_cast<QLabel*>(button->child())->text(); };
    EXPECT_EQ(text(dialog->confirmButton()), c.confirm);
    if (c.cancel) {
      ASSERT_NE(dialog->cancelButton(), nullptr);
      EXPECT_EQ(text(dialog->cancelButton()), c.cancel);
    } else {
      EXPECT_EQ(dialog->cancelButton(), nullptr);
      // With no cancel button, the single button spans the whole dialog.
      EXPECT_EQ(dialog->confirmButton()->width(), dialog->width());  // full width
    }
    OverlayService::instance().dismiss("confirm");
    // Closing by tag without a value answers nullopt.
    EXPECT_EQ(QCoro::waitFor(answer), std::nullopt);
  }
}

TEST_F(OverlayTest, ToastsAndNotificationsLeaveAfterTheirTime) {
  OverlayService::instance().setBuilders(
      [](const QString& text) { return new ToastMsgWidget(text); },
      [](const QString& text) { return new ToastLoadingWidget(text); }, {});
  AppToast::showMsg("Select file");
  // The success message goes to the notification slot, so the current toast is still "Select
  // file".
  AppToast::showSuccess("Success");
  auto* toast = qobject_cast<ToastMsgWidget*>(OverlayService::instance().currentToast());
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->text(), "Select file");
  // The text box stays within 85% of the window width, 918 px here.
  EXPECT_LE(toast->boxRect().width(), 1080 * 0.85);
  // Bottom centre, 80 above the bottom edge.
  EXPECT_EQ(toast->geometry().bottom() + 1, 650);
  EXPECT_NE(OverlayService::instance().currentNotify(), nullptr);
  ASSERT_TRUE(QTest::qWaitFor(
      [] {
        return OverlayService::instance().currentToast() == nullptr &&
               OverlayService::instance().currentNotify() == nullptr;
      },
      5000));

  AppToast::showLoading();
  EXPECT_TRUE(OverlayService::instance().isLoading());
  // While loading shows, back is consumed.
  EXPECT_TRUE(OverlayService::instance().handleBack());  // back is held back
  AppToast::dismissLoading();
  EXPECT_FALSE(OverlayService::instance().isLoading());
}

TEST_F(OverlayTest, TaggedDialogsReturnTheirResultAndCloseWithTheirRoute) {
  auto first = OverlayService::instance().showDialog("DeviceSelectionPop", new QLabel("a"));
  auto second = OverlayService::instance().showDialog("save_progress_dialog", new QLabel("b"),
                                                      {.clickMaskDismiss = false});
  EXPECT_EQ(OverlayService::instance().dialogCount(), 2);
  EXPECT_TRUE(OverlayService::instance().dismiss("DeviceSelectionPop", QVariant(7)));
  EXPECT_EQ(QCoro::waitFor(first), std::optional<QVariant>(QVariant(7)));
  EXPECT_TRUE(OverlayService::instance().isShowing("save_progress_dialog"));
  // A route removal closes every dialog that is still open, and each such dialog answers nullopt.
  OverlayService::instance().didRemove(RouteInfo{0, {}, {}}, std::nullopt);
  EXPECT_EQ(QCoro::waitFor(second), std::nullopt);
  EXPECT_EQ(OverlayService::instance().dialogCount(), 0);
}

TEST_F(OverlayTest, DialogsClosedInOneTurnResumeEachCallerOnceWithItsOwnResult) {
  QList<std::pair<QString, OverlayService::DialogResult>> resumed;
  const auto caller = [&](QString tag) -> QCoro::Task<> {
    auto showing = OverlayService::instance().showDialog(tag, new QLabel(tag));
    // Each caller suspends here until its own dialog closes.
    const OverlayService::DialogResult result = co_await std::move(showing);
    resumed.append({tag, result});
    // The next step shows an overlay at once, as a caller's loading indicator does.
    AppToast::showLoading();
  };
  auto first = caller("DeviceSelectionPop");
  auto second = caller("save_progress_dialog");
  OverlayService& overlay = OverlayService::instance();
  EXPECT_TRUE(overlay.dismiss("save_progress_dialog", QVariant(2)));
  // Closed in the reverse of their opening order; the callers then resume in the order of the
  // closes.
  EXPECT_TRUE(overlay.dismiss("DeviceSelectionPop", QVariant(1)));
  // Nothing resumes inside the closes themselves.
  EXPECT_TRUE(resumed.isEmpty());
  QCoro::waitFor(first);
  QCoro::waitFor(second);
  // Gives the callers' follow-up steps, which each show loading, time to run before the results
  // are counted.
  QTest::qWait(20);
  ASSERT_EQ(resumed.size(), 2);
  EXPECT_EQ(resumed.at(0), std::make_pair(QString("save_progress_dialog"),
                                          OverlayService::DialogResult(QVariant(2))));
  EXPECT_EQ(resumed.at(1), std::make_pair(QString("DeviceSelectionPop"),
                                          OverlayService::DialogResult(QVariant(1))));
  AppToast::dismissLoading();
}

TEST_F(OverlayTest, MaskTapClosesDialogsThatAllowIt) {
  auto answer = OverlayService::instance().showDialog(
      "DeviceSelectionPop", new QLabel("popup"),
      {.alignment = Qt::AlignTop | Qt::AlignHCenter, .maskColor = Qt::transparent});
  QWidget* content = OverlayService::instance().dialogContent("DeviceSelectionPop");
  ASSERT_NE(content, nullptr);
  // The popup is top-aligned, so (5, 600) lies on the transparent mask below it, and that tap
  // closes the dialog with no result.
  QTest::mouseClick(content->parentWidget(), Qt::LeftButton, {}, QPoint(5, 600));
  EXPECT_EQ(QCoro::waitFor(answer), std::nullopt);
  // The same click delivered to the window's root meets the mask first.
  auto again = OverlayService::instance().showDialog(
      "DeviceSelectionPop", new QLabel("popup"),
      {.alignment = Qt::AlignTop | Qt::AlignHCenter, .maskColor = Qt::transparent});
  QTest::mouseClick(m_root.get(), Qt::LeftButton, {}, QPoint(5, 600));
  EXPECT_EQ(QCoro::waitFor(again), std::nullopt);
}

}  // namespace
}  // namespace orvex
