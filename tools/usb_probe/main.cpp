// usb_probe: loads the USB device plugin through the host runtime exactly as
// the application does, asks it for the inserted USB devices and prints them
// as JSON, one record per line (after the plugin's own console lines). With
// --watch it keeps running and prints each usbDeviceAdded / usbDeviceRemoved
// event as it arrives, until interrupted.
//
// With ORVEX_SIMULATION naming a fixture file the plugin reports the fixture
// instead of the real devices.
#include <QCoreApplication>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "host/client/method_channel.h"
#include "host/runtime/host_runtime.h"
#include "json_text.h"

namespace {

constexpr const char* kUsage =
    "usage: usb_probe [--watch]\n"
    "  Prints the USB devices the plugin enumerates, one JSON record per line.\n"
    "  --watch  keep running and print each plug and unplug event (Ctrl+C ends)\n";

int g_signal_fds[2] = {-1, -1};

void OnSignal(int) {
  char byte = 1;
  // Async-signal-safe: the event loop reads the byte and quits.
  [[maybe_unused]] ssize_t ignored = write(g_signal_fds[1], &byte, 1);
}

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

  QCoreApplication app(argc, argv);
  int exit_code = 0;
  {
    host::HostRuntime runtime;
    runtime.setTraceFunction([](const QString& line) {
      std::fprintf(stderr, "usb_probe: %s\n", line.toLocal8Bit().constData());
    });
    if (auto error = runtime.loadPlugin(QStringLiteral("orvex_core_plugin"),
                                        QStringLiteral("OrvexCorePluginRegisterWithRegistrar"))) {
      return 1;  // the trace function has reported it
    }

    host::MethodChannel channel(runtime.messenger(), "orvex_core");
    if (watch) {
      channel.SetMethodCallHandler([](const host::MethodCall& call, auto result) {
        if (call.method == "usbDeviceAdded" || call.method == "usbDeviceRemoved") {
          host::EncodableMap line{{"event", call.method}, {"record", call.arguments}};
          PrintLine(usb_probe::ToJson(host::EncodableValue(std::move(line))));
        }
        result->Success();
      });
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_fds) == 0) {
        auto* notifier = new QSocketNotifier(g_signal_fds[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        std::signal(SIGINT, OnSignal);
        std::signal(SIGTERM, OnSignal);
      }
    }

    channel.InvokeMethod(
        "getInsertedUsbDevices", host::EncodableValue(),
        std::make_unique<host::MethodResultFunctions>(
            [&](const host::EncodableValue& value) {
              if (const auto* devices = value.get_if<host::EncodableList>()) {
                for (const host::EncodableValue& device : *devices) {
                  PrintLine(usb_probe::ToJson(device));
                }
              }
              if (!watch) app.quit();
            },
            [&](const std::string& code, const std::string& message, const host::EncodableValue&) {
              std::fprintf(stderr, "usb_probe: getInsertedUsbDevices failed: %s %s\n", code.c_str(),
                           message.c_str());
              exit_code = 1;
              app.quit();
            },
            [&] {
              std::fprintf(stderr,
                           "usb_probe: the plugin does not implement getInsertedUsbDevices\n");
              exit_code = 1;
              app.quit();
            }));
    app.exec();
    // The runtime (and with it the plugin) goes before the application object.
  }
  return exit_code;
}
