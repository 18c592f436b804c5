#pragma once

// Screen and window capture behind a platform interface. The Linux backend uses
// X11 (changes through XDamage, ximagesrc for windows); a Windows backend would implement the same interface.

#include "webrtc/media_stream.h"
#include "webrtc/types.h"

#include <QByteArray>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumora::webrtc {

enum class CaptureSourceKind { Screen, Window };

struct CaptureSource {
  std::string id;  // screens: "0", "1", ... in monitor order; windows: the native window id in decimal
  std::string name;
  CaptureSourceKind kind = CaptureSourceKind::Screen;
  QByteArray thumbnail;  // PNG, empty until made
};

// What getDisplayMedia asks for, read from the W3C-style constraint map. Width and
// height are the largest picture to send, as a browser's screen capture treats them.
struct DisplayMediaConstraints {
  std::string deviceId;
  double frameRate = 30;
  int width = 1920;
  int height = 1080;
  bool audio = false;

  // {"audio": false | {...}, "video": {"deviceId": {"exact": id} | id,
  //  "mandatory": {"frameRate": r}, "width": w, "height": h}}
  static DisplayMediaConstraints fromJson(const nlohmann::json& constraints);
};

struct CaptureSize {
  int width = 0;
  int height = 0;
  bool operator==(const CaptureSize&) const = default;
};

// The size to send a source of sourceWidth x sourceHeight at, given the largest size
// asked for: its own size when it fits, else scaled down to fit with its aspect kept.
// Never scaled up (that only blurs the picture and pads it with bars) and always even
// (the encoders work on 4:2:0 pictures).
CaptureSize fitCaptureSize(int sourceWidth, int sourceHeight, int maxWidth, int maxHeight);

class DisplayCaptureBackend {
 public:
  virtual ~DisplayCaptureBackend() = default;

  // Current sources of the given kinds, with thumbnails. Qt thread.
  virtual std::vector<CaptureSource> listSources(const std::vector<CaptureSourceKind>& kinds) = 0;

  // A stream capturing the source (audio track first when asked), or the reason
  // there is none (no such source, no system audio). Completes once, later, on the
  // Qt thread, also when the backend is dropped first.
  virtual void getDisplayMedia(const DisplayMediaConstraints& constraints,
                               Callback<std::shared_ptr<MediaStream>> done) = 0;
};

// Which capture the desktop allows. On a Wayland desktop no application may read the
// screen or list windows itself (X11 capture would see only XWayland's clients): the
// desktop's screen-cast portal asks the user and hands over a PipeWire stream.
struct CaptureBackendChoice {
  enum class Kind { x11, portal };
  Kind kind = Kind::x11;
  std::string reason;  // for the log
};
// From the session's environment (`getenv` returns nullptr for an unset name).
CaptureBackendChoice chooseCaptureBackend(const std::function<const char*(const char*)>& getenv);
// The choice for this process, made once.
const CaptureBackendChoice& captureBackendChoice();

// The backend of this desktop. On Wayland one backend serves the whole process: the
// source the user picks in the screen picker is the one the sharing connector plays.
std::shared_ptr<DisplayCaptureBackend> defaultDisplayCaptureBackend();

// Keeps the list of capture sources and reports its changes (the desktop-capture
// facility of the screen-selection dialog). Everything on the Qt thread.
class DesktopCapturer {
 public:
  explicit DesktopCapturer(std::shared_ptr<DisplayCaptureBackend> backend = defaultDisplayCaptureBackend());

  std::vector<CaptureSource> getSources(const std::vector<CaptureSourceKind>& kinds);
  // Looks again and reports the differences through the callbacks below.
  void updateSources(const std::vector<CaptureSourceKind>& kinds);

  std::function<void(const CaptureSource&)> onAdded;
  std::function<void(const CaptureSource&)> onRemoved;
  std::function<void(const CaptureSource&)> onNameChanged;
  std::function<void(const CaptureSource&)> onThumbnailChanged;

 private:
  std::shared_ptr<DisplayCaptureBackend> _backend;
  std::vector<CaptureSource> _known;
};

}  // namespace lumora::webrtc
