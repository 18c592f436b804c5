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
  // Few pictures count only when pictures were lost on the way to the encoder: a still
  // screen on Wayland is captured a few times a second, and all of it is sent.
  const bool picturesLost = stats.capturedPerSecond <= 0 || stats.framesPerSecond < 0.8 * stats.capturedPerSecond;
  const auto fewerThan = [&](double fps) { return picturesLost && stats.framesPerSecond < fps; };
  if (capacity < 500'000 || stats.lossFraction >= 0.10 || fewerThan(10) || (rtt && stats.rttMs >= 500))
    return HealthLevel::poor;
  if (capacity < 1'500'000 || stats.lossFraction >= 0.01 || fewerThan(20) || (rtt && stats.rttMs >= 200))
    return HealthLevel::weak;
  return HealthLevel::good;
}

namespace {

QString lineText(HealthLevel level, int bps, double framesPerSecond, const QString& advice) {
  const l10n::S& s = l10n::S::current();
  const QLocale locale(l10n::S::currentLocaleName());
  const QString rate = locale.toString(bps / 1e6, 'f', 1);
  const QString fps = locale.toString(qRound(framesPerSecond));
  switch (level) {
    case HealthLevel::good: return s.present_health_good().arg(rate, fps);
    case HealthLevel::weak: return s.present_health_weak().arg(rate, fps) + u'\n' + advice;
    case HealthLevel::poor: return s.present_health_poor().arg(rate, fps) + u'\n' + advice;
  }
  return {};
}

}  // namespace

QString healthText(const SendStats& stats) {
  return lineText(healthLevel(stats), stats.sentBps, stats.framesPerSecond,
                  l10n::S::current().present_health_advice());
}

HealthLevel healthLevel(const lumora::remote::ReceiveStats& stats) {
  if (stats.lossFraction >= 0.10 || stats.jitterMs >= 100) return HealthLevel::poor;
  if (stats.lossFraction >= 0.01 || stats.jitterMs >= 30) return HealthLevel::weak;
  return HealthLevel::good;
}

QString healthText(const lumora::remote::ReceiveStats& stats) {
  // Nothing of the sender's to change here: the advice is about the network only.
  return lineText(healthLevel(stats), stats.receivedBps, stats.framesPerSecond,
                  l10n::S::current().remote_health_advice());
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
  if (stats)
    _show(healthLevel(*stats), healthText(*stats));
  else
    _show(std::nullopt, {});
}

void ConnectionHealthLabel::showReceiveStats(const std::optional<lumora::remote::ReceiveStats>& stats) {
  _stats.reset();
  if (stats)
    _show(healthLevel(*stats), healthText(*stats));
  else
    _show(std::nullopt, {});
}

void ConnectionHealthLabel::_show(std::optional<HealthLevel> level, const QString& text) {
  _level = level;
  if (!level) {
    clear();
    return;
  }
  // Weak and poor in the colours of the app's warnings, readable on its dark blue.
  static const char* const colours[] = {"white", "#ffd54f", "#ff8a80"};
  setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colours[int(*level)])));
  setText(text);
}

}  // namespace lumora::ui::present
