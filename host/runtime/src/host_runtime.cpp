/*
 * Implements the plugin host: two Endpoints, one for the application side and one for the plugin
 * side, hold a handler and a buffer per channel. Every send, from AppMessenger or from the C table
 * in HostApiBridge, becomes a Message. deliver() wraps it in a task, post() appends the task to
 * m_tasks, and drain() runs the tasks later from a queued Qt call, so dispatch() never runs inside
 * the sender's call. Replies are posted through the same queue, keeping them in FIFO order with
 * events, and setting a handler makes flushBuffer replay earlier messages in order. Each Registrar
 * owns one plugin's library, fd watches and timers; the destructor sets m_shuttingDown and then
 * tears the registrars down newest first.
 */
#include "host/runtime/host_runtime.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>

#include <utility>

// The C handle types of the ABI, defined by the host.
struct OrvexHostContext {
  // Lets the static bridge functions reach the runtime from nothing but the context pointer a
  // plugin passes back.
  host::HostRuntime* runtime;
  // registerWith points this at the Registrar that embeds this context; that Registrar is
  // heap-allocated, so the address survives growth of m_registrars.
  void* registrar;  // HostRuntime::Registrar*
};

// setMessageCallback allocates one of these per incoming message, and sendResponse deletes it,
// which is why a handle may be answered only once.
struct OrvexResponseHandle {
  std::function<void(std::vector<uint8_t>)> reply;  // empty: nobody waits
};

namespace host {

// One end of all channels: a handler per channel and the messages buffered for
// channels that have none yet.
struct HostRuntime::Endpoint {
  using Handler = std::function<void(const std::string& channel, std::span<const uint8_t> bytes,
                                     std::function<void(std::vector<uint8_t>)> reply)>;
  // One handler per channel name; setting a handler again replaces the previous one.
  std::map<std::string, Handler> handlers;
  // A deque per channel keeps send order; dispatch's operator[] may create an empty entry, which
  // is erased again once a handler takes a message.
  std::map<std::string, std::deque<Message>> buffered;
};

// One per registered plugin; handle.host points at context, and context points back at this
// object.
struct HostRuntime::Registrar {
  OrvexRegistrar handle{};
  OrvexHostContext context{};
  QString name;
  std::unique_ptr<QLibrary> library;
  OrvexDestructionCallback onDestroy = nullptr;
  void* onDestroyData = nullptr;
  // Shared by watches and timers and starting at 1, so 0 stays free as the failure value; a watch
  // followed by a timer gets ids 1 and 2.
  uint64_t nextId = 1;
  // Owning maps: erasing an entry destroys the notifier or timer and ends its connection.
  std::map<uint64_t, std::unique_ptr<QSocketNotifier>> watches;
  std::map<uint64_t, std::unique_ptr<QTimer>> timers;
};

// The BinaryMessenger the application uses: its sends go to the plugin endpoint, and its handlers
// are installed on the application endpoint.
class HostRuntime::AppMessenger final : public BinaryMessenger {
 public:
  explicit AppMessenger(HostRuntime* runtime) : m_runtime(runtime) {}

  bool Send(const std::string& channel, std::vector<uint8_t> message,
            BinaryReplyHandler reply) override {
    // After the destructor has set the flag, nothing new is queued and the caller learns it from
    // the false result.
    if (m_runtime->m_shuttingDown) return false;
    Message m{channel, std::move(message), {}};
    if (reply) {
      HostRuntime* runtime = m_runtime;
      // A shared_ptr lets the reply closure, and the task it posts, be copied as std::function
      // requires, without copying the handler itself.
      auto handler = std::make_shared<BinaryReplyHandler>(std::move(reply));
      m.reply = [runtime, handler](std::vector<uint8_t> answer) {
        // The answer is posted, not handed over directly, so it queues behind earlier tasks and
        // never runs inside the plugin's send_response call.
        runtime->post([handler, answer = std::move(answer)] { (*handler)(answer); });
      };
    }
    m_runtime->deliver(Side::plugin, std::move(m));
    return true;
  }

