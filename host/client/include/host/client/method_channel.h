// A named channel carrying method calls with the standard method codec.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/client/binary_messenger.h"
#include "host/client/method_result.h"
#include "host/client/standard_codec.h"

namespace host {

using MethodCallHandler =
    std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;

// Thread: the host's platform thread only. The channel does not own the
// messenger; the messenger must outlive it. Destroying the channel removes its
// handler, so no call reaches a destroyed owner.
class MethodChannel final {
 public:
  MethodChannel(BinaryMessenger* messenger, std::string name);
  ~MethodChannel();
  MethodChannel(const MethodChannel&) = delete;
  MethodChannel& operator=(const MethodChannel&) = delete;

  [[nodiscard]] const std::string& name() const { return name_; }

  // Invokes `method` on the other end. `result` (may be null) receives the
  // reply; a reply that cannot be decoded arrives as the error "decode_error".
  void InvokeMethod(const std::string& method, EncodableValue arguments = EncodableValue(),
                    std::unique_ptr<MethodResult> result = nullptr);

  // Installs the handler for incoming calls (an empty one removes it). A call
  // that cannot be decoded is answered "not implemented" without reaching it.
  void SetMethodCallHandler(MethodCallHandler handler);

 private:
  BinaryMessenger* messenger_;
  std::string name_;
};

}  // namespace host
