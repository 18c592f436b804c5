#pragma once

// The line under the presenting screen's timer that tells a presenter whose window is
// behind the slides how the share is going: "Connection good · 2.4 Mb/s · 30 fps", and
// for a weak or poor link what they can do about it.

#include <QLabel>
#include <QString>

#include <optional>

#include "present/webrtc_connector.h"
#include "remote/remote_screen_client.h"

namespace lumora::ui::present {

enum class HealthLevel { good, weak, poor };

// The level of a share's last statistics. Thresholds from the slow-link benchmark's
// conditions (bench/README.md): a healthy link estimates 2.5 Mb/s with no loss; a 1 Mb/s
// bottleneck or 2 % loss still carries about 29 pictures a second, coarser (weak); below
// 0.5 Mb/s, from 10 % loss, under 10 pictures a second or half a second of round trip the
// picture visibly breaks up or lags (poor). The frame rate counts only where the encoder
// got fewer pictures out than the capture gave it.
HealthLevel healthLevel(const lumora::present::SendStats& stats);

// The line's text in the interface's language; the advice goes on a second line.
QString healthText(const lumora::present::SendStats& stats);

// Receiving, the level follows what the network does to the picture: loss and jitter.
// The rate and the frame rate are shown but not judged, since a display whose screen
// does not change sends few pictures and few bits on a perfect link. Weak from 1 % loss
// or 30 ms of jitter, poor from 10 % or 100 ms.
HealthLevel healthLevel(const lumora::remote::ReceiveStats& stats);
QString healthText(const lumora::remote::ReceiveStats& stats);

class ConnectionHealthLabel : public QLabel {
  Q_OBJECT
 public:
  explicit ConnectionHealthLabel(QWidget* parent = nullptr);
  // The last statistics, or none yet (the line stays empty).
  void showStats(const std::optional<lumora::present::SendStats>& stats);
  void showReceiveStats(const std::optional<lumora::remote::ReceiveStats>& stats);
  std::optional<HealthLevel> level() const { return _level; }
  const std::optional<lumora::present::SendStats>& lastStats() const { return _stats; }

 private:
  void _show(std::optional<HealthLevel> level, const QString& text);

  std::optional<HealthLevel> _level;
  std::optional<lumora::present::SendStats> _stats;
};

}  // namespace lumora::ui::present
