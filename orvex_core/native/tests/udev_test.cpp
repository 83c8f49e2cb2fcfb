// The Linux backend against devices emulated with umockdev: the sysfs
// mapping onto the Windows model, and plug and unplug seen by the watcher.
// Needs umockdev's preload (CTest runs these under umockdev-wrapper); skips
// where it is not active.
#include <gtest/gtest.h>

#include "test_support.h"

#ifdef ORVEX_HAVE_UMOCKDEV
#include <umockdev.h>

#include <cstdlib>
#include <cstring>

#include "platform/linux/udev_device_install_api.h"
#include "platform/linux/udev_notification_window.h"
#endif

namespace orvex_core::testing {
namespace {

using host::EncodableList;
using host::EncodableMap;
using host::EncodableValue;

#ifdef ORVEX_HAVE_UMOCKDEV

// Sysfs path of the root hub. Every testbed device, and the mouse plugged in later, sits under it;
// uevents need it prefixed with "/sys".
constexpr const char* kBus = "/devices/pci0000:00/0000:00:14.0/usb1";

// A root hub, a composite webcam with its video4linux capture and metadata
// nodes, a single-function video device, a hub with a keyboard without serial
// behind it, and a reader on a hard-wired port.
std::string Testbed() {
  std::string bus = kBus;
  // Each block is one umockdev device, separated by a blank line. "P:" gives the sysfs path, "E:"
  // udev properties, "A:" sysfs attributes, and "N:" the device node name. The pieces are joined
  // so every path shares kBus.
  return "P: " + bus + R"(
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
A: idVendor=1d6b
A: idProduct=0002
A: bcdDevice=0601
A: bDeviceClass=09
A: product=xHCI Host Controller
A: devnum=1

P: )" + bus +
         R"(/1-1
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
A: idVendor=046d
A: idProduct=0825
A: bcdDevice=0012
A: product=Test Webcam
A: serial=ABC123
A: bDeviceClass=ef
A: bDeviceSubClass=02
A: bDeviceProtocol=01
A: bNumInterfaces= 2
A: devnum=2
A: removable=removable

P: )" + bus +
         R"(/1-1/1-1:1.0
E: DEVTYPE=usb_interface
E: SUBSYSTEM=usb
A: bInterfaceClass=0e
A: bInterfaceSubClass=01
A: bInterfaceProtocol=00
A: bInterfaceNumber=00

P: )" + bus +
         R"(/1-1/1-1:1.1
E: DEVTYPE=usb_interface
E: SUBSYSTEM=usb
A: bInterfaceClass=0e
A: bInterfaceSubClass=02
A: bInterfaceProtocol=00
A: bInterfaceNumber=01

P: )" + bus +
         R"(/1-1/1-1:1.0/video4linux/video0
N: video0
E: SUBSYSTEM=video4linux
E: ID_V4L_CAPABILITIES=:capture:
A: name=HD Webcam C270
A: index=0

P: )" + bus +
         R"(/1-1/1-1:1.0/video4linux/video1
N: video1
E: SUBSYSTEM=video4linux
E: ID_V4L_CAPABILITIES=:
A: name=HD Webcam C270
A: index=1

P: )" + bus +
         R"(/1-2
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
A: idVendor=1bcf
A: idProduct=2c9a
A: bcdDevice=0100
A: product=USB Video
A: serial=sf01
A: bDeviceClass=00
A: devnum=3

P: )" + bus +
         R"(/1-2/1-2:1.0
E: DEVTYPE=usb_interface
E: SUBSYSTEM=usb
A: bInterfaceClass=0e
A: bInterfaceSubClass=01
A: bInterfaceProtocol=00
A: bInterfaceNumber=00

P: )" + bus +
         R"(/1-2/1-2:1.0/video4linux/video2
N: video2
E: SUBSYSTEM=video4linux
E: ID_V4L_CAPABILITIES=:capture:
A: name=Solo Video
A: index=0

P: )" + bus +
         R"(/1-3
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
A: idVendor=05e3
A: idProduct=0608
A: bcdDevice=6070
A: product=USB2.0 Hub
A: bDeviceClass=09
A: bDeviceProtocol=01
A: devnum=4

P: )" + bus +
         R"(/1-3/1-3:1.0
E: DEVTYPE=usb_interface
E: SUBSYSTEM=usb
A: bInterfaceClass=09
A: bInterfaceNumber=00

P: )" + bus +
         R"(/1-3/1-3.1
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
A: idVendor=046d
A: idProduct=c31c
A: bcdDevice=6400
A: product=USB Keyboard
A: bDeviceClass=00
A: devnum=5

P: )" + bus +
         R"(/1-3/1-3.1/1-3.1:1.0
E: DEVTYPE=usb_interface
E: SUBSYSTEM=usb
A: bInterfaceClass=03
A: bInterfaceSubClass=01
A: bInterfaceProtocol=01
A: bInterfaceNumber=00

