/*
 * The host's plug-in interface: the only thing a plug-in library and the
 * host program share. Plain C so that either side can be built by a different
 * compiler (the Windows plug-in is cross-compiled with mingw-w64).
 *
 * A plug-in exports one function that takes an OrvanePluginRegistrarRef. The
 * registrar carries a table of host functions, so the plug-in imports no
 * symbol of the executable. Messages cross as bytes in the method codec of
 * orvane/method_codec.h; whoever made a buffer frees it:
 *   - the bytes a handler receives belong to the host and are valid only for
 *     the duration of the handler call;
 *   - the bytes a plug-in passes to send_response belong to the plug-in; the
 *     host copies them before send_response returns.
 *
 * Versioning: ORVANE_PLUGIN_API_VERSION_MAJOR changes when a function changes
 * meaning or signature; the minor version grows when functions are appended to
 * OrvaneHostFunctions. A plug-in refuses a registrar whose major version
 * differs from its own or whose table is shorter than the one it was built
 * against (struct_size).
 */
#ifndef ORVANE_PLUGIN_API_H_
#define ORVANE_PLUGIN_API_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ORVANE_PLUGIN_API_VERSION_MAJOR 1u
#define ORVANE_PLUGIN_API_VERSION_MINOR 0u

#if defined(_WIN32)
#define ORVANE_PLUGIN_EXPORT __declspec(dllexport)
#else
#define ORVANE_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

typedef struct OrvanePluginRegistrar* OrvanePluginRegistrarRef;
typedef struct OrvaneMessenger* OrvaneMessengerRef;
/* One pending call; valid until send_response has been called for it. */
typedef struct OrvaneResponseHandle* OrvaneResponseHandleRef;

/* Called on the host's platform thread, one message at a time. The handler
 * must answer through send_response exactly once (now or later). */
typedef void (*OrvaneMessageCallback)(OrvaneMessengerRef messenger, const uint8_t* message, size_t message_size,
                                      OrvaneResponseHandleRef response, void* user_data);
/* Releases user_data of a handler or a plug-in object. */
typedef void (*OrvaneReleaseCallback)(void* user_data);

typedef struct OrvaneHostFunctions {
  /* sizeof(OrvaneHostFunctions) of the host's build. */
  uint32_t struct_size;

  OrvaneMessengerRef (*registrar_get_messenger)(OrvanePluginRegistrarRef registrar);

  /* Hands an object to the registrar, which keeps it for the rest of the
   * process and calls release(object) when the host shuts down. */
  void (*registrar_add_plugin)(OrvanePluginRegistrarRef registrar, void* object, OrvaneReleaseCallback release);

  /* Installs (or, with a null callback, removes) the handler of a channel.
   * The host owns user_data from then on and releases it when the handler is
   * replaced or removed, or when the host shuts down. Returns 0 on failure. */
  int (*messenger_set_message_handler)(OrvaneMessengerRef messenger, const char* channel,
                                       OrvaneMessageCallback callback, void* user_data, OrvaneReleaseCallback release);

  /* Answers a call. An empty response (size 0) means "not implemented".
   * Returns 0 when the handle was already answered or is unknown. */
  int (*messenger_send_response)(OrvaneMessengerRef messenger, OrvaneResponseHandleRef response, const uint8_t* data,
                                 size_t size);
} OrvaneHostFunctions;

/* What a registrar handle points to. Only the host creates it, and it is
 * valid only during the registration call. */
struct OrvanePluginRegistrar {
  uint32_t version_major;
  uint32_t version_minor;
  const OrvaneHostFunctions* functions;
};

/* The export of the touch-injection plug-in. */
typedef void (*OrvaneRegisterWithRegistrarFunction)(OrvanePluginRegistrarRef registrar);
#define ORVANE_INPUT_INJECTION_REGISTER_SYMBOL "OrvaneInputInjectionPluginCApiRegisterWithRegistrar"

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_PLUGIN_API_H_ */
