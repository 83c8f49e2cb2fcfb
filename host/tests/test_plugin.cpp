// A small real plugin for the host's channel tests.
#include <memory>
#include <stdexcept>

#include "host/client/method_channel.h"
#include "host/client/plugin_registrar.h"

namespace {

class TestPlugin final : public host::Plugin {
 public:
  explicit TestPlugin(host::PluginRegistrar* registrar)
      : channel_(std::make_unique<host::MethodChannel>(registrar->messenger(), "test")) {
    // Sent before the application has a handler: the host must buffer it.
    channel_->InvokeMethod("early", host::EncodableValue(int32_t{1}));
    channel_->SetMethodCallHandler([this](const host::MethodCall& call, auto result) {
      if (call.method == "echo") {
        result->Success(call.arguments);
      } else if (call.method == "fail") {
        result->Error("bad_input", "it failed", host::EncodableValue(int32_t{42}));
      } else if (call.method == "emit") {
        // Events first, then the reply: the application must see them in this order.
        channel_->InvokeMethod("event", host::EncodableValue(int32_t{1}));
        channel_->InvokeMethod("event", host::EncodableValue(int32_t{2}));
        result->Success(host::EncodableValue("done"));
      } else if (call.method == "throw") {
        // Unwinds to the registrar's C boundary, which must trace it.
        throw std::runtime_error("the handler broke");
      } else if (call.method == "silent") {
        // Never answered explicitly: the result answers "not implemented".
      } else {
        result->NotImplemented();
      }
    });
  }

 private:
  std::unique_ptr<host::MethodChannel> channel_;
};

}  // namespace

extern "C" ORVEX_PLUGIN_EXPORT void HostTestPluginRegisterWithRegistrar(OrvexRegistrar* handle) {
  auto* registrar = host::PluginRegistrarManager::Instance().GetRegistrar(handle);
  if (!registrar) return;
  registrar->AddPlugin(std::make_unique<TestPlugin>(registrar));
}
