#include <QApplication>

#include "core/app_config.h"
#include "core/preferences.h"
#include "core/startup.h"
#include "ui/main_window.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("Lumora"));
  QCoreApplication::setApplicationName(QStringLiteral("lumora-sender"));
  QCoreApplication::setApplicationVersion(QStringLiteral(LUMORA_VERSION));

  using namespace lumora;
  const auto settings = core::DeploymentSettings::load(core::DeploymentSettings::standardFiles());
  const core::ProductionConfig config{settings.apiGateway};

  auto preferences = core::Preferences::openDefault();
  ui::MainWindow window(*preferences);
  core::commonEntry(config, settings.helpUrl, *preferences, core::standardStartupPaths(), window);
  const int status = app.exec();
  preferences->flush();
  return status;
}
