// usb_probe: loads the USB device plugin, asks it for the inserted USB
// devices and prints them as JSON, one record per line (after the plugin's
// own console lines). With --watch it keeps running and prints each
// usbDeviceAdded / usbDeviceRemoved event as it arrives, until interrupted.
//
// The host is our own small one (probe_host.h), not the application's Qt
// runtime: the same program is built for Linux and Windows, and on Linux it
// starts without loading Qt. With ORVEX_SIMULATION naming a fixture file the
// plugin reports the fixture instead of the real devices; the Linux and the
// Windows build then print the same bytes.
#include <cstdio>
#include <memory>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "event_loop.h"
#include "host/client/method_channel.h"
#include "json_text.h"
#include "probe_host.h"

namespace {

constexpr const char* kUsage =
    "usage: usb_probe [--watch]\n"
    "  Prints the USB devices the plugin enumerates, one JSON record per line.\n"
    "  --watch  keep running and print each plug and unplug event (Ctrl+C ends)\n";

void PrintLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bool watch = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--watch") {
      watch = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "usb_probe: unknown argument \"%s\"\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
#ifdef _WIN32
  // Lines end in "\n" as on Linux, so the two builds print the same bytes (the
  // plugin shares this C runtime, and with it this mode).
  _setmode(_fileno(stdout), _O_BINARY);
#endif

  std::unique_ptr<usb_probe::EventLoop> loop = usb_probe::CreateEventLoop();
  int exit_code = 0;
  {
    usb_probe::ProbeHost host(*loop);
    host.trace = [](const std::string& line) {
      std::fprintf(stderr, "usb_probe: %s\n", line.c_str());
    };
    if (host.LoadPlugin("orvex_core_plugin", "OrvexCorePluginRegisterWithRegistrar")) {
      return 1;  // the trace function has reported it
    }

    host::MethodChannel channel(host.messenger(), "orvex_core");
    if (watch) {
      channel.SetMethodCallHandler([](const host::MethodCall& call, auto result) {
        if (call.method == "usbDeviceAdded" || call.method == "usbDeviceRemoved") {
          host::EncodableMap line{{"event", call.method}, {"record", call.arguments}};
          PrintLine(usb_probe::ToJson(host::EncodableValue(std::move(line))));
        }
        result->Success();
      });
      loop->QuitOnInterrupt();
    }

    bool answered = false;
    auto finish = [&](int code) {
      exit_code = code;
      answered = true;
      if (!watch || code != 0) loop->Quit();
    };
    channel.InvokeMethod(
        "getInsertedUsbDevices", host::EncodableValue(),
        std::make_unique<host::MethodResultFunctions>(
            [&](const host::EncodableValue& value) {
              if (const auto* devices = value.get_if<host::EncodableList>()) {
                for (const host::EncodableValue& device : *devices) {
                  PrintLine(usb_probe::ToJson(device));
                }
              }
              finish(0);
            },
            [&](const std::string& code, const std::string& message, const host::EncodableValue&) {
              std::fprintf(stderr, "usb_probe: getInsertedUsbDevices failed: %s %s\n", code.c_str(),
                           message.c_str());
              finish(1);
            },
            [&] {
              std::fprintf(stderr,
                           "usb_probe: the plugin does not implement getInsertedUsbDevices\n");
              finish(1);
            }));
    loop->Run();
    if (!answered) exit_code = 1;  // interrupted before the answer
    // The channel goes before the host, and the host (with the plugin) before the loop.
  }
  return exit_code;
}
