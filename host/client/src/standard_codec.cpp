/*
 * Implements the wire format described in the header with two private classes. Writer appends one
 * EncodableValue by visiting its variant and recursing into lists and maps. Reader walks a byte
 * span with a cursor, keeps the first failure and returns false up the call chain. The public
 * encoders append to a single vector, so alignment counts from its first byte. Each decoder
 * rejects bytes left over after the last value.
 */
#include "host/client/standard_codec.h"

#include <cstring>
#include <map>
#include <type_traits>

namespace host {
namespace {

enum Type : uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kFloat64 = 6,
  kString = 7,
  kUInt8List = 8,
  kInt32List = 9,
  kInt64List = 10,
  kFloat64List = 11,
  kList = 12,
  kMap = 13,
};

// Maps larger than this are de-duplicated with an index while decoding; smaller
// ones with a linear scan.
constexpr std::size_t kIndexedMapThreshold = 16;

// Appends to a caller-owned vector; every alignment offset is the vector's size, including bytes
// that were already there before the Writer was made.
class Writer {
 public:
  explicit Writer(std::vector<uint8_t>& out) : out_(out) {}

  void Byte(uint8_t b) { out_.push_back(b); }
  void Bytes(const void* data, std::size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    out_.insert(out_.end(), p, p + n);
  }
  template <typename T>
  void Scalar(T v) {
    static_assert(std::is_trivially_copyable_v<T>);
    uint8_t buf[sizeof(T)];
    std::memcpy(buf, &v, sizeof(T));  // every supported host is little-endian
    Bytes(buf, sizeof(T));
  }
  // Example: 300 becomes byte 254 followed by the uint16 bytes 2C 01; 253 stays a single byte.
  void Size(std::size_t n) {
    if (n < 254) {
      Byte(static_cast<uint8_t>(n));
    } else if (n <= 0xffff) {
      Byte(254);
      Scalar(static_cast<uint16_t>(n));
    } else {
      Byte(255);
      Scalar(static_cast<uint32_t>(n));
    }
  }
  // Example: with 5 bytes already written, Align(8) appends 3 zeros so the next scalar starts at
  // offset 8.
  void Align(std::size_t alignment) {
    while (out_.size() % alignment != 0) Byte(0);
  }

  void Value(const EncodableValue& value) {
    std::visit([this](const auto& v) { Write(v); }, value.variant());
  }

 private:
  void Write(std::monostate) { Byte(kNull); }
  void Write(bool v) { Byte(v ? kTrue : kFalse); }
  void Write(int32_t v) {
    Byte(kInt32);
    Scalar(v);
  }
  void Write(int64_t v) {
    Byte(kInt64);
    Scalar(v);
  }
  // The type byte comes before the padding, so the decoder reads the type and then skips to the
  // next multiple of 8.
  void Write(double v) {
    Byte(kFloat64);
    Align(8);
    Scalar(v);
  }
  void Write(const std::string& v) {
    Byte(kString);
    Size(v.size());
    Bytes(v.data(), v.size());
  }
  void Write(const std::vector<uint8_t>& v) {
    Byte(kUInt8List);
    Size(v.size());
    Bytes(v.data(), v.size());
  }
  template <typename T>
  void TypedList(uint8_t type, const std::vector<T>& v) {
    Byte(type);
    Size(v.size());
    Align(sizeof(T));
    Bytes(v.data(), v.size() * sizeof(T));
  }
  void Write(const std::vector<int32_t>& v) { TypedList(kInt32List, v); }
  void Write(const std::vector<int64_t>& v) { TypedList(kInt64List, v); }
  void Write(const std::vector<double>& v) { TypedList(kFloat64List, v); }
  void Write(const EncodableList& v) {
    Byte(kList);
    Size(v.size());
    for (const auto& e : v) Value(e);
  }
  void Write(const EncodableMap& v) {
    Byte(kMap);
    Size(v.size());
    for (const auto& [key, value] : v) {
      Value(key);
      Value(value);
    }
  }

