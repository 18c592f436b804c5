/*
 * Runs the start-up steps in order and ends with mount(), which takes ownership of the new
 * AppConfig. Window sizes and the record store's folder are thus set before the interface exists.
 * The application version must be set before this runs.
 */
#include "core/startup.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include "core/app_instance.h"
#include "core/data_display_code.h"

namespace lumora::core {

StartupPaths standardStartupPaths() { return {QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)}; }

void commonEntry(const ProductionConfig& config, const QUrl& helpUrl, Preferences& preferences,
                 const StartupPaths& paths, AppShell& shell) {
  const QString version = QCoreApplication::applicationVersion();
  AppInstanceCreate::instance().ensureInitialized(preferences);
  shell.setWindowSize(kWindowSize);
  shell.setMinimumWindowSize(kWindowSize);
  DataDisplayCode::instance().initialize(paths.documentsDir);
  shell.mount(std::make_unique<AppConfig>(config, version, helpUrl));
}

}  // namespace lumora::core
