#pragma once

namespace lumora::webrtc {

// Initialises GStreamer and Xlib thread support once and installs an X error
// handler that logs instead of exiting: Xlib's default handler ends the process
// when a captured window is minimised or closed. Safe to call repeatedly, from any
// thread.
void ensureEngineInitialized();

// Only the Xlib part: what listing windows needs before any capture. GStreamer's
// start-up (its plug-in registry) costs tens of milliseconds and megabytes that a
// user who only looks at the connect screen never needs.
void ensureXlibThreads();

// Starts the engine on a thread of its own, so that the first share or receive finds
// it ready without the window having waited for it. Returns at once.
void prepareEngineInBackground();

// Number of X protocol errors the handler has absorbed so far.
unsigned long absorbedXErrors();

}  // namespace lumora::webrtc
