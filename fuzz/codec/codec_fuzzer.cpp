// Fuzz target for the standard codec's decoders: any input must give a value
// or a DecodeError, never a crash, a hang or an allocation beyond the input.
// A decoded value must re-encode and decode to itself.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "host/client/standard_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  auto message = host::DecodeMessage(bytes);
  if (message.ok()) {
    auto again = host::DecodeMessage(host::EncodeMessage(*message.value));
    if (!again.ok() || !(*again.value == *message.value)) std::abort();
  }
  (void)host::DecodeMethodCall(bytes);
  (void)host::DecodeReplyEnvelope(bytes);
  return 0;
}