  void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) override {
    auto& ep = m_runtime->endpoint(Side::application);
    if (!handler) {
      ep.handlers.erase(channel);
      return;
    }
    // Adapts the application handler to the Endpoint signature; the channel name is dropped
    // because the handler already belongs to one channel.
    ep.handlers[channel] = [handler = std::move(handler)](
                               const std::string&, std::span<const uint8_t> bytes,
                               std::function<void(std::vector<uint8_t>)> reply) {
      // The responder passed on tolerates an empty reply route (a message sent without reply), so
      // the handler may always answer.
      handler(bytes, [reply = std::move(reply)](std::vector<uint8_t> answer) {
        if (reply) reply(std::move(answer));
      });
    };
    // Replays messages the plugin sent before this handler existed; the replay is posted, so it
    // never runs inside SetMessageHandler.
    m_runtime->flushBuffer(Side::application, channel);
  }

 private:
  HostRuntime* m_runtime;
};

// The C function table handed to plugins.
struct HostApiBridge {
  static HostRuntime* runtime(OrvexHostContext* host) { return host->runtime; }
  static HostRuntime::Registrar* registrar(OrvexHostContext* host) {
    return static_cast<HostRuntime::Registrar*>(host->registrar);
  }

  // Passing no reply callback leaves m.reply empty, so whatever the application answers is
  // discarded.
  static int send(OrvexHostContext* host, const char* channel, const uint8_t* message,
                  size_t size) {
    return sendWithReply(host, channel, message, size, nullptr, nullptr);
  }

  static int sendWithReply(OrvexHostContext* host, const char* channel, const uint8_t* message,
                           size_t size, OrvexReplyCallback reply, void* user_data) {
    HostRuntime* rt = runtime(host);
    // Returns -1 on shutdown and also on a null channel; in both cases the reply is never called
    // and user_data is not kept.
    if (rt->m_shuttingDown || !channel) return -1;
    // The bytes are copied now, so the plugin may reuse its buffer as soon as the call returns;
    // size 0 gives an empty message.
    HostRuntime::Message m{channel, std::vector<uint8_t>(message, message + size), {}};
    if (reply) {
      // As in AppMessenger, the plugin's reply callback is posted, so it runs from the event loop
      // in queue order.
      m.reply = [rt, reply, user_data](std::vector<uint8_t> answer) {
        rt->post([reply, user_data, answer = std::move(answer)] {
          reply(answer.data(), answer.size(), user_data);
        });
      };
    }
    rt->deliver(HostRuntime::Side::application, std::move(m));
    return 0;
  }

  static void sendResponse(OrvexHostContext*, OrvexResponseHandle* response, const uint8_t* data,
                           size_t size) {
    if (!response) return;
    // Takes ownership of the handle created in setMessageCallback; it is deleted when this
    // function returns.
    std::unique_ptr<OrvexResponseHandle> owned(response);
    // An empty route means the sender wanted no answer, so the data is dropped; size 0 sends an
    // empty reply, read as "not implemented".
    if (owned->reply) owned->reply(std::vector<uint8_t>(data, data + size));
  }

  static void setMessageCallback(OrvexHostContext* host, const char* channel,
                                 OrvexMessageCallback callback, void* user_data) {
    HostRuntime* rt = runtime(host);
    if (!channel) return;
    auto& ep = rt->endpoint(HostRuntime::Side::plugin);
    if (!callback) {
      ep.handlers.erase(channel);
      return;
    }
    // Each delivery allocates a fresh response handle, which the plugin returns through
    // send_response.
    ep.handlers[channel] = [callback, user_data](const std::string& name,
                                                 std::span<const uint8_t> bytes,
                                                 std::function<void(std::vector<uint8_t>)> reply) {
      auto* response = new OrvexResponseHandle{std::move(reply)};
      // The channel string and the bytes belong to the Message held by dispatch, so they are valid
      // only during this call.
      callback(name.c_str(), bytes.data(), bytes.size(), response, user_data);
    };
    // Replays, in order, what the application sent before the plugin had a handler for this
    // channel.
    rt->flushBuffer(HostRuntime::Side::plugin, channel);
  }

  static void setDestructionCallback(OrvexHostContext* host, OrvexDestructionCallback callback,
                                     void* user_data) {
    auto* reg = registrar(host);
    // A later call overwrites an earlier one, so each registrar has at most one destruction
    // callback.
    reg->onDestroy = callback;
    reg->onDestroyData = user_data;
  }

