// Failures the SDK raises to its callers.
#pragma once

#include <stdexcept>
#include <string>

namespace orvex {

// A value of the wrong kind under a known key of a channel record.
class TypeError final : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The plugin answered a call with an error reply (code, message, details kept
// as the plugin sent them; details are dropped).
class PlatformError final : public std::runtime_error {
 public:
  PlatformError(std::string code, const std::string& message)
      : std::runtime_error("PlatformException(" + code + ", " + message + ")"),
        m_code(std::move(code)),
        m_message(message) {}
  [[nodiscard]] const std::string& code() const { return m_code; }
  [[nodiscard]] const std::string& message() const { return m_message; }

 private:
  std::string m_code;
  std::string m_message;
};

// No plugin answered the method: the "not implemented" reply, or no messenger.
class MissingPluginError final : public std::runtime_error {
 public:
  MissingPluginError(const std::string& method, const std::string& channel)
      : std::runtime_error("MissingPluginException(No implementation found for method " + method +
                           " on channel " + channel + ")") {}
};

}  // namespace orvex
