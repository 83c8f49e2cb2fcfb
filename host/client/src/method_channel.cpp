#include "host/client/method_channel.h"

#include <new>
#include <utility>

namespace host {
namespace {

// Answers an incoming call through the messenger's reply callback.
class ReplyResult final : public MethodResult {
 public:
  explicit ReplyResult(BinaryReply reply) : reply_(std::move(reply)) {}
  ~ReplyResult() override { AnswerIfUnanswered(); }

 protected:
  void SuccessInternal(const EncodableValue& value) override {
    Send([&] { return EncodeSuccessEnvelope(value); });
  }
  void ErrorInternal(const std::string& code, const std::string& message,
                     const EncodableValue& details) override {
    Send([&] { return EncodeErrorEnvelope(code, message, details); });
  }
  void NotImplementedInternal() override {
    Send([] { return EncodeNotImplementedEnvelope(); });
  }

 private:
  // The result is answered once it is claimed, so an answer that cannot be
  // encoded (out of memory) goes out as the empty reply, "not implemented",
  // which needs no memory: the caller never waits forever.
  template <typename Encode>
  void Send(Encode encode) {
    std::vector<uint8_t> bytes;
    try {
      bytes = encode();
    } catch (const std::bad_alloc&) {
      bytes.clear();
    }
    if (reply_) reply_(std::move(bytes));
  }
  BinaryReply reply_;
};

}  // namespace

MethodChannel::MethodChannel(BinaryMessenger* messenger, std::string name)
    : messenger_(messenger), name_(std::move(name)) {}

MethodChannel::~MethodChannel() {
  messenger_->SetMessageHandler(name_, {});
}

void MethodChannel::InvokeMethod(const std::string& method, EncodableValue arguments,
                                 std::unique_ptr<MethodResult> result) {
  auto message = EncodeMethodCall(MethodCall{method, std::move(arguments)});
  if (!result) {
    messenger_->Send(name_, std::move(message));
    return;
  }
  // std::function must be copyable: share the result with the reply handler.
  std::shared_ptr<MethodResult> shared(std::move(result));
  messenger_->Send(name_, std::move(message), [shared](std::span<const uint8_t> reply) {
    auto decoded = DecodeReplyEnvelope(reply);
    if (!decoded.ok()) {
      shared->Error("decode_error", decoded.error->what);
      return;
    }
    switch (decoded.value->kind) {
      case MethodReply::Kind::success:
        shared->Success(decoded.value->value);
        break;
      case MethodReply::Kind::error:
        shared->Error(decoded.value->error.code, decoded.value->error.message,
                      decoded.value->error.details);
        break;
      case MethodReply::Kind::notImplemented:
        shared->NotImplemented();
        break;
    }
  });
}

void MethodChannel::SetMethodCallHandler(MethodCallHandler handler) {
  if (!handler) {
    messenger_->SetMessageHandler(name_, {});
    return;
  }
  messenger_->SetMessageHandler(
      name_, [handler = std::move(handler)](std::span<const uint8_t> message, BinaryReply reply) {
        auto call = DecodeMethodCall(message);
        auto result = std::make_unique<ReplyResult>(std::move(reply));
        if (!call.ok()) {
          result->NotImplemented();
          return;
        }
        handler(*call.value, std::move(result));
      });
}

}  // namespace host
