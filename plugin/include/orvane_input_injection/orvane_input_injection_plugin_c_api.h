// The plug-in library's only export.
#ifndef ORVANE_INPUT_INJECTION_PLUGIN_C_API_H_
#define ORVANE_INPUT_INJECTION_PLUGIN_C_API_H_

#include "orvane/plugin_api.h"

#ifdef __cplusplus
extern "C" {
#endif

// C linkage keeps the exported name unmangled, so it matches
// ORVANE_INPUT_INJECTION_REGISTER_SYMBOL, by which a host can find it.
ORVANE_PLUGIN_EXPORT void OrvaneInputInjectionPluginCApiRegisterWithRegistrar(OrvanePluginRegistrarRef registrar);

#ifdef __cplusplus
}
#endif

#endif  // ORVANE_INPUT_INJECTION_PLUGIN_C_API_H_
