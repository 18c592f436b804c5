#include "webrtc/engine.h"

// Qt first: Xlib defines macros (Status, Bool) that break Qt's headers.
#include <QDebug>

#include <X11/Xlib.h>
#include <gst/gst.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace lumora::webrtc {

namespace {

std::atomic<unsigned long> xErrors{0};

int absorbXError(Display*, XErrorEvent* event) {
  // A window that vanished mid-capture makes every grab fail until the capture
  // stops; log the first few only.
  const unsigned long n = ++xErrors;
  if (n <= 3)
    qWarning().noquote() << "X error absorbed: code" << int(event->error_code) << "request" << int(event->request_code);
  return 0;
}

}  // namespace

void ensureXlibThreads() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(absorbXError);
  });
}

void ensureEngineInitialized() {
  ensureXlibThreads();
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

void prepareEngineInBackground() {
  static std::once_flag once;
  std::call_once(once, [] {
    ensureXlibThreads();  // before any other thread may use Xlib
    std::thread([] { ensureEngineInitialized(); }).detach();
  });
}

unsigned long absorbedXErrors() { return xErrors.load(); }

}  // namespace lumora::webrtc
