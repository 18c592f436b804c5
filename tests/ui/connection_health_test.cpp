// The connection line of the presenting screen and of the received screen: its level
// follows the statistics as the slow-link benchmark's conditions produce them, and its
// text, with the advice for a weak or poor link, is in the interface's language.

#include <gtest/gtest.h>

#include "l10n/catalogue.h"
#include "ui/present/connection_health.h"

namespace lumora::ui::present {
namespace {

using lumora::present::SendStats;

SendStats stats(int targetKbps, int sentKbps, int estimateKbps, double rttMs, double loss, double fps) {
  SendStats s;
  s.targetBps = targetKbps * 1000;
  s.sentBps = sentKbps * 1000;
  s.estimateBps = estimateKbps * 1000;
  s.rttMs = rttMs;
  s.lossFraction = loss;
  s.framesPerSecond = fps;
  s.frameWidth = 1920;
  s.frameHeight = 1080;
  return s;
}

SendStats captured(SendStats s, double capturedPerSecond) {
  s.capturedPerSecond = capturedPerSecond;
  return s;
}

TEST(ConnectionHealth, TheLevelFollowsTheLinkAsTheSlowLinkBenchmarkMakesIt) {
  const struct {
    const char* condition;
    SendStats figures;
    HealthLevel level;
  } cases[] = {
      {"healthy link", stats(2500, 2480, 2500, 1, 0, 30), HealthLevel::good},
      {"3 Mb/s bottleneck", stats(2500, 2500, 2700, 12, 0, 30), HealthLevel::good},
      {"no estimate yet: the target stands in", stats(2500, 1900, 0, -1, 0, 30), HealthLevel::good},
      {"2 % loss", stats(2500, 2400, 2300, 2, 0.02, 29), HealthLevel::weak},
      {"1 Mb/s bottleneck", stats(950, 900, 950, 120, 0, 29.4), HealthLevel::weak},
      {"1 Mb/s and 2 % loss", stats(900, 860, 900, 130, 0.02, 28.5), HealthLevel::weak},
      {"a slow round trip", stats(2500, 2450, 2500, 250, 0, 30), HealthLevel::weak},
      {"few pictures", stats(2500, 1200, 2500, 5, 0, 15), HealthLevel::weak},
      {"a cut to 0.4 Mb/s", stats(400, 380, 400, 300, 0.03, 24), HealthLevel::poor},
      {"12 % loss", stats(2000, 1800, 2000, 20, 0.12, 27), HealthLevel::poor},
      {"a picture every so often", stats(1500, 300, 1600, 20, 0, 6), HealthLevel::poor},
      {"half a second of round trip", stats(2500, 2400, 2500, 600, 0, 30), HealthLevel::poor},
      {"a still screen on Wayland: 10 captured, all sent", captured(stats(2500, 90, 2500, 1, 0, 10), 10),
       HealthLevel::good},
      {"a still screen, one picture short", captured(stats(2500, 90, 2500, 1, 0, 9.2), 10), HealthLevel::good},
      {"an encoder that keeps half of 30", captured(stats(2500, 1200, 2500, 5, 0, 15), 30), HealthLevel::weak},
      {"an encoder that keeps a sixth of 30", captured(stats(2500, 300, 2500, 5, 0, 5), 30), HealthLevel::poor},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.condition);
    EXPECT_EQ(healthLevel(c.figures), c.level);
  }
}

TEST(ConnectionHealth, TheLineSaysHowItGoesAndWhatToDoInEveryLanguage) {
  const SendStats good = stats(2500, 2440, 2500, 1, 0, 30);
  const SendStats weak = stats(950, 900, 950, 120, 0, 29.4);
  const SendStats poor = stats(400, 380, 400, 300, 0.03, 24);
  const struct {
    l10n::LocaleId locale;
    const char* good;
    const char* weak;
    const char* poor;
  } cases[] = {
      {{"en", {}, {}},
       "Connection good · 2.4 Mb/s · 30 fps",
       "Connection weak · 0.9 Mb/s · 29 fps\nMove closer to the access point, or share a window instead of the whole "
       "screen.",
       "Connection poor · 0.4 Mb/s · 24 fps\nMove closer to the access point, or share a window instead of the whole "
       "screen."},
      {{"de", {}, {}},
       "Verbindung gut · 2,4 Mbit/s · 30 fps",
       "Verbindung schwach · 0,9 Mbit/s · 29 fps\nGehen Sie näher an den Access Point oder teilen Sie ein Fenster "
       "statt des ganzen Bildschirms.",
       "Verbindung schlecht · 0,4 Mbit/s · 24 fps\nGehen Sie näher an den Access Point oder teilen Sie ein Fenster "
       "statt des ganzen Bildschirms."},
      {{"ru", {}, {}},
       "Соединение хорошее · 2,4 Мбит/с · 30 кадр/с",
       "Соединение слабое · 0,9 Мбит/с · 29 кадр/с\nПодойдите ближе к точке доступа или покажите окно вместо всего "
       "экрана.",
       "Соединение плохое · 0,4 Мбит/с · 24 кадр/с\nПодойдите ближе к точке доступа или покажите окно вместо всего "
       "экрана."},
      {{"zh", "Hant", "TW"},
       "連線良好 · 2.4 Mb/s · 30 fps",
       "連線不穩 · 0.9 Mb/s · 29 fps\n請靠近無線基地台，或改為分享單一視窗而非整個畫面",
       "連線不佳 · 0.4 Mb/s · 24 fps\n請靠近無線基地台，或改為分享單一視窗而非整個畫面"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale.languageCode.toStdString());
    l10n::S::load(c.locale);
    EXPECT_EQ(healthText(good), QString::fromUtf8(c.good));
    EXPECT_EQ(healthText(weak), QString::fromUtf8(c.weak));
    EXPECT_EQ(healthText(poor), QString::fromUtf8(c.poor));
  }
  l10n::S::load(l10n::LocaleId{"en", {}, {}});
}

TEST(ConnectionHealth, TheLabelIsEmptyUntilThereAreFigures) {
  ConnectionHealthLabel label;
  label.showStats(std::nullopt);
  EXPECT_TRUE(label.text().isEmpty());
  EXPECT_FALSE(label.level());
  label.showStats(stats(950, 900, 950, 120, 0, 29.4));
  EXPECT_EQ(label.level(), HealthLevel::weak);
  EXPECT_TRUE(label.text().startsWith("Connection weak"));
  label.showStats(std::nullopt);
  EXPECT_TRUE(label.text().isEmpty()) << "figures of an ended share stay on the screen";
}

lumora::remote::ReceiveStats received(int kbps, double loss, double jitterMs, double fps) {
  lumora::remote::ReceiveStats s;
  s.receivedBps = kbps * 1000;
  s.lossFraction = loss;
  s.jitterMs = jitterMs;
  s.framesPerSecond = fps;
  return s;
}

// Receiving, only what the network does counts: a still display sends a picture now and
// then and few bits on a perfect link.
TEST(ConnectionHealth, ReceivingTheLevelFollowsLossAndJitterNotTheDisplaysPace) {
  const struct {
    const char* condition;
    lumora::remote::ReceiveStats figures;
    HealthLevel level;
  } cases[] = {
      {"a moving screen on a healthy link", received(2400, 0, 3, 30), HealthLevel::good},
      {"a still screen", received(40, 0, 2, 1), HealthLevel::good},
      {"jitter not known yet", received(2400, 0, -1, 30), HealthLevel::good},
      {"2 % loss", received(2300, 0.02, 6, 29), HealthLevel::weak},
      {"a queue that comes and goes", received(900, 0, 45, 29), HealthLevel::weak},
      {"12 % loss", received(1800, 0.12, 10, 22), HealthLevel::poor},
      {"pictures bunched by a tenth of a second", received(1500, 0.005, 120, 25), HealthLevel::poor},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.condition);
    EXPECT_EQ(healthLevel(c.figures), c.level);
  }

