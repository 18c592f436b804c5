#include "ui/present/connection_health.h"

#include <QLocale>

#include "l10n/catalogue.h"
#include "ui/widgets/text_font.h"

namespace lumora::ui::present {

using lumora::present::SendStats;

HealthLevel healthLevel(const SendStats& stats) {
  // The estimate is what the link carries; before the first one the target stands in.
  const int capacity = stats.estimateBps > 0 ? stats.estimateBps : stats.targetBps;
  const bool rtt = stats.rttMs >= 0;
  if (capacity < 500'000 || stats.lossFraction >= 0.10 || stats.framesPerSecond < 10 || (rtt && stats.rttMs >= 500))
    return HealthLevel::poor;
  if (capacity < 1'500'000 || stats.lossFraction >= 0.01 || stats.framesPerSecond < 20 || (rtt && stats.rttMs >= 200))
    return HealthLevel::weak;
  return HealthLevel::good;
}

QString healthText(const SendStats& stats) {
  const l10n::S& s = l10n::S::current();
  const QLocale locale(l10n::S::currentLocaleName());
  const QString rate = locale.toString(stats.sentBps / 1e6, 'f', 1);
  const QString fps = locale.toString(qRound(stats.framesPerSecond));
  switch (healthLevel(stats)) {
    case HealthLevel::good: return s.present_health_good().arg(rate, fps);
    case HealthLevel::weak: return s.present_health_weak().arg(rate, fps) + u'\n' + s.present_health_advice();
    case HealthLevel::poor: return s.present_health_poor().arg(rate, fps) + u'\n' + s.present_health_advice();
  }
  return {};
}

ConnectionHealthLabel::ConnectionHealthLabel(QWidget* parent) : QLabel(parent) {
  setObjectName(QStringLiteral("connectionHealth"));
  setFont(textFont(14));
  setAlignment(Qt::AlignCenter);
  setWordWrap(true);
  // As wide as the timer's column, never wider: the controls below stay where they are
  // when the advice comes and goes.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setStyleSheet(QStringLiteral("color: white;"));
}

void ConnectionHealthLabel::showStats(const std::optional<SendStats>& stats) {
  _stats = stats;
  if (!stats) {
    _level.reset();
    clear();
    return;
  }
  _level = healthLevel(*stats);
  // Weak and poor in the colours of the app's warnings, readable on its dark blue.
  static const char* const colours[] = {"white", "#ffd54f", "#ff8a80"};
  setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colours[int(*_level)])));
  setText(healthText(*stats));
}

}  // namespace lumora::ui::present
