/*
 * Tests the standard codec through the public functions of standard_codec.h. Scalars are checked
 * against exact wire bytes, and every value must round-trip to an equal value and to identical
 * bytes when re-encoded. Further cases cover map order, the boundaries of the size prefix,
 * alignment of doubles and typed lists, method-call and reply envelopes, rejection of malformed
 * input, and repeated map keys.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "host/client/standard_codec.h"

using host::EncodableList;
using host::EncodableMap;
using host::EncodableValue;

namespace {

// Takes ints so that chars and hex literals can be mixed; each is truncated to uint8_t.
std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// Besides equality, requires re-encoding to reproduce the same bytes, so the encoder must be
// deterministic.
void ExpectRoundTrip(const EncodableValue& value) {
  auto bytes = host::EncodeMessage(value);
  auto decoded = host::DecodeMessage(bytes);
  // ASSERT ends the helper before the empty value would be dereferenced, and prints the decoder's
  // error text.
  ASSERT_TRUE(decoded.ok()) << decoded.error->what;
  EXPECT_EQ(*decoded.value, value);
  EXPECT_EQ(host::EncodeMessage(*decoded.value), bytes);
}

}  // namespace

TEST(StandardCodec, EncodesScalarsInTheWireFormat) {
  struct Case {
    EncodableValue value;
    std::vector<uint8_t> bytes;
  };
  // The type byte comes first. Int32 -2 is little-endian 0xfffffffe. A double at offset 0 takes 7
  // padding bytes to reach offset 8, and 1.0 ends in 0xf0 0x3f. "hé" is 3 UTF-8 bytes, so its
  // length byte is 3. The int32 list puts its count at offset 1 and 2 padding bytes before the
  // element at offset 4.
  const Case cases[] = {
      {EncodableValue(), Bytes({0})},
      {EncodableValue(true), Bytes({1})},
      {EncodableValue(false), Bytes({2})},
      {EncodableValue(int32_t{-2}), Bytes({3, 0xfe, 0xff, 0xff, 0xff})},
      {EncodableValue(int64_t{1}), Bytes({4, 1, 0, 0, 0, 0, 0, 0, 0})},
      // A double is aligned to 8 from the start of the message.
      {EncodableValue(1.0), Bytes({6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f})},
      {EncodableValue("hé"), Bytes({7, 3, 'h', 0xc3, 0xa9})},
      {EncodableValue(std::vector<int32_t>{1}), Bytes({9, 1, 0, 0, 1, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::EncodeMessage(c.value), c.bytes);
    ExpectRoundTrip(c.value);
  }
}

TEST(StandardCodec, RoundTripsEveryKindNested) {
  // The map mixes string, int, double and bool values.
  EncodableMap record{{"deviceId", "1133-2085-USB_VID_046D&PID_0825_5&2F3A1B&0&2"},
                      {"vendorId", int32_t{1133}},
                      {"connectedAt", 123.456},
                      {"isBuiltIn", false}};
  // One list holding scalars at their extreme values, every typed list, a list nested in a list,
  // and maps with string and int keys.
  EncodableValue value(EncodableList{
      EncodableValue(), true, int32_t{std::numeric_limits<int32_t>::min()},
      int64_t{std::numeric_limits<int64_t>::max()}, -0.5, "text", std::vector<uint8_t>{0, 255},
      std::vector<int32_t>{-1, 2}, std::vector<int64_t>{3}, std::vector<double>{1.5, -2.5},
      EncodableList{EncodableList{}}, record, EncodableMap{{int32_t{7}, EncodableList{}}}});
  ExpectRoundTrip(value);
}

TEST(StandardCodec, MapKeepsInsertionOrder) {
  // Keys are given out of sorted order; a sorted map would decode as a, m, z.
  EncodableMap map{{"z", 1}, {"a", 2}, {"m", 3}};
  auto decoded = host::DecodeMessage(host::EncodeMessage(EncodableValue(map)));
  ASSERT_TRUE(decoded.ok());
  const auto& m = decoded.value->get<EncodableMap>();
  std::vector<std::string> keys;
  for (const auto& [k, v] : m) keys.push_back(k.get<std::string>());
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
}

// Sizes below 254 take one byte; marker 254 adds 2 little-endian bytes and 255 adds 4. That is why
// 254 needs {254, 254, 0}, and 65536 is 0x00010000, or 0, 0, 1, 0.
TEST(StandardCodec, CompactSizeBoundaries) {
  struct Case {
    std::size_t size;
    std::vector<uint8_t> prefix;  // type byte + size encoding
  };
  const Case cases[] = {
      {253, Bytes({8, 253})},
      {254, Bytes({8, 254, 254, 0})},
      {65535, Bytes({8, 254, 0xff, 0xff})},
      {65536, Bytes({8, 255, 0, 0, 1, 0})},
  };
  for (const auto& c : cases) {
    EncodableValue bytes(std::vector<uint8_t>(c.size, 0xab));
    auto encoded = host::EncodeMessage(bytes);
    // A byte list has no padding, so the total is exactly prefix plus payload.
    ASSERT_EQ(encoded.size(), c.prefix.size() + c.size);
    EXPECT_TRUE(std::equal(c.prefix.begin(), c.prefix.end(), encoded.begin())) << c.size;
    ExpectRoundTrip(bytes);
    // The same size thresholds apply to string lengths and list counts.
    ExpectRoundTrip(EncodableValue(std::string(c.size, 'x')));
    ExpectRoundTrip(EncodableValue(EncodableList(c.size, EncodableValue(true))));
  }
}

TEST(StandardCodec, AlignsDoublesAndTypedListsAtEveryOffset) {
  struct Tail {
    EncodableValue value;
    std::size_t payload_bytes;
    std::size_t alignment;
  };
  const Tail tails[] = {
      {EncodableValue(3.25), 8, 8},
      {EncodableValue(std::vector<double>{1.0, 2.0}), 16, 8},
      {EncodableValue(std::vector<int64_t>{-9}), 8, 8},
      {EncodableValue(std::vector<int32_t>{5, 6}), 8, 4},
  };
  // A prefix string of 0..8 bytes moves the tail through every residue.
  for (std::size_t shift = 0; shift <= 8; ++shift) {
    for (const auto& tail : tails) {
      // Shift 0 with 3.25: list type, count, string type, length 0, then the double's type byte at
      // offset 4, three padding bytes, and the payload at 8, for 16 bytes in all.
      EncodableValue list(EncodableList{EncodableValue(std::string(shift, 's')), tail.value});
      auto bytes = host::EncodeMessage(list);
      // The tail's payload ends the message, so size minus payload is its start offset, which must
      // be a multiple of the alignment.
      EXPECT_EQ((bytes.size() - tail.payload_bytes) % tail.alignment, 0u) << "shift " << shift;
      ExpectRoundTrip(list);
    }
  }
}

TEST(StandardCodec, MethodCallAndReplyEnvelopesRoundTrip) {
  host::MethodCall call{"openUsbDevice", EncodableMap{{"deviceId", "1-2-X"}}};
  auto decoded = host::DecodeMethodCall(host::EncodeMethodCall(call));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded.value->method, "openUsbDevice");
  EXPECT_EQ(decoded.value->arguments, call.arguments);

  auto success = host::DecodeReplyEnvelope(host::EncodeSuccessEnvelope(EncodableValue(true)));
  ASSERT_TRUE(success.ok());
  EXPECT_EQ(success.value->kind, host::MethodReply::Kind::success);
  EXPECT_EQ(success.value->value, EncodableValue(true));

  auto error = host::DecodeReplyEnvelope(
      host::EncodeErrorEnvelope("code", "message", EncodableValue(int32_t{3})));
  ASSERT_TRUE(error.ok());
  EXPECT_EQ(error.value->kind, host::MethodReply::Kind::error);
  EXPECT_EQ(error.value->error.code, "code");
  EXPECT_EQ(error.value->error.message, "message");
  EXPECT_EQ(error.value->error.details, EncodableValue(int32_t{3}));

  // An empty reply decodes as notImplemented, matching the empty replies the runtime sends for
  // unserved channels and dropped messages.
  auto not_implemented = host::DecodeReplyEnvelope({});
  ASSERT_TRUE(not_implemented.ok());
  EXPECT_EQ(not_implemented.value->kind, host::MethodReply::Kind::notImplemented);
}

TEST(StandardCodec, RejectsMalformedInput) {
  std::vector<uint8_t> deep;
  // Each pair 12, 1 opens a one-element list, giving kMaxDecodeDepth + 2 levels before the final
  // null, beyond the decoder's depth limit.
  for (int i = 0; i < host::kMaxDecodeDepth + 2; ++i) {
    deep.push_back(12);
    deep.push_back(1);
  }
  deep.push_back(0);
  const std::vector<uint8_t> cases[] = {
      {},                                            // nothing
      Bytes({3, 1, 2}),                              // truncated int32
      Bytes({99}),                                   // unknown type byte
      Bytes({5, 1, '1'}),                            // big integers are not supported
      Bytes({7, 255, 0xff, 0xff, 0xff, 0x7f, 'a'}),  // string longer than the message
      Bytes({12, 255, 0xff, 0xff, 0xff, 0xff}),      // 4 G list elements in 6 bytes
      Bytes({13, 254, 0xff, 0xff, 0}),               // map larger than the message
      Bytes({11, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),  // float64 list missing elements
      Bytes({0, 0}),                                 // trailing bytes
      deep,
  };
  for (const auto& bytes : cases) {
    auto decoded = host::DecodeMessage(bytes);
    EXPECT_FALSE(decoded.ok());
    EXPECT_TRUE(decoded.error.has_value());
  }
  // The method name must be a string, but this starts with an int32.
  EXPECT_FALSE(host::DecodeMethodCall(Bytes({3, 1, 0, 0, 0, 0})).ok());  // name not a string
  EXPECT_FALSE(host::DecodeReplyEnvelope(Bytes({2, 0})).ok());           // unknown envelope
  EXPECT_FALSE(host::DecodeReplyEnvelope(Bytes({1, 0, 0, 0})).ok());     // code not a string
}

TEST(StandardCodec, RepeatedMapKeysKeepTheLastValue) {
  for (int n : {2, 40}) {
    // Map type 13 with a count of n; both 2 and 40 fit the one-byte size form.
    std::vector<uint8_t> bytes{13, static_cast<uint8_t>(n)};
    for (int i = 0; i < n; ++i) {
      // Keys 0..n-2, and the last entry repeats key 0.
      int key = i == n - 1 ? 0 : i;
      // Each entry is an int32 key and the int32 value i, each a type byte 3 followed by 4
      // little-endian bytes.
      bytes.insert(bytes.end(),
                   {3, static_cast<uint8_t>(key), 0, 0, 0, 3, static_cast<uint8_t>(i), 0, 0, 0});
    }
    auto decoded = host::DecodeMessage(bytes);
    ASSERT_TRUE(decoded.ok());
    const auto& map = decoded.value->get<EncodableMap>();
    // With n = 2 the entries are (0, 0) and (0, 1): one key remains, holding 1, the value of the
    // last entry.
    EXPECT_EQ(map.size(), static_cast<std::size_t>(n - 1));
    EXPECT_EQ(map.find(EncodableValue(int32_t{0}))->second, EncodableValue(int32_t{n - 1}));
  }
}
