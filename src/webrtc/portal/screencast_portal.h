#pragma once

// The desktop's screen-cast portal (org.freedesktop.portal.ScreenCast) on the session
// bus: on a Wayland desktop no application may read the screen itself; the user picks
// a monitor or a window in the desktop's own dialog, and the portal hands over a
// PipeWire remote with that one stream. Qt thread only. The owner may drop it inside
// any of its callbacks; dropping it closes the session (and so ends the stream).

#include "webrtc/types.h"

#include <QObject>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumora::webrtc {

class ScreenCastPortal : public QObject {
  Q_OBJECT

 public:
  enum class SourceType : unsigned { monitor = 1, window = 2 };

  struct Stream {
    unsigned nodeId = 0;
    QSize size;  // as the portal reports it; empty when it does not
    SourceType type = SourceType::monitor;
  };

  struct Cast {
    int pipeWireFd = -1;  // owned by the caller: close it when the capture ends
    std::vector<Stream> streams;
    // Asks for the same source again without a dialog (empty when the portal gave none).
    QString restoreToken;
  };

  // The error text when the user closes the desktop's dialog without choosing.
  static constexpr const char* cancelledText = "The screen share was cancelled";

  ScreenCastPortal();
  ~ScreenCastPortal() override;

  // Whether the session bus has a screen-cast portal that can remember a choice
  // (interface version 4 or later).
  static bool available();

  // Opens a session for one source of `type` (the cursor drawn into the picture) and
  // starts it: the desktop asks the user unless `restoreToken` names a source it still
  // knows. Completes once, on the Qt thread, also with "closed" when dropped first.
  void start(SourceType type, const QString& restoreToken, Callback<Cast> done);

  // The portal ended the session after it started (the desktop's own "Stop sharing").
  std::function<void()> onClosed;

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace lumora::webrtc
