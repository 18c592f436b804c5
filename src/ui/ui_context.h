#pragma once

#include <QObject>

namespace lumora::core {
class AppConfig;
class ChannelProvider;
}  // namespace lumora::core
namespace lumora::l10n {
class PrefLanguageProvider;
}

namespace lumora::ui {

class DemoProvider;

// The app-wide state holders, as every screen reaches them. MyApp makes one and
// keeps it for the whole run.
class UiContext : public QObject {
  Q_OBJECT
 public:
  UiContext(core::AppConfig& config, l10n::PrefLanguageProvider& language, core::ChannelProvider& channel,
            DemoProvider& demo, QObject* parent = nullptr)
      : QObject(parent), config(config), language(language), channel(channel), demo(demo) {}

  core::AppConfig& config;
  l10n::PrefLanguageProvider& language;
  core::ChannelProvider& channel;
  DemoProvider& demo;

 signals:
  // The catalogue now answers in another language: every shown text is set again.
  void localeApplied();
};

}  // namespace lumora::ui
