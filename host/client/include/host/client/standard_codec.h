// The standard binary message codec and method codec.
//
// Wire format (little-endian): one type byte per value, then its payload.
//   0 null, 1 true, 2 false, 3 int32, 4 int64, 6 float64, 7 UTF-8 string,
//   8 uint8 list, 9 int32 list, 10 int64 list, 11 float64 list, 12 list, 13 map.
// Sizes use the compact encoding: < 254 in one byte; 254 then a uint16 up to
// 0xFFFF; 255 then a uint32. A float64 and the elements of int32/int64/float64
// lists are aligned to their own size, counted from the start of the message,
// with zero bytes before them.
//
// Method call: the method name (a string value) followed by the argument value.
// Replies: success = byte 0 + value; error = byte 1 + code (string) + message
// (string or null) + details; "not implemented" = an empty message.
//
// Decoding never trusts its input: truncated data, unknown type bytes, lengths
// beyond the remaining bytes and nesting deeper than kMaxDecodeDepth give a
// DecodeError, never a crash or an allocation larger than the input.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/client/encodable_value.h"

namespace host {

inline constexpr int kMaxDecodeDepth = 64;

struct DecodeError {
  std::string what;
};

template <typename T>
struct DecodeResult {
  std::optional<T> value;
  std::optional<DecodeError> error;
  [[nodiscard]] bool ok() const { return value.has_value(); }
};

// Message codec: one value per message.
std::vector<uint8_t> EncodeMessage(const EncodableValue& value);
// Appends the encoding of `value` to `out`; alignment is counted from out[0].
void EncodeValueTo(const EncodableValue& value, std::vector<uint8_t>& out);
DecodeResult<EncodableValue> DecodeMessage(std::span<const uint8_t> bytes);

struct MethodCall {
  std::string method;
  EncodableValue arguments;  // null when the call carries none
};

struct MethodError {
  std::string code;
  std::string message;  // empty when the sender gave none
  EncodableValue details;
};

// One reply to a method call.
struct MethodReply {
  enum class Kind { success, error, notImplemented };
  Kind kind = Kind::notImplemented;
  EncodableValue value;  // success only
  MethodError error;     // error only
};

std::vector<uint8_t> EncodeMethodCall(const MethodCall& call);
DecodeResult<MethodCall> DecodeMethodCall(std::span<const uint8_t> bytes);

std::vector<uint8_t> EncodeSuccessEnvelope(const EncodableValue& value);
std::vector<uint8_t> EncodeErrorEnvelope(const std::string& code, const std::string& message,
                                         const EncodableValue& details);
// An empty vector: the "not implemented" reply.
inline std::vector<uint8_t> EncodeNotImplementedEnvelope() {
  return {};
}
DecodeResult<MethodReply> DecodeReplyEnvelope(std::span<const uint8_t> bytes);

}  // namespace host
