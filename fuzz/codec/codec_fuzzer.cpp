// Fuzz target for the standard codec's decoders: any input must give a value
// or a DecodeError, never a crash, a hang or an allocation beyond the input.
// A decoded value must re-encode to bytes that decode and re-encode to the same
// bytes (compared as bytes: a NaN is not equal to itself as a value).
#include <cstdint>
#include <cstdlib>
#include <span>

#include "host/client/standard_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  auto message = host::DecodeMessage(bytes);
  if (message.ok()) {
    const auto encoded = host::EncodeMessage(*message.value);
    auto again = host::DecodeMessage(encoded);
    if (!again.ok() || host::EncodeMessage(*again.value) != encoded) std::abort();
  }
  (void)host::DecodeMethodCall(bytes);
  (void)host::DecodeReplyEnvelope(bytes);
  return 0;
}