  std::vector<uint8_t>& out_;
};

// Reads from a borrowed span, so its bytes must outlive the Reader; pos_ never passes
// bytes_.size(), because each advance is first checked against Remaining().
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  [[nodiscard]] bool failed() const { return error_.has_value(); }
  [[nodiscard]] bool AtEnd() const { return pos_ == bytes_.size(); }
  [[nodiscard]] std::size_t Remaining() const { return bytes_.size() - pos_; }
  DecodeError TakeError() { return error_.value_or(DecodeError{"unknown decode error"}); }

  // Only the first failure is kept, together with the offset where it was noticed; later calls are
  // ignored.
  void Fail(std::string what) {
    if (!error_) error_ = DecodeError{std::move(what) + " at offset " + std::to_string(pos_)};
  }

  bool Byte(uint8_t& b) {
    if (Remaining() < 1) {
      Fail("truncated message");
      return false;
    }
    b = bytes_[pos_++];
    return true;
  }
  template <typename T>
  bool Scalar(T& v) {
    if (Remaining() < sizeof(T)) {
      Fail("truncated message");
      return false;
    }
    std::memcpy(&v, bytes_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return true;
  }
  // Accepts non-minimal forms, such as 254 followed by 5, and a 255 prefix can give up to
  // 0xFFFFFFFF, which CanHold must then bound.
  bool Size(std::size_t& n) {
    uint8_t b = 0;
    if (!Byte(b)) return false;
    if (b < 254) {
      n = b;
    } else if (b == 254) {
      uint16_t v = 0;
      if (!Scalar(v)) return false;
      n = v;
    } else {
      uint32_t v = 0;
      if (!Scalar(v)) return false;
      n = v;
    }
    return true;
  }
  // Mirrors Writer::Align, counting from the start of the span; padding bytes are skipped without
  // checking that they are zero.
  bool Align(std::size_t alignment) {
    std::size_t mod = pos_ % alignment;
    if (mod == 0) return true;
    std::size_t pad = alignment - mod;
    if (Remaining() < pad) {
      Fail("truncated message");
      return false;
    }
    pos_ += pad;
    return true;
  }
  // Checks that `count` elements of at least `min_bytes` each can still follow.
  bool CanHold(std::size_t count, std::size_t min_bytes) {
    // Dividing instead of multiplying count by min_bytes cannot overflow; example: 10 remaining
    // bytes with min_bytes 8 allow at most one element.
    if (count > Remaining() / min_bytes) {
      Fail("length beyond the message");
      return false;
    }
    return true;
  }

  bool Value(EncodableValue& out, int depth) {
    // Depth grows by one per list or map level, so the top value is at depth 0 and a value nested
    // 65 containers deep fails.
    if (depth > kMaxDecodeDepth) {
      Fail("nesting too deep");
      return false;
    }
    uint8_t type = 0;
    if (!Byte(type)) return false;
    switch (type) {
      case kNull:
        out.emplace<std::monostate>();
        return true;
      case kTrue:
        out.emplace<bool>(true);
        return true;
      case kFalse:
        out.emplace<bool>(false);
        return true;
      case kInt32:
        return Scalar(out.emplace<int32_t>());
      case kInt64:
        return Scalar(out.emplace<int64_t>());
      case kFloat64:
        return Align(8) && Scalar(out.emplace<double>());
      case kString: {
        std::size_t n = 0;
        // CanHold runs before the string is built, so no allocation exceeds the bytes that remain.
        if (!Size(n) || !CanHold(n, 1)) return false;
        out.emplace<std::string>(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
        pos_ += n;
        return true;
      }
      case kUInt8List: {
        std::size_t n = 0;
        if (!Size(n) || !CanHold(n, 1)) return false;
        const auto* first = bytes_.data() + pos_;
        out.emplace<std::vector<uint8_t>>(first, first + n);
        pos_ += n;
        return true;
      }
      case kInt32List:
        return TypedList<int32_t>(out);
      case kInt64List:
        return TypedList<int64_t>(out);
      case kFloat64List:
        return TypedList<double>(out);
      case kList: {
        std::size_t n = 0;
        // Each element needs at least its type byte, which keeps the reserve at or below the
        // remaining byte count.
        if (!Size(n) || !CanHold(n, 1)) return false;
        auto& list = out.emplace<EncodableList>();
        list.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
          if (!Value(list.emplace_back(), depth + 1)) return false;
        }
        return true;
      }
      case kMap:
        return Map(out, depth);
      default:
        Fail("unknown type byte " + std::to_string(type));
        return false;
    }
  }

 private:
  template <typename T>
  bool TypedList(EncodableValue& out) {
    std::size_t n = 0;
    // The padding is skipped before the length check, so it is not counted against the elements.
    if (!Size(n) || !Align(sizeof(T)) || !CanHold(n, sizeof(T))) return false;
    auto& v = out.emplace<std::vector<T>>(n);
    // memcpy is skipped for an empty list, where v.data() may be null.
    if (n) std::memcpy(v.data(), bytes_.data() + pos_, n * sizeof(T));
    pos_ += n * sizeof(T);
    return true;
  }

  // Entries are decoded in place; a repeated key keeps its first position and
  // takes the last value.
  bool Map(EncodableValue& out, int depth) {
    std::size_t n = 0;
    // An entry needs at least two type bytes, one for the key and one for the value.
    if (!Size(n) || !CanHold(n, 2)) return false;
    auto& map = out.emplace<EncodableMap>();
    map.reserve(n);
    std::map<EncodableValue, std::size_t> index;  // only for large maps
    for (std::size_t i = 0; i < n; ++i) {
      // The entry is decoded in place at the back; a failure leaves a partly built map in out,
      // which the callers discard.
      auto& entry = map.append_empty();
      if (!Value(entry.first, depth + 1) || !Value(entry.second, depth + 1)) return false;
      std::size_t position = map.size() - 1;
      // Example: keys a, b, a with values 1, 2, 3 decode as a:3, b:2; small maps find the earlier
      // a by scanning, and larger ones find it through the index of first positions.
      if (n <= kIndexedMapThreshold) {
        for (std::size_t j = 0; j < position; ++j) {
          auto& earlier = *(map.begin() + static_cast<std::ptrdiff_t>(j));
          if (earlier.first == entry.first) {
            earlier.second = std::move(entry.second);
            map.pop_back();
            break;
          }
        }
      } else {
        // The index maps each key to its first position; positions stay valid because only the
        // just-appended back entry is ever removed.
        auto [it, inserted] = index.try_emplace(entry.first, position);
        if (!inserted) {
          (map.begin() + static_cast<std::ptrdiff_t>(it->second))->second = std::move(entry.second);
          map.pop_back();
        }
      }
    }
    return true;
  }

  std::span<const uint8_t> bytes_;
  std::size_t pos_ = 0;
  std::optional<DecodeError> error_;
};

template <typename T>
DecodeResult<T> Failure(Reader& reader) {
  // Carries the Reader's first recorded failure, including its offset.
  return DecodeResult<T>{std::nullopt, reader.TakeError()};
}

template <typename T>
DecodeResult<T> Failure(std::string what) {
  return DecodeResult<T>{std::nullopt, DecodeError{std::move(what)}};
}

}  // namespace

