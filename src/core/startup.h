#pragma once

#include <QSize>
#include <memory>

#include "core/app_config.h"

namespace lumora::core {

class Preferences;

// What start-up needs of the window it mounts the interface in.
class AppShell {
 public:
  virtual ~AppShell() = default;
  virtual void setWindowSize(QSize size) = 0;
  virtual void setMinimumWindowSize(QSize size) = 0;
  // Takes the configuration scope and builds the application root under it.
  virtual void mount(std::unique_ptr<AppConfig> config) = 0;
};

struct StartupPaths {
  QString documentsDir;  // the user's documents folder
};

inline constexpr QSize kWindowSize{1280, 720};

// The fixed start-up sequence: version, installation identifier, window size,
// record store, then the interface. The record store never stops start-up: a
// store that cannot be opened is logged and the history shows empty.
void commonEntry(const ProductionConfig& config, const QUrl& helpUrl, Preferences& preferences,
                 const StartupPaths& paths, AppShell& shell);

// The documents folder as the platform reports it.
StartupPaths standardStartupPaths();

}  // namespace lumora::core
