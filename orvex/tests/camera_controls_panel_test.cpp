// The camera controls panel over fixture controls: keys as a person presses
// them, auto modes disabling their twins, reset, the note and the error
// line, and legibility at the minimum window in every language.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>

#include "app_core/app_screen_info.h"
#include "app_core/translations_service.h"
#include "controls/camera_controls.h"
#include "controls/fixture_controls.h"
#include "intl/camera_controls_intl.h"
#include "intl/language_intl.h"
#include "tests/support/legibility.h"
#include "theme/app_theme.h"
#include "ui/home/camera_controls_panel.h"

namespace orvex {
namespace {

// The simulation's webcam, with every group present.
QList<CameraControl> webcamControls() {
  // The tests below depend on these numbers: brightness -64..64 from 0, contrast in steps of 5
  // from 50, temperature in steps of 10 from 4600, auto_exposure starting at item 3 (Aperture
  // Priority Mode), and both automatic switches starting on.
  const QJsonArray definitions = QJsonDocument::fromJson(R"([
    {"id": "brightness", "type": "int", "min": -64, "max": 64, "step": 1, "default": 0},
    {"id": "contrast", "type": "int", "min": 0, "max": 100, "step": 5, "default": 50},
    {"id": "saturation", "type": "int", "min": 0, "max": 100, "default": 60},
    {"id": "white_balance_automatic", "type": "bool", "default": 1},
    {"id": "white_balance_temperature", "type": "int", "min": 2800, "max": 6500, "step": 10,
     "default": 4600},
    {"id": "power_line_frequency", "type": "menu", "items": ["Disabled", "50 Hz", "60 Hz"],
     "default": 1},
    {"id": "auto_exposure", "type": "menu", "items": ["Auto Mode", "Manual Mode",
     "Shutter Priority Mode", "Aperture Priority Mode"], "default": 3},
    {"id": "exposure_time_absolute", "type": "int", "min": 3, "max": 2047, "default": 250},
    {"id": "focus_automatic_continuous", "type": "bool", "default": 1},
    {"id": "focus_absolute", "type": "int", "min": 0, "max": 250, "step": 5, "default": 0},
    {"id": "zoom_absolute", "type": "int", "min": 100, "max": 500, "default": 100},
    {"id": "led1_mode", "type": "menu", "items": ["Off", "On", "Blink", "Auto"], "default": 3}
  ])")
                                     .array();
  const FixtureControlsParse parse = parseFixtureControls(definitions);
  // EXPECT rather than ASSERT because gtest's ASSERT macros need a void function; a parse error
  // fails the test but the parsed controls are still returned.
  EXPECT_TRUE(parse.error.isEmpty()) << parse.error.toStdString();
  return parse.controls;
}

// Fixture controls whose writes fail with `kind` (a camera that is busy).
class FailingDevice final : public ControlDevice {
 public:
  // Reads are passed to a real fixture device, so the panel loads the full webcam set; only writes
  // fail.
  explicit FailingDevice(ControlErrorKind kind)
      : m_kind(kind), m_inner(createFixtureControlDevice(webcamControls())) {}
  QList<CameraControl> readControls() override { return m_inner->readControls(); }
  // Every write throws with the configured kind and the control's id, whatever the value, so the
  // first key press is enough to trigger the error line.
  qint64 writeControl(const CameraControl& control, qint64) override {
    throw ControlDeviceError(m_kind, control.id, QStringLiteral("refused"));
  }
  QString describe() const override { return QStringLiteral("failing"); }

 private:
  ControlErrorKind m_kind;
  std::unique_ptr<ControlDevice> m_inner;
};

// Runs the event loop until `done` holds or 5000 ms pass and returns false on timeout, so
// ASSERT_TRUE(waitFor(...)) fails instead of hanging.
bool waitFor(const std::function<bool()>& done) {
  return QTest::qWaitFor(done, 5000);
}

class CameraControlsPanelTest : public ::testing::Test {
 protected:
  void SetUp() override { startIn(LanguageType::en); }
  void TearDown() override {
    // The window, with the panel inside it, goes first because the panel was handed a raw pointer
    // to m_controls; translations are then cleared so the next test starts without them.
    m_window.reset();
    m_controls.reset();
    TranslationsService::instance().clear();
  }

  // Static and callable again, so a test can restart translations in another language before it
  // opens a panel.
  static void startIn(LanguageType language) {
    AppTheme::light(*qApp);
    registerLanguageIntl();
    TranslationsService::instance().start(defaultSupportLanguages(), [language] {
      return AppLocale{languageCode(language), {}};
    });
  }