void EncodeValueTo(const EncodableValue& value, std::vector<uint8_t>& out) {
  Writer(out).Value(value);
}

std::vector<uint8_t> EncodeMessage(const EncodableValue& value) {
  std::vector<uint8_t> out;
  EncodeValueTo(value, out);
  return out;
}

DecodeResult<EncodableValue> DecodeMessage(std::span<const uint8_t> bytes) {
  Reader reader(bytes);
  EncodableValue value;
  if (!reader.Value(value, 0)) return Failure<EncodableValue>(reader);
  // A well-formed value followed by extra bytes is rejected rather than ignored.
  if (!reader.AtEnd()) return Failure<EncodableValue>("trailing bytes after the value");
  return {std::move(value), std::nullopt};
}

std::vector<uint8_t> EncodeMethodCall(const MethodCall& call) {
  std::vector<uint8_t> out;
  // Name and arguments share one vector, so an argument's alignment padding depends on the encoded
  // length of the name.
  EncodeValueTo(EncodableValue(call.method), out);
  EncodeValueTo(call.arguments, out);
  return out;
}

DecodeResult<MethodCall> DecodeMethodCall(std::span<const uint8_t> bytes) {
  Reader reader(bytes);
  EncodableValue name;
  EncodableValue arguments;
  if (!reader.Value(name, 0)) return Failure<MethodCall>(reader);
  // The name is checked before the arguments are read, so a non-string name fails even if the rest
  // of the message is truncated.
  const auto* method = name.get_if<std::string>();
  if (!method) return Failure<MethodCall>("method name is not a string");
  if (!reader.Value(arguments, 0)) return Failure<MethodCall>(reader);
  if (!reader.AtEnd()) return Failure<MethodCall>("trailing bytes after the method call");
  return {MethodCall{*method, std::move(arguments)}, std::nullopt};
}

