/*
 * The C ABI between the application's host and a plugin library.
 *
 * A plugin library exports exactly one function with an undecorated C name,
 * `<Name>RegisterWithRegistrar(OrvexRegistrar*)`. The host loads the library,
 * resolves that export and calls it once, on the host's platform thread (the
 * Qt GUI thread), with a registrar handle. Everything the plugin may ask of
 * the host goes through the function table the handle carries, so a plugin
 * links nothing of the host.
 *
 * Versioning: `OrvexRegistrar::struct_size` and `OrvexHostApi::struct_size`
 * hold the size of the structure as the host was compiled; fields are only
 * ever appended, so a plugin may use a field only when the size covers it.
 * `api_version` changes when an existing entry point changes meaning; a plugin
 * built for another version must not register. Before doing anything else the
 * plugin writes the version it was built for into `plugin_api_version`; the
 * host reads it back after the call and reports a mismatch.
 *
 * Threading: every entry point below must be called on the host's platform
 * thread, and every callback the host makes runs on that thread. No entry
 * point blocks. Every callback is delivered from the event loop, never from
 * inside the entry point that caused it (no re-entrancy).
 *
 * Update ORVEX_HOST_API_VERSION when you change the meaning of an entry point;
 * append new entry points at the end of OrvexHostApi.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ORVEX_HOST_API_VERSION 1u

#if defined(_WIN32)
#define ORVEX_PLUGIN_EXPORT __declspec(dllexport)
#else
#define ORVEX_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

/* Opaque host state behind a registrar; owned by the host. */
typedef struct OrvexHostContext OrvexHostContext;

/* Opaque handle for answering one incoming message. The receiver must pass
 * it to `send_response` exactly once; that call releases it. */
typedef struct OrvexResponseHandle OrvexResponseHandle;

/* Receives one message sent to a channel.
 * `message`/`size`: the encoded message, valid only during the call (copy it
 * to keep it). `response`: answer through OrvexHostApi::send_response exactly
 * once, now or later. */
typedef void (*OrvexMessageCallback)(const char* channel, const uint8_t* message, size_t size,
                                     OrvexResponseHandle* response, void* user_data);

/* Receives the reply to a message sent with `send_with_reply`. `reply` is the
 * encoded reply, valid only during the call; an empty reply (size 0) means the
 * receiver had no handler or did not implement the method. */
typedef void (*OrvexReplyCallback)(const uint8_t* reply, size_t size, void* user_data);

typedef void (*OrvexDestructionCallback)(void* user_data);
typedef void (*OrvexFdCallback)(int fd, void* user_data);
typedef void (*OrvexTimerCallback)(void* user_data);

typedef struct OrvexHostApi {
  uint32_t struct_size;
  uint32_t api_version;

  /* Sends `message` to the application end of `channel`, expecting no reply.
   * The bytes are copied; delivery is queued, in send order. A message for a
   * channel without a handler is buffered (bounded; past the bound the host
   * drops it with a trace line). Returns 0 when queued, -1 when the host is
   * shutting down and the message was dropped. */
  int (*send)(OrvexHostContext* host, const char* channel, const uint8_t* message, size_t size);

  /* As `send`; `reply` is called once, later, with the receiver's answer.
   * `user_data` is owned by the caller; it must stay valid until `reply` runs.
   * When the message is dropped (-1), `reply` is never called. */
  int (*send_with_reply)(OrvexHostContext* host, const char* channel, const uint8_t* message,
                         size_t size, OrvexReplyCallback reply, void* user_data);

  /* Answers an incoming message. The bytes are copied; `response` is released.
   * Passing size 0 answers "not implemented". */
  void (*send_response)(OrvexHostContext* host, OrvexResponseHandle* response, const uint8_t* data,
                        size_t size);

  /* Installs (or, with callback NULL, removes) the plugin's handler for
   * `channel`. Messages the application sent before a handler existed are
   * delivered to it in order once it is set. */
  void (*set_message_callback)(OrvexHostContext* host, const char* channel,
                               OrvexMessageCallback callback, void* user_data);

  /* Called once when the host destroys the registrar (at shut-down). After it
   * returns the plugin must not use any entry point again. */
  void (*set_destruction_callback)(OrvexHostContext* host, OrvexDestructionCallback callback,
                                   void* user_data);

  /* Run-loop services (POSIX hosts; a Windows host sets them to NULL).
   * watch_fd: calls `callback` whenever `fd` is readable; returns a non-zero
   * id, or 0 on failure. The fd stays owned by the caller. */
  uint64_t (*watch_fd)(OrvexHostContext* host, int fd, OrvexFdCallback callback, void* user_data);
  void (*unwatch_fd)(OrvexHostContext* host, uint64_t watch_id);

  /* One-shot timer: `callback` runs once after `delay_ms`; returns a non-zero
   * id, or 0 on failure. Cancelling a timer that already fired is harmless. */
  uint64_t (*start_timer)(OrvexHostContext* host, uint32_t delay_ms, OrvexTimerCallback callback,
                          void* user_data);
  void (*cancel_timer)(OrvexHostContext* host, uint64_t timer_id);
} OrvexHostApi;

/* The handle passed to a plugin's registration export. Owned by the host; it
 * stays valid until the destruction callback has run. */
typedef struct OrvexRegistrar {
  uint32_t struct_size;
  uint32_t api_version;
  /* Written by the plugin: the ORVEX_HOST_API_VERSION it was built for. */
  uint32_t plugin_api_version;
  const OrvexHostApi* api;
  OrvexHostContext* host;
} OrvexRegistrar;

typedef void (*OrvexPluginRegisterFunction)(OrvexRegistrar* registrar);

#ifdef __cplusplus
}
#endif