P: )" + bus +
         R"(/1-4
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
A: idVendor=06cb
A: idProduct=00bd
A: bcdDevice=0000
A: serial=fp 1
A: bDeviceClass=ff
A: devnum=6
A: removable=unknown
A: port/connect_type=hardwired
E: ID_MODEL_FROM_DATABASE=Touch Fingerprint Reader
)";
}

class UdevTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The preload redirects /sys and /dev and carries the testbed's uevents;
    // without it the real system would be enumerated.
    const char* preload = std::getenv("LD_PRELOAD");
    // A substring match accepts any preload list that contains the umockdev library.
    if (!preload || !std::strstr(preload, "libumockdev-preload")) {
      // Skipping leaves testbed_ null, which TearDown checks.
      GTEST_SKIP() << "umockdev's preload is not active; run under umockdev-wrapper";
    }
    testbed_ = umockdev_testbed_new();
    // Only checked after the preload test, since outside the mock environment the testbed would
    // not shadow /sys.
    ASSERT_TRUE(umockdev_in_mock_environment());
    GError* error = nullptr;
    // On failure the GError message is appended to the assertion output.
    ASSERT_TRUE(umockdev_testbed_add_from_string(testbed_, Testbed().c_str(), &error))
        << (error ? error->message : "");
  }
  void TearDown() override {
    if (testbed_) g_object_unref(testbed_);
  }

  UMockdevTestbed* testbed_ = nullptr;
};

// One row per record expected, in the order the enumeration returns them.
struct Expected {
  std::string device_id;
  std::string serial;
  std::string name;
  std::string type;
  bool built_in;
};

TEST_F(UdevTest, MapsSysfsDevicesOntoTheRecordsWindowsWouldGive) {
  ConsoleCapture console;
  FakeRunLoop run_loop;
  // Built without a messenger; this test checks only enumeration and the console lines it writes.
  OrvexCorePlugin plugin(PlatformBackends{std::make_unique<UdevDeviceInstallApi>(),
                                          std::make_unique<UdevNotificationWindow>(&run_loop)});
  // The testbed has a root hub and four devices below it. The five expected records have no root
  // hub entry, and interfaces and video4linux nodes do not get records of their own.
  EncodableList devices = plugin.EnumerateUsbDevices();
  // A deviceId is the vendor and product ids in decimal, then a USB_VID_/PID_ token in upper-case
  // hex with the serial or port path. For the webcam, 0x046D is 1133 and 0x0825 is 2085.
  const Expected expected[] = {
      // Composite: the token of its video interface, the V4L2 card name.
      {"1133-2085-USB_VID_046D&PID_0825_ABC123", "ABC123&0000", "HD Webcam C270", "camera", false},
      // Single function: its own serial (uppercased), camera by class.
      {"7119-11418-USB_VID_1BCF&PID_2C9A_SF01", "SF01", "USB Video", "camera", false},
      {"1507-1544-USB_VID_05E3&PID_0608_1-3", "1-3", "USB2.0 Hub", "hub", false},
      // No serial: the port path is the token.
      {"1133-49948-USB_VID_046D&PID_C31C_1-3.1", "1-3.1", "USB Keyboard", "keyboard", false},
      // A serial with a space is not usable; a hard-wired port is built in.
      {"1739-189-USB_VID_06CB&PID_00BD_1-4", "1-4", "Touch Fingerprint Reader", "other", true},
  };
  // Asserted, not expected, so the loop below cannot index past expected.
  ASSERT_EQ(devices.size(), std::size(expected));
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const auto& record = devices[i].get<EncodableMap>();
    // Prints the whole record next to any failed expectation inside this iteration.
    SCOPED_TRACE(Describe(devices[i]));
    EXPECT_EQ(*host::GetIf<std::string>(record, "deviceId"), expected[i].device_id);
    EXPECT_EQ(*host::GetIf<std::string>(record, "serialNumber"), expected[i].serial);
    EXPECT_EQ(*host::GetIf<std::string>(record, "productName"), expected[i].name);
    EXPECT_EQ(*host::GetIf<std::string>(record, "deviceType"), expected[i].type);
    EXPECT_EQ(*host::GetIf<bool>(record, "isBuiltIn"), expected[i].built_in);
  }
  // The Windows forms the substring tests run on.
  for (const char* line : {"Hardware ID: USB\\VID_046D&PID_0825&REV_0012",
                           "Compatible IDs: USB\\DevClass_ef&SubClass_02&Prot_01",
                           "Child: USB\\VID_046D&PID_0825&MI_00\\ABC123&0000",
                           "Compatible IDs: USB\\Class_0e&SubClass_01&Prot_00",
                           "Compatible IDs: USB\\Class_09&SubClass_00&Prot_01",
                           "Compatible IDs: USB\\Class_03&SubClass_01&Prot_01",
                           "Compatible IDs: USB\\Class_ff&SubClass_00&Prot_00",
                           "Device identified as built-in (removable flag not set)"}) {
    // Exactly one each, from this single enumeration. Missing class fields are given as 00: the
    // reader sets only bDeviceClass=ff, so it reads SubClass_00&Prot_00, and the hub, with no
    // bDeviceSubClass, reads SubClass_00&Prot_01. The built-in line comes from the reader, whose
    // removable flag is unknown and whose port is hard-wired.
    EXPECT_EQ(console.Count(line), 1u) << line;
  }
}