  // The panel beside a stand-in preview, in a window of `size`.
  void open(std::unique_ptr<ControlDevice> device, QSize size = {820, 540}) {
    // Screen info receives the window size at scale 1.0 before any widget is built.
    AppScreenInfo::instance().update(QSizeF(size), 1.0);
    m_controls = std::make_unique<CameraControls>(std::move(device));
    m_window = std::make_unique<QWidget>();
    m_window->resize(size);
    auto* layout = new QHBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // An empty widget with stretch 1 takes the spare width, which leaves the panel at the side as
    // it would sit beside the preview.
    layout->addWidget(new QWidget(), 1);
    m_panel = new CameraControlsPanel();
    layout->addWidget(m_panel);
    m_panel->setControls(m_controls.get());
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    // Controls arrive through the event loop, so the panel has no rows until isLoaded turns true;
    // only then can the first control take the focus.
    ASSERT_TRUE(waitFor([&] { return m_controls->isLoaded(); }));
    m_panel->focusFirstControl();
  }

  template <typename T>
  T* editor(const char* id) {
    // qobject_cast yields nullptr when the editor is of another widget type, which is what the
    // ASSERT_NE checks catch.
    return qobject_cast<T*>(m_panel->editorFor(QString::fromLatin1(id)));
  }
  // Reads the value held by CameraControls rather than by the widget, so it shows whether a change
  // reached the model.
  qint64 value(const char* id) { return m_controls->control(QString::fromLatin1(id))->value; }
  // Keys go to whichever widget has the focus, so after a Tab they land on the next control.
  static void press(int key) { QTest::keyClick(QApplication::focusWidget(), Qt::Key(key)); }

  std::unique_ptr<CameraControls> m_controls;
  std::unique_ptr<QWidget> m_window;
  CameraControlsPanel* m_panel = nullptr;
};

// The wheel over a control the user has not chosen scrolls the panel (also
// over a list box) and changes nothing; over the focused control it adjusts
// that control.
TEST_F(CameraControlsPanelTest, TheWheelScrollsThePanelUnlessTheControlHasTheFocus) {
  // At a height of 300 the rows overflow, so the scroll area gets a range to move through.
  open(createFixtureControlDevice(webcamControls()), {820, 300});
  auto* scroll = m_panel->findChild<QScrollArea*>()->verticalScrollBar();
  ASSERT_TRUE(waitFor([&] { return scroll->maximum() > 0; }))
      << "the panel must be taller than its window";
  QSignalSpy writes(m_controls.get(), &CameraControls::valueWritten);
  const auto wheel = [](QWidget* over, int notches) {
    const QPointF at(over->width() / 2.0, over->height() / 2.0);
    // An angle delta of 120 is one standard wheel notch; a negative y scrolls down, which raises
    // the scroll bar's value.
    QWheelEvent event(at, over->mapToGlobal(at), {}, {0, -120 * notches}, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(over, &event);
  };
  auto* contrast = editor<QSlider>("contrast");
  auto* powerLine = editor<QComboBox>("power_line_frequency");
  ASSERT_NE(contrast, nullptr);
  ASSERT_NE(powerLine, nullptr);
  const int listIndex = powerLine->currentIndex();
  for (QWidget* over : std::initializer_list<QWidget*>{contrast, powerLine}) {
    const int before = scroll->value();
    wheel(over, 1);
    EXPECT_GT(scroll->value(), before) << over->metaObject()->className();
  }
  EXPECT_EQ(contrast->value(), 10);  // 50 at steps of 5
  EXPECT_EQ(powerLine->currentIndex(), listIndex);
  // Neither wheel turn may have produced a write to the camera.
  EXPECT_TRUE(writes.isEmpty());

  contrast->setFocus();
  const int scrolled = scroll->value();
  // One notch up (notches -1) over the focused slider moves it off 10, the page stays put, and the
  // write follows asynchronously.
  wheel(contrast, -1);
  EXPECT_NE(contrast->value(), 10);
  EXPECT_EQ(scroll->value(), scrolled);
  ASSERT_TRUE(waitFor([&] { return !writes.isEmpty(); }));
}

TEST_F(CameraControlsPanelTest, KeysStepSlidersToggleSwitchesAndMoveOnWithTab) {
  open(createFixtureControlDevice(webcamControls()));
  auto* brightness = editor<QSlider>("brightness");
  ASSERT_NE(brightness, nullptr);
  EXPECT_EQ(QApplication::focusWidget(), brightness);  // the first control has the focus

  QSignalSpy writes(m_controls.get(), &CameraControls::valueWritten);
  struct Step {
    int key;
    qint64 expected;
  };
  // -64..64: a tenth of the range is 13 steps.
  const Step steps[] = {{Qt::Key_Right, 1}, {Qt::Key_Up, 2},   {Qt::Key_PageUp, 15},
                        {Qt::Key_Left, 14}, {Qt::Key_End, 64}, {Qt::Key_PageDown, 51},
                        {Qt::Key_Home, -64}};
  // Each key acts on the value the previous one left: 0 → 1 → 2 → 15 → 14 → 64 → 51 → -64. The
  // label must change at once, while the write is awaited.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.key);
    press(step.key);
    EXPECT_EQ(m_panel->valueLabelFor("brightness")->text(), QString::number(step.expected));
    // Writes arrive later than the label change and older ones stay in the spy, so the wait is on
    // the last write carrying this step's value.
    ASSERT_TRUE(waitFor(
        [&] { return !writes.isEmpty() && writes.last().at(1).toLongLong() == step.expected; }));
  }
  // Contrast steps by its own step of 5.
  press(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), editor<QSlider>("contrast"));
  press(Qt::Key_Right);
  // 50 plus one step of 5 gives 55.
  ASSERT_TRUE(waitFor([&] { return writes.last().at(1).toLongLong() == 55; }));

