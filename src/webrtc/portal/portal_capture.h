#pragma once

// Capture on a Wayland desktop: the source is whatever the user picks in the desktop's
// screen-cast dialog (or the one a restore token names), played from its PipeWire
// stream into the same send path as on X11.

#include "webrtc/display_capture.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace lumora::webrtc {

class PortalCaptureBackend : public DisplayCaptureBackend {
 public:
  // Source ids that ask the portal at capture time (tools and benchmarks). The screen
  // picker instead asks first (choose) and shares the source it got.
  static constexpr const char* monitorSourceId = "portal:monitor";
  static constexpr const char* windowSourceId = "portal:window";

  struct Options {
    // Launch description of the system-audio source (tests put a generated tone here).
    std::string audioSourceDescription;
    // At most one thumbnail picture per this many milliseconds is converted.
    int thumbnailIntervalMs = 1000;
  };

  PortalCaptureBackend();
  explicit PortalCaptureBackend(Options options);
  ~PortalCaptureBackend() override;

  // The one backend of the process (the picker and the sharing connector both use it).
  static std::shared_ptr<PortalCaptureBackend> shared();

  // Whether the session bus has a screen-cast portal at all.
  static bool available();

  // The sources chosen and not yet released, of the asked kinds, each with a thumbnail
  // of its latest picture (empty until the first one arrived).
  std::vector<CaptureSource> listSources(const std::vector<CaptureSourceKind>& kinds) override;

  // Asks the desktop for a source of `kind`: its dialog, unless the kind's restore token
  // names a source it still knows. The source stays open (its thumbnail kept fresh) and
  // is played by getDisplayMedia without asking again, until released or shared and
  // ended. Fails with cancelledText when the user closes the dialog. Completes once, on
  // the Qt thread, also with "closed" when the backend goes first.
  // Returns the id the chosen source will have (to release it while still asking).
  std::string choose(CaptureSourceKind kind, Callback<CaptureSource> done);
  // Lets go of a chosen source that was not shared (or of a choice still being made).
  void release(const std::string& sourceId);
  // Whether a choice is being asked for (the desktop's dialog may be open).
  bool choosing() const;

  // deviceId: a chosen source's id, or monitorSourceId / windowSourceId to ask now.
  // The stream's video track ends when the desktop stops the cast.
  void getDisplayMedia(const DisplayMediaConstraints& constraints,
                       Callback<std::shared_ptr<MediaStream>> done) override;

  // The restore token to ask with (one per kind), and the one the portal handed back
  // after a cast, to keep for the next time.
  void setRestoreToken(CaptureSourceKind kind, const QString& token);
  QString restoreToken(CaptureSourceKind kind) const;
  std::function<void(CaptureSourceKind, const QString&)> onRestoreToken;

  // The size of a chosen source's stream as the portal reports it (0x0 when unknown).
  CaptureSize sourceSize(const std::string& sourceId) const;

  static constexpr const char* cancelledText = "The screen share was cancelled";

  struct Impl;

 private:
  std::shared_ptr<Impl> _impl;
};

}  // namespace lumora::webrtc