TEST_F(UdevTest, WatcherSeesAHotplugAddAndRemove) {
  ConsoleCapture console;
  FakeRunLoop run_loop;
  RecordingMessenger messenger;
  // Created with the messenger so the watcher's events are recorded.
  auto plugin = OrvexCorePlugin::Create(
      &messenger, PlatformBackends{std::make_unique<UdevDeviceInstallApi>(),
                                   std::make_unique<UdevNotificationWindow>(&run_loop)});
  // The watcher registers once as part of creating the plugin.
  ASSERT_EQ(console.Count("Successfully registered for USB device notifications"), 1u);
  ReplyRecord baseline;
  // The baseline query fills the known list with the five testbed devices, so the mouse is the
  // only difference the watcher can find later.
  plugin->HandleMethodCall(host::MethodCall{"getInsertedUsbDevices", {}},
                           RecordingResult(baseline));
  ASSERT_EQ(baseline.value.get<EncodableList>().size(), 5u);

  // The mouse sits on bus port 5, so its port path, and the tail of its deviceId, is 1-5.
  const std::string mouse = std::string(kBus) + "/1-5";
  GError* error = nullptr;
  // The device is added to the testbed before its uevent, so the enumeration the event triggers
  // can find it.
  ASSERT_TRUE(umockdev_testbed_add_from_string(testbed_,
                                               ("P: " + mouse + R"(
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
A: idVendor=046d
A: idProduct=c077
A: bcdDevice=7200
A: product=USB Optical Mouse
A: bDeviceClass=00
A: devnum=7

P: )" + mouse + R"(/1-5:1.0
E: DEVTYPE=usb_interface
E: SUBSYSTEM=usb
A: bInterfaceClass=03
A: bInterfaceSubClass=01
A: bInterfaceProtocol=02
A: bInterfaceNumber=00
)")
                                                   .c_str(),
                                               &error))
      << (error ? error->message : "");
  const std::string syspath = "/sys" + mouse;
  // The uevent travels over a real descriptor the watcher watches through the run loop, so it only
  // arrives through PollFds.
  umockdev_testbed_uevent(testbed_, syspath.c_str(), "add");

  auto wait_for_line = [&](const std::string& line) {
    // Polls real descriptors for up to 50 rounds of 100 ms (about 5 seconds). It stops as soon as
    // the line has been logged at least once.
    for (int i = 0; i < 50 && console.Count(line) == 0; ++i) run_loop.PollFds(100);
    return console.Count(line) > 0;
  };
  ASSERT_TRUE(wait_for_line("HandleDeviceChange called, wParam=32768"));
  // The change only arms the debounce timer; advancing the fake clock by 300 ms makes it fire and
  // run the comparison.
  run_loop.Advance(300);
  ASSERT_EQ(messenger.calls.size(), 1u);
  EXPECT_EQ(messenger.calls[0].method, "usbDeviceAdded");
  const EncodableValue added = messenger.calls[0].arguments;
  // 49271 is 0xC077. With no serial attribute, the port path 1-5 ends the id.
  EXPECT_EQ(*host::GetIf<std::string>(added.get<EncodableMap>(), "deviceId"),
            "1133-49271-USB_VID_046D&PID_C077_1-5");
  EXPECT_EQ(*host::GetIf<std::string>(added.get<EncodableMap>(), "deviceType"), "mouse");

  umockdev_testbed_uevent(testbed_, syspath.c_str(), "remove");
  // The remove uevent is sent while the sysfs entry still exists, and the entry is dropped before
  // the timer's enumeration runs.
  umockdev_testbed_remove_device(testbed_, syspath.c_str());
  ASSERT_TRUE(wait_for_line("HandleDeviceChange called, wParam=32772"));
  // The same 300 ms debounce as the add, on the fake clock.
  run_loop.Advance(300);
  ASSERT_EQ(messenger.calls.size(), 2u);
  EXPECT_EQ(messenger.calls[1].method, "usbDeviceRemoved");
  // The removal carries the record exactly as it was sent on add.
  EXPECT_EQ(messenger.calls[1].arguments, added);
}

#else

// Stands in when built without umockdev, so the suite reports a skip instead of having no tests.
TEST(UdevTest, NeedsUmockdev) {
  GTEST_SKIP() << "built without umockdev (libumockdev-dev)";
}

#endif

}  // namespace
}  // namespace orvex_core::testing
