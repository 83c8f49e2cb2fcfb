// A plugin host without Qt: the C function table of host/plugin_api.h on an
// EventLoop, for usb_probe on Linux and Windows and for the Windows plugin's
// tests under Wine. It keeps the application's host contract:
// - delivery is queued on the loop, in send order, both ways; replies travel
//   the same queue, so replies and events never overtake each other;
// - a message for a channel without a handler on the receiving end is
//   buffered (at most kMaxBufferedPerChannel; past that it is dropped with a
//   trace line, and a waiting sender gets the empty reply) and delivered in
//   order once a handler is set;
// - the run-loop entries are the loop's POSIX services, NULL on Windows.
// Thread: create, use and destroy on the loop's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "event_loop.h"
#include "host/client/binary_messenger.h"
#include "host/plugin_api.h"

namespace usb_probe {

class ProbeHost final {
 public:
  static constexpr std::size_t kMaxBufferedPerChannel = 1024;

  // `loop` must outlive the host.
  explicit ProbeHost(EventLoop& loop);
  // Unloads the plugin (see Unload).
  ~ProbeHost();
  ProbeHost(const ProbeHost&) = delete;
  ProbeHost& operator=(const ProbeHost&) = delete;

  // The application end of every channel.
  [[nodiscard]] host::BinaryMessenger* messenger() const;

  // Where diagnostic lines go (load failures, dropped messages, exceptions
  // that left the plugin); standard error when unset.
  std::function<void(const std::string&)> trace;

  // Loads the plugin library `base_name` ("orvex_core_plugin": the platform's
  // file name is derived from it) from the directory of the running program,
  // else from "../lib" beside it, resolves `export_name` and calls it with a
  // fresh registrar. Returns an error text when that fails or the plugin was
  // built for another API version; nothing is registered then.
  std::optional<std::string> LoadPlugin(const std::string& base_name,
                                        const std::string& export_name);

  // Signals the registrar's destruction to the plugin, drops what is still
  // queued for it and unloads the library. True when the plugin had asked to
  // be told (its destruction callback ran) and the library unloaded.
  bool Unload();

  [[nodiscard]] bool has_destruction_callback() const { return on_destroy_ != nullptr; }
  // Exceptions that came out of a call into the plugin (each a fault).
  [[nodiscard]] int escaped_exceptions() const { return escaped_exceptions_; }
  // The registrar handle given to the plugin (valid while loaded).
  [[nodiscard]] const OrvexRegistrar& registrar() const { return handle_; }

 private:
  friend struct HostTable;
  class AppMessenger;
  using Reply = std::function<void(std::vector<uint8_t>)>;
  using Handler =
      std::function<void(const std::string& channel, std::vector<uint8_t> bytes, Reply reply)>;
  struct Message {
    std::string channel;
    std::vector<uint8_t> bytes;
    Reply reply;  // empty when no reply is wanted
  };
  struct Endpoint {
    std::map<std::string, Handler> handlers;
    std::map<std::string, std::deque<Message>> buffered;
  };
  enum class Side { application, plugin };

  Endpoint& endpoint(Side side) { return side == Side::application ? app_ : plugin_; }
  void Deliver(Side to, Message message);
  void Dispatch(Side to, Message message);
  void FlushBuffer(Side to, const std::string& channel);
  void Trace(const std::string& line) const;
  // Runs `call` into the plugin; an exception that comes out is counted.
  void GuardPluginCall(const char* what, const std::function<void()>& call);

  EventLoop& loop_;
  Endpoint app_;
  Endpoint plugin_;
  std::unique_ptr<AppMessenger> app_messenger_;
  OrvexRegistrar handle_{};
  std::unique_ptr<OrvexHostContext> context_;
  void* library_ = nullptr;
  OrvexDestructionCallback on_destroy_ = nullptr;
  void* on_destroy_data_ = nullptr;
  std::vector<uint64_t> watches_;
  std::vector<uint64_t> timers_;
  bool shutting_down_ = false;
  int escaped_exceptions_ = 0;
  // Gone with the host, so callbacks still queued do nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace usb_probe