  // Space switches automatic white balance off: its temperature comes alive.
  auto* automatic = editor<QAbstractButton>("white_balance_automatic");
  auto* temperature = editor<QSlider>("white_balance_temperature");
  ASSERT_FALSE(temperature->isEnabled());
  // Two Tabs go from contrast past saturation to the white balance switch.
  press(Qt::Key_Tab);
  press(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), automatic);
  press(Qt::Key_Space);
  ASSERT_TRUE(waitFor([&] { return temperature->isEnabled(); }));
  EXPECT_FALSE(automatic->isChecked());
  EXPECT_EQ(value("white_balance_automatic"), 0);
  press(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), temperature);
  press(Qt::Key_Right);
  // 4600 plus one step of 10 gives 4610.
  ASSERT_TRUE(waitFor([&] { return writes.last().at(1).toLongLong() == 4610; }));
  press(Qt::Key_Space);  // a slider ignores Space
  EXPECT_EQ(m_panel->valueLabelFor("white_balance_temperature")->text(), "4610");
}

TEST_F(CameraControlsPanelTest, AutoModesDisableTheirTwinsAndResetPutsDefaultsBack) {
  open(createFixtureControlDevice(webcamControls()));
  // A four-way exposure menu is a list; choosing manual frees the exposure time.
  auto* exposureMode = editor<QComboBox>("auto_exposure");
  ASSERT_NE(exposureMode, nullptr);
  auto* exposureTime = editor<QSlider>("exposure_time_absolute");
  // Item 3 of the exposure menu is an automatic mode, so the exposure time starts disabled.
  EXPECT_FALSE(exposureTime->isEnabled());
  exposureMode->setFocus();
  EXPECT_EQ(exposureMode->currentText(), "Aperture Priority Mode");
  // Up moves a list box to the previous item, so two presses go from index 3 to index 1, Manual
  // Mode.
  press(Qt::Key_Up);
  press(Qt::Key_Up);
  ASSERT_TRUE(waitFor([&] { return value("auto_exposure") == 1; }));
  ASSERT_TRUE(waitFor([&] { return exposureTime->isEnabled(); }));
  // Auto focus is a switch; its focus distance stays disabled while it is on.
  EXPECT_TRUE(editor<QAbstractButton>("focus_automatic_continuous")->isChecked());
  EXPECT_FALSE(editor<QSlider>("focus_absolute")->isEnabled());
  // The camera's English menu texts the tables know are translated.
  EXPECT_EQ(editor<QComboBox>("power_line_frequency")->itemText(0),
            tr(CameraControlsIntl::menuOff));

  // Reset writes every default back, so exposure returns to item 3 and its time is disabled again.
  QTest::mouseClick(m_panel->resetButton(), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return value("auto_exposure") == 3 && !exposureTime->isEnabled(); }));
  EXPECT_EQ(exposureMode->currentText(), "Aperture Priority Mode");
}