  static uint64_t watchFd(OrvexHostContext* host, int fd, OrvexFdCallback callback,
                          void* user_data) {
    // A negative fd or a null callback is refused with 0, the failure value.
    if (fd < 0 || !callback) return 0;
    auto* reg = registrar(host);
    auto notifier =
        std::make_unique<QSocketNotifier>(static_cast<qintptr>(fd), QSocketNotifier::Read);
    // The notifier itself is the context object, so the connection ends when the notifier is
    // destroyed.
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                     [callback, user_data, fd] { callback(fd, user_data); });
    uint64_t id = reg->nextId++;
    reg->watches[id] = std::move(notifier);
    return id;
  }

  static void unwatchFd(OrvexHostContext* host, uint64_t id) {
    auto* reg = registrar(host);
    auto it = reg->watches.find(id);
    if (it == reg->watches.end()) return;
    // Disabling first stops further activations before the deferred delete takes effect.
    it->second->setEnabled(false);
    // The notifier may be the sender of the signal being handled right now.
    it->second.release()->deleteLater();
    reg->watches.erase(it);
  }

  static uint64_t startTimer(OrvexHostContext* host, uint32_t delay_ms, OrvexTimerCallback callback,
                             void* user_data) {
    if (!callback) return 0;
    auto* reg = registrar(host);
    uint64_t id = reg->nextId++;
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // Captures the registrar and id rather than the timer; if cancelTimer already removed the id,
    // a timeout still queued does nothing.
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [reg, id, callback, user_data] {
      auto it = reg->timers.find(id);
      if (it == reg->timers.end()) return;
      it->second.release()->deleteLater();
      // The entry is removed before the callback, so the callback may start new timers, or cancel
      // this id, without effect on this one.
      reg->timers.erase(it);
      callback(user_data);
    });
    timer->start(static_cast<int>(delay_ms));
    reg->timers[id] = std::move(timer);
    return id;
  }

  static void cancelTimer(OrvexHostContext* host, uint64_t id) {
    auto* reg = registrar(host);
    auto it = reg->timers.find(id);
    if (it == reg->timers.end()) return;
    // Stopping prevents a pending timeout; deletion is deferred in case the timer is in the middle
    // of emitting.
    it->second->stop();
    it->second.release()->deleteLater();
    reg->timers.erase(it);
  }

  static const OrvexHostApi* table() {
    // Positional aggregate initialisation: the order must match the field order of OrvexHostApi,
    // and sizeof gives plugins the struct_size they check fields against.
    static const OrvexHostApi api{
        sizeof(OrvexHostApi), ORVEX_HOST_API_VERSION,  &send,    &sendWithReply, &sendResponse,
        &setMessageCallback,  &setDestructionCallback, &watchFd, &unwatchFd,     &startTimer,
        &cancelTimer,
    };
    return &api;
  }
};

HostRuntime::HostRuntime(QObject* parent)
    : QObject(parent),
      m_app(std::make_unique<Endpoint>()),
      m_plugin(std::make_unique<Endpoint>()),
      m_appMessenger(std::make_unique<AppMessenger>(this)) {}

HostRuntime::~HostRuntime() {
  // Set first, so sends made from the plugins' destruction callbacks return -1 or false instead of
  // queueing work.
  m_shuttingDown = true;
  // Newest registrar first; each destroys its plugins through the callback.
  while (!m_registrars.empty()) {
    // Moved out before the callback runs, so the registrar is no longer in m_registrars while
    // onDestroy executes.
    std::unique_ptr<Registrar> reg = std::move(m_registrars.back());
    m_registrars.pop_back();
    if (reg->onDestroy) reg->onDestroy(reg->onDestroyData);
    // Watches and timers, whose lambdas call plugin code, go before the library is unloaded.
    reg->watches.clear();
    reg->timers.clear();
    if (reg->library) reg->library->unload();
  }
}

BinaryMessenger* HostRuntime::messenger() const {
  return m_appMessenger.get();
}

void HostRuntime::setTraceFunction(std::function<void(const QString&)> trace) {
  m_trace = std::move(trace);
}

