// One emulated uvcvideo node: answers the ioctls and read()s that umockdev's
// preload forwards from every process that opens it, with the profile's
// formats, controls and faults. read() delivers one whole frame per call in
// the current format, paced at the current frame interval (read I/O: the
// node cannot map buffers, so it offers no streaming I/O).
//
// Thread: everything but Unplug() runs on the testbed's handler thread,
// which serves every node of the testbed; no call blocks it. A frame that is
// not due yet and a call that hangs stay unanswered while other calls go on:
// the client is completed later from a timer on that thread, or never.
#pragma once

#include <linux/videodev2.h>
#include <umockdev.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera_controls.h"
#include "profile.h"

namespace uvc_emulator {

class UvcNode final {
 public:
  using Clock = std::chrono::steady_clock;

  // `start`: when the emulator started, from which the timed faults count.
  UvcNode(const Camera& camera, const Node& node, Clock::time_point start);
  ~UvcNode();
  UvcNode(const UvcNode&) = delete;
  UvcNode& operator=(const UvcNode&) = delete;

  // Answers the node through `handler` (not owned; it must outlive this
  // node's use, i.e. the process). Call once, before the handler is attached.
  void Connect(UMockdevIoctlBase* handler);

  // From now on every call fails with ENODEV. Thread-safe.
  void Unplug() { gone_ = true; }

  // Fails the hung calls, and every call that would hang from now on, with
  // EINTR: umockdev's preload blocks signals while a call is out, so a
  // signal to the command takes effect only once its call returns.
  // Thread-safe.
  void ReleaseHeld();

 private:
  struct ClientState;

  static void OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
  static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
  static gboolean OnRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
  static gboolean OnFrameDue(gpointer delivery);

  void AnswerIoctl(UMockdevIoctlClient* client);
  void AnswerRead(UMockdevIoctlClient* client);
  // The errno every call gets before anything else (ENODEV, EACCES), or 0.
  [[nodiscard]] int RefusalErrno() const;
  // Whether this call must never be answered (a hang fault); then it is kept.
  bool HoldForever(UMockdevIoctlClient* client, ClientState& state, bool stream_start);
  [[nodiscard]] bool Busy() const;
  [[nodiscard]] bool Uncompressed() const;
  int Handle(unsigned long request, UMockdevIoctlData* argument, ClientState& state);
  void FillFormat(v4l2_format& format, std::size_t format_index, std::size_t size_index) const;
  // The nearest listed size of format `format_index` to width x height.
  [[nodiscard]] std::size_t NearestSize(std::size_t format_index, uint32_t width_px,
                                        uint32_t height_px) const;
  [[nodiscard]] Interval NearestInterval(const FrameSize& size, double seconds) const;
  void DeliverFrame(UMockdevIoctlClient* client, ClientState& state);

  const Camera& camera_;
  const Node& node_;
  const Clock::time_point start_;
  const uint32_t tag_;
  CameraControls controls_;
  std::atomic<bool> gone_{false};

  // The node's format, as uvcvideo keeps it per device (handler thread only).
  std::size_t format_index_ = 0;
  std::size_t size_index_ = 0;
  Interval interval_;
  int connections_ = 0;
  // The first connection that listed the node's frame sizes (a device
  // listing's probe); -1 before. umockdev's thread only.
  int listed_by_ = -1;
  std::mutex held_mutex_;
  bool released_ = false;                   // under held_mutex_
  std::vector<UMockdevIoctlClient*> held_;  // under held_mutex_: hung calls, referenced
};

}  // namespace uvc_emulator