TEST_F(CameraControlsPanelTest, ACameraWithoutControlsShowsTheNoteAndAFailureTheErrorLine) {
  // With an empty control list there is nothing to reset, so the button stays disabled and only
  // the note shows.
  open(createFixtureControlDevice({}));
  ASSERT_TRUE(waitFor([&] { return m_panel->noteLabel()->isVisible(); }));
  EXPECT_EQ(m_panel->noteLabel()->text(), tr(CameraControlsIntl::noControls));
  EXPECT_FALSE(m_panel->resetButton()->isEnabled());
  EXPECT_FALSE(m_panel->errorLabel()->isVisible());

  // German, and a camera that refuses every write: the slider goes back.
  startIn(LanguageType::de);
  // A second open replaces the window and the controls, this time with German texts and a device
  // whose writes always fail.
  open(std::make_unique<FailingDevice>(ControlErrorKind::busy));
  EXPECT_FALSE(m_panel->noteLabel()->isVisible());
  press(Qt::Key_Right);
  ASSERT_TRUE(waitFor([&] { return m_panel->errorLabel()->isVisible(); }));
  EXPECT_EQ(m_panel->errorLabel()->text(), "Die Kamera ist belegt. Bitte erneut versuchen.");
  // The slider counts steps from its minimum, so position 64 on -64..64 is the value 0 it had
  // before the refused write.
  ASSERT_TRUE(waitFor([&] { return editor<QSlider>("brightness")->value() == 64; }));
  EXPECT_EQ(m_panel->valueLabelFor("brightness")->text(), "0");
}

TEST(CameraControlsIntlTest, EveryKeyHasATextInEverySupportedLanguageAndIsRegistered) {
  const IntlKeySet set = cameraControlsIntlKeySet();
  // One name per enum value, so the loop below covers every key.
  ASSERT_EQ(set.valueNames.size(), kCameraControlsIntlCount);
  for (int i = 0; i < kCameraControlsIntlCount; ++i) {
    const auto key = static_cast<CameraControlsIntl>(i);
    // Each enum value must map to the same text key through the set and through textKey.
    SCOPED_TRACE(textKey(key).toStdString());
    EXPECT_EQ(set.textKey(i), textKey(key));
    for (LanguageType language : defaultSupportLanguages()) {
      EXPECT_FALSE(text(key, language).isEmpty()) << languageCode(language).toStdString();
    }
  }
  registerLanguageIntl();
  // After the registration check, translation is started in Japanese to see a looked-up text
  // arrive through tr.
  TranslationsService::instance().start(defaultSupportLanguages(), [] {
    return AppLocale{QStringLiteral("ja"), {}};
  });
  EXPECT_EQ(tr(CameraControlsIntl::brightness), QStringLiteral("明るさ"));
  // This test has no fixture TearDown, so it clears translations itself.
  TranslationsService::instance().clear();
}

// The panel at the minimum window beside the preview, in every language:
// texts readable and whole, every control named from the tables. With
// ORVEX_SCREENSHOT_DIR the panel is saved.
class CameraControlsPanelLegibilityTest : public CameraControlsPanelTest,
                                          public ::testing::WithParamInterface<LanguageType> {};

TEST_P(CameraControlsPanelLegibilityTest, ReadableAndNamedAtTheMinimumWindow) {
  // SetUp already started English; this restarts translations in the parameter's language before
  // the panel is built.
  startIn(GetParam());
  open(createFixtureControlDevice(webcamControls()));
  // The rows are built when the controls arrive; their layout settles on the
  // event loop after that.
  (void)QTest::qWaitFor([&] { return test::illegibleTexts(m_window.get()).isEmpty(); }, 2000);
  const QString outDir = qEnvironmentVariable("ORVEX_SCREENSHOT_DIR");
  if (!outDir.isEmpty()) {
    // mkpath creates any missing folders, so the directory in the variable need not exist
    // beforehand.
    QDir().mkpath(outDir);
    m_window->grab().save(
        QStringLiteral("%1/camera_controls_%2.png").arg(outDir, languageCode(GetParam())));
  }
  const QStringList problems = test::illegibleTexts(m_window.get());
  EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
  const QStringList unnamed = test::unnamedControls(m_window.get(), GetParam());
  EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(u'\n').toStdString();
  // At the default 820x540 window the panel must keep at least 260 pixels of width.
  EXPECT_GE(m_panel->width(), 260);
  EXPECT_EQ(m_panel->noteLabel()->isVisible(), false);
}

INSTANTIATE_TEST_SUITE_P(Languages, CameraControlsPanelLegibilityTest,
                         ::testing::ValuesIn(defaultSupportLanguages()),
                         [](const ::testing::TestParamInfo<LanguageType>& p) {
                           // Test names come from language codes, which gtest requires to be made
                           // of letters, digits and underscores.
                           return languageCode(p.param).toStdString();
                         });

}  // namespace
}  // namespace orvex
