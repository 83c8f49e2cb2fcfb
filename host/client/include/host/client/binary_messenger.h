// One end of the host's message transport.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace host {

// Answers one incoming message; call it exactly once. An empty reply means
// "not implemented".
using BinaryReply = std::function<void(std::vector<uint8_t> reply)>;

// Handles one incoming message on a channel.
using BinaryMessageHandler =
    std::function<void(std::span<const uint8_t> message, BinaryReply reply)>;

// Receives the answer to a message sent with a reply callback.
using BinaryReplyHandler = std::function<void(std::span<const uint8_t> reply)>;

// Contract: every call happens on the host's platform thread; nothing blocks;
// handlers and reply callbacks are invoked later from the event loop, in send
// order, never from inside Send/SetMessageHandler.
class BinaryMessenger {
 public:
  virtual ~BinaryMessenger() = default;

  // Sends `message` to the other end of `channel`. `reply` (may be empty) is
  // called once with the answer. Returns false when the message was dropped.
  virtual bool Send(const std::string& channel, std::vector<uint8_t> message,
                    BinaryReplyHandler reply = {}) = 0;

  // Installs (or, with an empty handler, removes) the handler for `channel`.
  virtual void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

}  // namespace host
