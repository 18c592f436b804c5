#pragma once

namespace lumora::webrtc {

// Initialises GStreamer and Xlib thread support once and installs an X error
// handler that logs instead of exiting: Xlib's default handler ends the process
// when a captured window is minimised or closed. Safe to call repeatedly.
void ensureEngineInitialized();

// Number of X protocol errors the handler has absorbed so far.
unsigned long absorbedXErrors();

}  // namespace lumora::webrtc