std::vector<uint8_t> EncodeSuccessEnvelope(const EncodableValue& value) {
  // The flag byte is part of out, so values after it align counting from the flag: a float64
  // success is the flag, the type byte, six zeros, then eight bytes.
  std::vector<uint8_t> out{0};
  EncodeValueTo(value, out);
  return out;
}

std::vector<uint8_t> EncodeErrorEnvelope(const std::string& code, const std::string& message,
                                         const EncodableValue& details) {
  std::vector<uint8_t> out{1};
  EncodeValueTo(EncodableValue(code), out);
  // The message is always sent as a string, even when empty; the decoder also accepts null in this
  // position.
  EncodeValueTo(EncodableValue(message), out);
  EncodeValueTo(details, out);
  return out;
}

DecodeResult<MethodReply> DecodeReplyEnvelope(std::span<const uint8_t> bytes) {
  MethodReply reply;
  // Empty input is the not-implemented reply, not a truncated one.
  if (bytes.empty()) {
    reply.kind = MethodReply::Kind::notImplemented;
    return {std::move(reply), std::nullopt};
  }
  Reader reader(bytes);
  uint8_t flag = 0;
  // Cannot fail here because the span is non-empty.
  reader.Byte(flag);
  if (flag == 0) {
    reply.kind = MethodReply::Kind::success;
    if (!reader.Value(reply.value, 0)) return Failure<MethodReply>(reader);
  } else if (flag == 1) {
    reply.kind = MethodReply::Kind::error;
    EncodableValue code;
    EncodableValue message;
    if (!reader.Value(code, 0) || !reader.Value(message, 0) ||
        !reader.Value(reply.error.details, 0)) {
      return Failure<MethodReply>(reader);
    }
    const auto* code_text = code.get_if<std::string>();
    // Code and message types are checked only after all three values decode, so structural errors
    // are reported first.
    if (!code_text) return Failure<MethodReply>("error code is not a string");
    reply.error.code = *code_text;
    if (const auto* m = message.get_if<std::string>()) {
      reply.error.message = *m;
    } else if (!message.IsNull()) {
      return Failure<MethodReply>("error message is neither a string nor null");
    }
  } else {
    return Failure<MethodReply>("unknown reply envelope " + std::to_string(flag));
  }
  if (!reader.AtEnd()) return Failure<MethodReply>("trailing bytes after the reply");
  return {std::move(reply), std::nullopt};
}

}  // namespace host
