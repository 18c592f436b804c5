#pragma once

// The line under the presenting screen's timer that tells a presenter whose window is
// behind the slides how the share is going: "Connection good · 2.4 Mb/s · 30 fps", and
// for a weak or poor link what they can do about it.

#include <QLabel>
#include <QString>

#include <optional>

#include "present/webrtc_connector.h"

namespace lumora::ui::present {

enum class HealthLevel { good, weak, poor };

// The level of a share's last statistics. Thresholds from the slow-link benchmark's
// conditions (bench/README.md): a healthy link estimates 2.5 Mb/s with no loss; a 1 Mb/s
// bottleneck or 2 % loss still carries about 29 pictures a second, coarser (weak); below
// 0.5 Mb/s, from 10 % loss, under 10 pictures a second or half a second of round trip the
// picture visibly breaks up or lags (poor).
HealthLevel healthLevel(const lumora::present::SendStats& stats);

// The line's text in the interface's language; the advice goes on a second line.
QString healthText(const lumora::present::SendStats& stats);

class ConnectionHealthLabel : public QLabel {
  Q_OBJECT
 public:
  explicit ConnectionHealthLabel(QWidget* parent = nullptr);
  // The last statistics, or none yet (the line stays empty).
  void showStats(const std::optional<lumora::present::SendStats>& stats);
  std::optional<HealthLevel> level() const { return _level; }
  const std::optional<lumora::present::SendStats>& lastStats() const { return _stats; }

 private:
  std::optional<HealthLevel> _level;
  std::optional<lumora::present::SendStats> _stats;
};

}  // namespace lumora::ui::present
