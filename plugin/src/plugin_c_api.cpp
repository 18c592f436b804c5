/*
 * C entry point that registers the plug-in with a host and binds it to the shared touch injector.
 */
#include "orvane_input_injection/orvane_input_injection_plugin_c_api.h"

#include "orvane_input_injection/orvane_input_injection_plugin.h"

void OrvaneInputInjectionPluginCApiRegisterWithRegistrar(OrvanePluginRegistrarRef registrar) {
  orvane_input_injection::RegisterWithRegistrar(registrar, orvane_input_injection::SharedTouchInjector());
}
