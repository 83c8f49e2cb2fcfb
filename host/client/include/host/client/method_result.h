// The answer to one incoming method call.
#pragma once

#include <cassert>
#include <functional>
#include <string>

#include "host/client/encodable_value.h"

namespace host {

// Answered exactly once: Success, Error or NotImplemented. A second answer is a
// programming error: it asserts in debug builds and is ignored otherwise. A
// result destroyed without an answer answers "not implemented", so a caller
// never waits forever.
class MethodResult {
 public:
  MethodResult() = default;
  MethodResult(const MethodResult&) = delete;
  MethodResult& operator=(const MethodResult&) = delete;
  virtual ~MethodResult() = default;

  void Success(const EncodableValue& value = EncodableValue()) {
    if (Claim()) SuccessInternal(value);
  }
  void Error(const std::string& code, const std::string& message = {},
             const EncodableValue& details = EncodableValue()) {
    if (Claim()) ErrorInternal(code, message, details);
  }
  void NotImplemented() {
    if (Claim()) NotImplementedInternal();
  }
  [[nodiscard]] bool answered() const { return answered_; }

 protected:
  virtual void SuccessInternal(const EncodableValue& value) = 0;
  virtual void ErrorInternal(const std::string& code, const std::string& message,
                             const EncodableValue& details) = 0;
  virtual void NotImplementedInternal() = 0;

  // Call from a subclass destructor to apply the "unanswered means not
  // implemented" rule (a base destructor can no longer reach the overrides).
  void AnswerIfUnanswered() {
    if (!answered_) NotImplemented();
  }

 private:
  bool Claim() {
    assert(!answered_ && "MethodResult answered twice");
    if (answered_) return false;
    answered_ = true;
    return true;
  }
  bool answered_ = false;
};

// A result whose answers go to three callbacks (any may be empty).
class MethodResultFunctions final : public MethodResult {
 public:
  using SuccessFn = std::function<void(const EncodableValue&)>;
  using ErrorFn =
      std::function<void(const std::string&, const std::string&, const EncodableValue&)>;
  using NotImplementedFn = std::function<void()>;

  MethodResultFunctions(SuccessFn on_success, ErrorFn on_error, NotImplementedFn on_not_implemented)
      : on_success_(std::move(on_success)),
        on_error_(std::move(on_error)),
        on_not_implemented_(std::move(on_not_implemented)) {}
  ~MethodResultFunctions() override = default;

 protected:
  void SuccessInternal(const EncodableValue& value) override {
    if (on_success_) on_success_(value);
  }
  void ErrorInternal(const std::string& code, const std::string& message,
                     const EncodableValue& details) override {
    if (on_error_) on_error_(code, message, details);
  }
  void NotImplementedInternal() override {
    if (on_not_implemented_) on_not_implemented_();
  }

 private:
  SuccessFn on_success_;
  ErrorFn on_error_;
  NotImplementedFn on_not_implemented_;
};

}  // namespace host
