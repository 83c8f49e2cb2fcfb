// The POSIX event loop: one poll(2) over the watched descriptors, timers kept
// by deadline on the monotonic clock.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <deque>
#include <exception>
#include <map>
#include <vector>

#include "event_loop.h"

namespace usb_probe {
namespace {

using Clock = std::chrono::steady_clock;

// Written by the signal handler, read by the loop (the self-pipe trick).
int g_interrupt_fds[2] = {-1, -1};

// Runs in signal context, so it does only a write of one byte to the pipe; the watch on the read
// end then turns the signal into Quit on the loop thread. A write that fails because the pipe is
// full is ignored: the bytes already pending wake the loop anyway.
void OnInterrupt(int) {
  char byte = 1;
  [[maybe_unused]] ssize_t ignored = write(g_interrupt_fds[1], &byte, 1);
}

class PollEventLoop final : public EventLoop {
 public:
  // Only a loop that installed the interrupt handler (a nonzero watch id) puts back the default
  // signal handling and closes both pipe ends, marking them with -1.
  ~PollEventLoop() override {
    if (interrupt_watch_ != 0) {
      std::signal(SIGINT, SIG_DFL);
      std::signal(SIGTERM, SIG_DFL);
      for (int& fd : g_interrupt_fds) {
        close(fd);
        fd = -1;
      }
    }
  }

  void Post(std::function<void()> task) override { tasks_.push_back(std::move(task)); }

  // A timeout_ms of 0 puts limit at the current time, but every use of limit below is guarded by
  // timeout_ms != 0, so 0 means no limit.
  bool RunUntil(const std::function<bool()>& done, uint32_t timeout_ms) override {
    quit_ = false;
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!quit_) {
      if (done()) return true;
      // Tasks posted while these run wait for the next turn, after the
      // descriptors and timers that are due.
      for (std::size_t count = tasks_.size(); count > 0 && !tasks_.empty() && !quit_; --count) {
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        Guard("task", task);
        if (done()) return true;
      }
      if (quit_) break;
      Clock::time_point now = Clock::now();
      // Once the limit is reached the result is done(), so a condition that became true in the
      // last step still counts.
      if (timeout_ms != 0 && now >= limit) return done();
      // Sleeps without limit (-1) only when no task is queued and no timer or limit narrows it.
      // Example: next timer due in 40 ms and limit in 15 ms give ClampWait(-1, 40) = 40, then
      // ClampWait(40, 15) = 15.
      int wait_ms = tasks_.empty() ? -1 : 0;
      auto due = NextTimer();
      if (due != timers_.end()) wait_ms = ClampWait(wait_ms, due->second.deadline - now);
      if (timeout_ms != 0) wait_ms = ClampWait(wait_ms, limit - now);
      PollOnce(wait_ms);
      // Timers run after the descriptor callbacks of the same turn, with `done` checked before
      // each timer.
      FireDueTimers(done);
    }
    return done();
  }

  void Quit() override { quit_ = true; }

