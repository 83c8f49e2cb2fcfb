// The per-camera store: identities, clamping and dropping on reopening, a
// damaged file set aside, and the values coming back after a re-plug.
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "controls/camera_controls.h"
#include "controls/camera_controls_memory.h"
#include "controls/control_value_store.h"
#include "controls/fixture_controls.h"
#include "test_helpers.h"
#include "test_support/trace_recorder.h"

namespace orvex {
namespace {

using test::waitFor;

// Camera keys as capture's UsbIdentity::key() makes them.
const QString kWebcam = QStringLiteral("046d:0825:ABC123");
const QString kTwinWithoutSerial = QStringLiteral("046d:0825@1-2");

// Each test gets its own temporary directory. The path points into a "settings" subdirectory that
// the test never creates, so the writes below succeed only because the store makes it.
class ControlValueStoreTest : public ::testing::Test {
 protected:
  QString path() const { return m_dir.filePath("settings/camera_controls.json"); }
  QTemporaryDir m_dir;
};

// Several things are checked here: the last value remembered for a control wins (14 over 12), keys
// differing only after vendor and product are kept apart, and an empty identity is dropped. The
// values reach the file when the store is destroyed, so a second store on the same path reads them
// back.
TEST_F(ControlValueStoreTest, ValuesAreKeptPerCameraAcrossStores) {
  {
    ControlValueStore store(path());
    store.remember(kWebcam, "brightness", 12);
    store.remember(kWebcam, "brightness", 14);
    store.remember(kTwinWithoutSerial, "contrast", 30);
    store.remember(QString(), "contrast", 99);  // no identity: not kept
  }                                             // written at destruction
  ControlValueStore reopened(path());
  EXPECT_EQ(reopened.storedValues(kWebcam), (QMap<QString, qint64>{{"brightness", 14}}));
  EXPECT_EQ(reopened.storedValues(kTwinWithoutSerial), (QMap<QString, qint64>{{"contrast", 30}}));
  // forget changes only the store in memory. flush writes it, and a third store opened on the path
  // shows that the file itself lost the camera.
  reopened.forget(kWebcam);
  ASSERT_TRUE(reopened.flush());
  EXPECT_TRUE(ControlValueStore(path()).storedValues(kWebcam).isEmpty());
}

// The values are traced against test::webcamControls(). Brightness 200 is clamped to the maximum
// 64. Contrast 33 goes onto the nearest step of 5 from 0, which is 35 (2 away, against 3 for 30).
// Menu index 7 is fitted to the last item, 2. Backlight compensation is not in the list at all, so
// it is left out.
TEST_F(ControlValueStoreTest, RestoringClampsToThePresentRangeAndDropsWhatTheCameraLost) {
  {
    ControlValueStore store(path());
    store.remember(kWebcam, "brightness", 200);          // above 64
    store.remember(kWebcam, "contrast", 33);             // between steps of 5
    store.remember(kWebcam, "power_line_frequency", 7);  // no such item
    store.remember(kWebcam, "white_balance_automatic", 0);
    store.remember(kWebcam, "backlight_compensation", 2);  // not reported any more
  }
  ControlValueStore store(path());
  // The result depends on the controls passed in, not only on what was stored, which is why the
  // same stored data can restore differently after the camera's controls change.
  const QMap<QString, qint64> restore = store.valuesToRestore(kWebcam, test::webcamControls());
  EXPECT_EQ(restore, (QMap<QString, qint64>{{"brightness", 64},
                                            {"contrast", 35},
                                            {"power_line_frequency", 2},
                                            {"white_balance_automatic", 0}}));
  // flushing after valuesToRestore shows that the dropped control is removed from the file as
  // well, not only filtered from the returned map.
  ASSERT_TRUE(store.flush());
  EXPECT_FALSE(ControlValueStore(path()).storedValues(kWebcam).contains("backlight_compensation"));
}

// The five contents are a truncated document, a top-level array, an unknown version, a non-integer
// value and a camera entry that is not an object. Each one must leave the store empty, keep the
// original bytes in a file set aside, leave one trace line, and let new values be saved under the
// original name.
TEST_F(ControlValueStoreTest, ADamagedFileIsSetAsideAndTheStoreStartsEmpty) {
  const char* damaged[] = {
      "{\"version\": 1, \"cameras\": {\"046d:0825:serial:ABC123\": {\"brightness\": 1",
      "[1, 2, 3]",
      "{\"version\": 7, \"cameras\": {}}",
      "{\"version\": 1, \"cameras\": {\"046d:0825:serial:ABC123\": {\"brightness\": \"x\"}}}",
      "{\"version\": 1, \"cameras\": {\"046d:0825:serial:ABC123\": 5}}",
  };
  for (const char* content : damaged) {
    SCOPED_TRACE(content);
    // A fresh directory for each case makes the entryList below find only the file this case set
    // aside.
    QTemporaryDir dir;
    const QString file = dir.filePath("camera_controls.json");
    {
      QFile out(file);
      ASSERT_TRUE(out.open(QIODevice::WriteOnly));
      out.write(content);
    }
    // The recorder is created before the store so that it catches the "is damaged" line written
    // while the file is read.
    test::TraceRecorder traces;
    {
      ControlValueStore store(file);
      EXPECT_TRUE(store.storedValues(kWebcam).isEmpty());
      store.remember(kWebcam, "brightness", 3);
    }
    // The pattern accepts any suffix after "damaged-". Exactly one match means a single file is
    // set aside per damaged read.
    const QStringList aside = QDir(dir.path()).entryList({"camera_controls.json.damaged-*"});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(dir.filePath(aside.first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray(content));  // nothing of it is lost
    EXPECT_EQ(traces.startingWith("Camera controls: " + file + " is damaged").size(), 1);
    // The remembered brightness was written at destruction to the original path, replacing the
    // damaged content there.
    EXPECT_EQ(ControlValueStore(file).storedValues(kWebcam),
              (QMap<QString, qint64>{{"brightness", 3}}));
  }
}

// CameraControlsMemory links a CameraControls to the store under one camera key. Values written
// are remembered, a new binding on a fresh device brings them back, and a reset forgets them.
TEST_F(ControlValueStoreTest, AChangedValueComesBackWhenTheCameraIsOpenedAgain) {
  ControlValueStore store(path());
  {
    CameraControls controls(createFixtureControlDevice(test::webcamControls()));
    new CameraControlsMemory(&controls, &store, kWebcam, &controls);
    ASSERT_TRUE(waitFor([&] { return controls.isLoaded(); }));
    controls.setValue("white_balance_automatic", 0);
    controls.setValue("brightness", 20);
    // Two entries are expected: the auto mode and the brightness. The temperature is set only
    // after both are stored, so white balance is already manual on the device when it arrives.
    ASSERT_TRUE(waitFor([&] { return store.storedValues(kWebcam).size() == 2; }));
    controls.setValue("white_balance_temperature", 3200);
    ASSERT_TRUE(waitFor([&] { return store.storedValues(kWebcam).size() == 3; }));
  }
  // Plugged again: a fresh device at its defaults, and a new binding.
  CameraControls controls(createFixtureControlDevice(test::webcamControls()));
  // The fresh fixture device starts from its own defaults, so any value that differs from them
  // after loading came from the store through this binding.
  new CameraControlsMemory(&controls, &store, kWebcam, &controls);
  // control() is checked for null because the list may not be loaded yet when the wait begins.
  ASSERT_TRUE(waitFor([&] {
    const auto temperature = controls.control("white_balance_temperature");
    return temperature && temperature->value == 3200;
  }));
  EXPECT_EQ(controls.control("brightness")->value, 20);
  EXPECT_EQ(controls.control("white_balance_automatic")->value, 0);

  // Reset forgets them.
  QSignalSpy restored(&controls, &CameraControls::defaultsRestored);
  // The reset also empties the camera's entry in the store, so a later re-plug would not bring the
  // old values back.
  controls.resetToDefaults();
  ASSERT_TRUE(waitFor([&] { return restored.size() == 1; }));
  EXPECT_TRUE(store.storedValues(kWebcam).isEmpty());
  EXPECT_EQ(controls.control("brightness")->value, 0);
}

}  // namespace
}  // namespace orvex