  // The advice is about the network only: there is nothing of the sender's to change.
  const struct {
    l10n::LocaleId locale;
    const char* good;
    const char* weak;
  } texts[] = {
      {{"en", {}, {}}, "Connection good · 2.4 Mb/s · 30 fps",
       "Connection weak · 2.3 Mb/s · 29 fps\nMove closer to the access point."},
      {{"de", {}, {}}, "Verbindung gut · 2,4 Mbit/s · 30 fps",
       "Verbindung schwach · 2,3 Mbit/s · 29 fps\nGehen Sie näher an den Access Point."},
      {{"ru", {}, {}}, "Соединение хорошее · 2,4 Мбит/с · 30 кадр/с",
       "Соединение слабое · 2,3 Мбит/с · 29 кадр/с\nПодойдите ближе к точке доступа."},
      {{"zh", "Hant", "TW"}, "連線良好 · 2.4 Mb/s · 30 fps", "連線不穩 · 2.3 Mb/s · 29 fps\n請靠近無線基地台"},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t.locale.languageCode.toStdString());
    l10n::S::load(t.locale);
    EXPECT_EQ(healthText(received(2400, 0, 3, 30)), QString::fromUtf8(t.good));
    EXPECT_EQ(healthText(received(2300, 0.02, 6, 29)), QString::fromUtf8(t.weak));
  }
  l10n::S::load(l10n::LocaleId{"en", {}, {}});
}

}  // namespace
}  // namespace lumora::ui::present