void HostRuntime::trace(const QString& line) const {
  if (m_trace) {
    m_trace(line);
  } else {
    // Without a trace function the line goes to qInfo; noquote keeps it from being printed in
    // quotes.
    qInfo().noquote() << line;
  }
}

HostRuntime::Endpoint& HostRuntime::endpoint(Side side) {
  return side == Side::application ? *m_app : *m_plugin;
}

void HostRuntime::post(std::function<void()> task) {
  m_tasks.push_back(std::move(task));
  // Coalesces posts: a hundred posts before the loop turns produce a single queued drain.
  if (!m_drainScheduled) {
    m_drainScheduled = true;
    QMetaObject::invokeMethod(this, &HostRuntime::drain, Qt::QueuedConnection);
  }
}

void HostRuntime::drain() {
  // Cleared first, so a task that posts during this drain schedules the next drain itself.
  m_drainScheduled = false;
  // Run what is queued now; tasks queued meanwhile go to the next turn so the
  // event loop keeps painting under a flood of messages.
  std::size_t count = m_tasks.size();
  while (count-- > 0 && !m_tasks.empty()) {
    auto task = std::move(m_tasks.front());
    m_tasks.pop_front();
    task();
  }
  // Re-arms only if nothing already did; normally post() has already scheduled a drain for tasks
  // added during this one.
  if (!m_tasks.empty() && !m_drainScheduled) {
    m_drainScheduled = true;
    QMetaObject::invokeMethod(this, &HostRuntime::drain, Qt::QueuedConnection);
  }
}

void HostRuntime::deliver(Side to, Message message) {
  // The lambda is mutable so the captured Message can be moved into dispatch.
  post([this, to, m = std::move(message)]() mutable { dispatch(to, std::move(m)); });
}

void HostRuntime::dispatch(Side to, Message message) {
  Endpoint& ep = endpoint(to);
  auto handler = ep.handlers.find(message.channel);
  auto& buffer = ep.buffered[message.channel];
  // Only the plugin side honours unserved channels, and only without a handler, so a plugin that
  // sets a handler later serves the channel again.
  if (to == Side::plugin && handler == ep.handlers.end() &&
      m_unservedChannels.count(message.channel) != 0) {
    // An empty reply decodes as notImplemented, so a method call on this channel fails at once.
    if (message.reply) message.reply({});  // nobody will ever answer it
    return;
  }
  // Behind buffered messages of the same channel, wait for them to go first.
  if (handler == ep.handlers.end() || !buffer.empty()) {
    // With 1024 messages waiting, the 1025th is dropped and its sender, if it wants a reply, gets
    // an empty one.
    if (buffer.size() >= kMaxBufferedPerChannel) {
      trace(
          QStringLiteral("Dropped a message on channel \"%1\": no handler and %2 messages buffered")
              .arg(QString::fromStdString(message.channel))
              .arg(buffer.size()));
      if (message.reply) message.reply({});
      return;
    }
    buffer.push_back(std::move(message));
    return;
  }
  // Removes the empty entry that operator[] created above.
  ep.buffered.erase(message.channel);
  // Copy the handler: it may replace or remove itself while running.
  auto fn = handler->second;
  fn(message.channel, message.bytes, std::move(message.reply));
}

void HostRuntime::flushBuffer(Side to, const std::string& channel) {
  // Posted, so the replay runs after every task queued before the handler was set.
  post([this, to, channel] {
    Endpoint& ep = endpoint(to);
    auto it = ep.buffered.find(channel);
    if (it == ep.buffered.end()) return;
    // Moved out and erased, so dispatch below sees an empty buffer and delivers at once instead of
    // buffering each message again.
    std::deque<Message> pending = std::move(it->second);
    ep.buffered.erase(it);
    while (!pending.empty()) {
      Message m = std::move(pending.front());
      pending.pop_front();
      // Checked per message, because a handler may remove itself while handling an earlier
      // message.
      if (ep.handlers.find(channel) == ep.handlers.end()) {
        // The handler went away again: keep the rest, in order.
        auto& buffer = ep.buffered[channel];
        buffer.push_back(std::move(m));
        while (!pending.empty()) {
          buffer.push_back(std::move(pending.front()));
          pending.pop_front();
        }
        return;
      }
      // Goes through dispatch, so the buffer limit and the unserved check still apply to each
      // message.
      dispatch(to, std::move(m));
    }
  });
}