  void QuitOnInterrupt() override {
    // A second call returns at once; a failed pipe2 returns before any signal handler is
    // installed.
    if (interrupt_watch_ != 0 || pipe2(g_interrupt_fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    // The watch reads until the non-blocking pipe is empty, so several signals collapse into one
    // Quit.
    interrupt_watch_ = WatchFd(g_interrupt_fds[0], [this] {
      char byte;
      while (read(g_interrupt_fds[0], &byte, 1) > 0) {
      }
      Quit();
    });
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
  }

  [[nodiscard]] bool OffersRunLoopServices() const override { return true; }

  uint64_t WatchFd(int fd, std::function<void()> callback) override {
    // Returns 0 for a negative fd or an empty callback; ids come from next_id_, which starts at 1
    // and is shared with timers.
    if (fd < 0 || !callback) return 0;
    uint64_t id = next_id_++;
    watches_[id] = Watch{fd, std::move(callback)};
    return id;
  }

  void UnwatchFd(uint64_t watch_id) override { watches_.erase(watch_id); }

  uint64_t StartTimer(uint32_t delay_ms, std::function<void()> callback) override {
    if (!callback) return 0;
    uint64_t id = next_id_++;
    // The deadline is fixed at start; a delay of 0 makes the timer due on the next FireDueTimers.
    timers_[id] = Timer{Clock::now() + std::chrono::milliseconds(delay_ms), std::move(callback)};
    return id;
  }

  // Erasing an id that is not in the map does nothing, which is what makes cancelling a fired
  // timer harmless.
  void CancelTimer(uint64_t timer_id) override { timers_.erase(timer_id); }

 private:
  struct Watch {
    int fd;
    std::function<void()> callback;
  };
  struct Timer {
    Clock::time_point deadline;
    std::function<void()> callback;
  };

  // Rounds up, so the poll does not wake just before a deadline and spin; a deadline already past
  // gives 0. Example: wait_ms -1 with 2.3 ms left gives 3, while wait_ms 0 with 2.3 ms left stays
  // 0.
  static int ClampWait(int wait_ms, Clock::duration until) {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(until).count();
    if (ms < 0) ms = 0;
    if (wait_ms < 0 || ms < wait_ms) return static_cast<int>(ms);
    return wait_ms;
  }

  // The map is keyed by id, not deadline, so the earliest timer is found by a linear scan; on
  // equal deadlines the lower id wins because the comparison is strict.
  std::map<uint64_t, Timer>::iterator NextTimer() {
    auto due = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (due == timers_.end() || it->second.deadline < due->second.deadline) due = it;
    }
    return due;
  }

  void PollOnce(int wait_ms) {
    std::vector<pollfd> polled;
    // ids runs parallel to polled so each result can be looked up again after callbacks have
    // changed watches_.
    std::vector<uint64_t> ids;
    for (const auto& [id, watch] : watches_) {
      polled.push_back(pollfd{watch.fd, POLLIN, 0});
      ids.push_back(id);
    }
    int ready = poll(polled.data(), polled.size(), wait_ms);
    if (ready <= 0) return;  // a time-out, or EINTR: the loop comes round again
    for (std::size_t i = 0; i < polled.size() && !quit_; ++i) {
      if ((polled[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      // A callback may have removed this watch (or others) meanwhile.
      auto it = watches_.find(ids[i]);
      if (it == watches_.end()) continue;
      // The callback is copied because it may unwatch itself, which would destroy the stored
      // function while it runs.
      std::function<void()> callback = it->second.callback;
      Guard("descriptor watch", callback);
    }
  }

  void FireDueTimers(const std::function<bool()>& done) {
    // now is read once, so a timer whose deadline lies after this moment waits for a later turn
    // even if it falls due while earlier timers run.
    const Clock::time_point now = Clock::now();
    while (!quit_ && !done()) {
      auto due = NextTimer();
      if (due == timers_.end() || due->second.deadline > now) return;
      // Moved out and erased before it runs, so a callback that cancels its own id or starts new
      // timers does not touch this entry.
      std::function<void()> callback = std::move(due->second.callback);
      timers_.erase(due);
      Guard("timer", callback);
    }
  }

  // Every exception is caught, so one throwing callback never ends the loop; with no
  // on_escaped_exception set, it is dropped silently.
  void Guard(const char* where, const std::function<void()>& callback) {
    try {
      callback();
    } catch (...) {
      if (on_escaped_exception) on_escaped_exception(where);
    }
  }

  std::deque<std::function<void()>> tasks_;
  std::map<uint64_t, Watch> watches_;
  std::map<uint64_t, Timer> timers_;
  uint64_t next_id_ = 1;
  uint64_t interrupt_watch_ = 0;
  bool quit_ = false;
};

}  // namespace

std::unique_ptr<EventLoop> CreateEventLoop() {
  return std::make_unique<PollEventLoop>();
}

}  // namespace usb_probe
