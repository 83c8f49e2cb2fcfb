// The application's host for plugins, on the Qt event loop.
//
// HostRuntime loads plugin libraries, hands each a registrar (the C table of
// host/plugin_api.h) and carries binary messages between the application end
// and the plugin end of every channel:
// - delivery is queued on the event loop, in send order, both ways; a reply
//   travels the same queue, so replies and events never overtake each other;
// - a message for a channel without a handler on the receiving end is
//   buffered (at most kMaxBufferedPerChannel per channel; past that it is
//   dropped with a trace line) and delivered in order once a handler is set;
// - plugins get run-loop services: file-descriptor watches and one-shot
//   timers, on the same thread.
// Thread: create, use and destroy on the Qt GUI thread.
#pragma once

#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "host/client/binary_messenger.h"
#include "host/plugin_api.h"

class QLibrary;

namespace host {

class HostRuntime final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(HostRuntime)

 public:
  static constexpr std::size_t kMaxBufferedPerChannel = 1024;

  explicit HostRuntime(QObject* parent = nullptr);
  // Destroys every registrar (and so every plugin), then unloads the libraries.
  ~HostRuntime() override;

  // The application end of every channel.
  [[nodiscard]] BinaryMessenger* messenger() const;

  // Where the runtime's diagnostic lines go (dropped messages, load failures).
  void setTraceFunction(std::function<void(const QString&)> trace);

  // Loads `libraryBaseName` (e.g. "orvex_core_plugin") from the directory of
  // the running executable, else from "../lib" beside it, else from each of
  // `extraDirs`, resolves `exportName` and calls it with a fresh registrar.
  // Returns an error text when the library or the export is missing or the
  // plugin was built for another API version; nothing is registered then.
  std::optional<QString> loadPlugin(const QString& libraryBaseName, const QString& exportName,
                                    const QStringList& extraDirs = {});

  // Declares that no plugin will serve `channel` (its library failed to load):
  // a message the application sends on it is answered at once with an empty
  // reply, which a method channel reads as "not implemented" (a missing
  // plugin), instead of waiting in the buffer for a handler that never comes.
  // Messages already buffered are answered the same way. A plugin that sets a
  // handler later serves the channel again.
  void markChannelUnserved(const std::string& channel);

  // Registers a plugin whose registration function is linked in (tests, tools).
  std::optional<QString> registerPlugin(OrvexPluginRegisterFunction registerFunction,
                                        const QString& name);

 private:
  friend struct HostApiBridge;
  struct Registrar;
  struct Endpoint;
  class AppMessenger;

  enum class Side { application, plugin };
  struct Message {
    std::string channel;
    std::vector<uint8_t> bytes;
    // The sender's reply route; empty when no reply is wanted.
    std::function<void(std::vector<uint8_t>)> reply;
  };

  void post(std::function<void()> task);
  void drain();
  void deliver(Side to, Message message);
  void flushBuffer(Side to, const std::string& channel);
  void dispatch(Side to, Message message);
  void trace(const QString& line) const;
  Endpoint& endpoint(Side side);
  std::optional<QString> registerWith(OrvexPluginRegisterFunction fn, const QString& name,
                                      std::unique_ptr<QLibrary> library);

  std::unique_ptr<Endpoint> m_app;
  std::unique_ptr<Endpoint> m_plugin;
  std::unique_ptr<AppMessenger> m_appMessenger;
  std::vector<std::unique_ptr<Registrar>> m_registrars;
  std::deque<std::function<void()>> m_tasks;
  bool m_drainScheduled = false;
  std::set<std::string> m_unservedChannels;
  bool m_shuttingDown = false;
  std::function<void(const QString&)> m_trace;
};

}  // namespace host