// Acts at once rather than through the queue.
void HostRuntime::markChannelUnserved(const std::string& channel) {
  m_unservedChannels.insert(channel);
  Endpoint& ep = endpoint(Side::plugin);
  // While a plugin handler exists, only the mark is recorded; it takes effect once the handler is
  // removed.
  if (ep.handlers.find(channel) != ep.handlers.end()) return;
  auto it = ep.buffered.find(channel);
  if (it == ep.buffered.end()) return;
  std::deque<Message> pending = std::move(it->second);
  ep.buffered.erase(it);
  for (Message& m : pending) {
    // Messages sent without a reply route are dropped without notice.
    if (m.reply) m.reply({});
  }
}

std::optional<QString> HostRuntime::loadPlugin(const QString& libraryBaseName,
                                               const QString& exportName,
                                               const QStringList& extraDirs) {
  const QString appDir = QCoreApplication::applicationDirPath();
  // Search order: the executable's directory, then ../lib beside it, then extraDirs; the first
  // directory where the library loads is used.
  QStringList dirs{appDir, QDir(appDir).filePath(QStringLiteral("../lib"))};
  dirs += extraDirs;
  QStringList tried;
  for (const QString& dir : dirs) {
    // QLibrary adds the platform's prefix and suffix to the base name.
    auto library = std::make_unique<QLibrary>(QDir(dir).filePath(libraryBaseName));
    if (!library->load()) {
      // Each failure text is kept for the final error message.
      tried << library->errorString();
      continue;
    }
    auto fn = reinterpret_cast<OrvexPluginRegisterFunction>(
        library->resolve(exportName.toUtf8().constData()));
    // A library that loads but lacks the export ends the search rather than trying later
    // directories.
    if (!fn) {
      QString error =
          QStringLiteral("Plugin library %1 has no export %2").arg(library->fileName(), exportName);
      library->unload();
      trace(error);
      return error;
    }
    return registerWith(fn, libraryBaseName, std::move(library));
  }
  QString error =
      QStringLiteral("Plugin library %1 not found in %2 (%3)")
          .arg(libraryBaseName, dirs.join(QStringLiteral(", ")), tried.join(QStringLiteral("; ")));
  trace(error);
  return error;
}

std::optional<QString> HostRuntime::registerPlugin(OrvexPluginRegisterFunction registerFunction,
                                                   const QString& name) {
  // With no library, the destructor has nothing to unload for this plugin.
  return registerWith(registerFunction, name, nullptr);
}

std::optional<QString> HostRuntime::registerWith(OrvexPluginRegisterFunction fn,
                                                 const QString& name,
                                                 std::unique_ptr<QLibrary> library) {
  // Heap-allocated, so &context and &handle stay put when m_registrars reallocates.
  auto reg = std::make_unique<Registrar>();
  reg->name = name;
  reg->library = std::move(library);
  reg->context = OrvexHostContext{this, reg.get()};
  reg->handle = OrvexRegistrar{sizeof(OrvexRegistrar), ORVEX_HOST_API_VERSION, 0,
                               HostApiBridge::table(), &reg->context};
  Registrar* raw = reg.get();
  // The runtime owns the registrar before the plugin runs; raw still points at the same object
  // after the move.
  m_registrars.push_back(std::move(reg));
  fn(&raw->handle);
  // plugin_api_version starts at 0, so a plugin that never writes it fails this check.
  if (raw->handle.plugin_api_version != ORVEX_HOST_API_VERSION) {
    QString error =
        QStringLiteral("Plugin %1 was built for host API version %2, the host offers %3")
            .arg(name)
            .arg(raw->handle.plugin_api_version)
            .arg(ORVEX_HOST_API_VERSION);
    if (raw->onDestroy) raw->onDestroy(raw->onDestroyData);
    // Keep the library loaded: code of it may still sit in queued tasks.
    for (auto it = m_registrars.begin(); it != m_registrars.end(); ++it) {
      if (it->get() == raw) {
        (*it)->library.release();
        m_registrars.erase(it);
        break;
      }
    }
    trace(error);
    return error;
  }
  return std::nullopt;
}

}  // namespace host
