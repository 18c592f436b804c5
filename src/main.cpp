#include <QApplication>

#include "core/app_config.h"
#include "core/preferences.h"
#include "core/startup.h"
#include "core/termination.h"
#include "injection/plugin_host.h"
#include "ui/main_window.h"
#ifdef LUMORA_AUTOMATION_PROBE
#include "automation_probe.h"
#endif

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("Lumora"));
  QCoreApplication::setApplicationName(QStringLiteral("lumora-sender"));
  QCoreApplication::setApplicationVersion(QStringLiteral(LUMORA_VERSION));

  using namespace lumora;
  core::quitOnTerminationSignals();
  // The host loads the touch-injection plug-in from the app's own folder; without it
  // the app runs on and touch-back calls fail quietly.
  const auto plugins = injection::loadPlugins(QCoreApplication::applicationDirPath());
  const auto settings = core::DeploymentSettings::load(core::DeploymentSettings::standardFiles());
  const core::ProductionConfig config{settings.apiGateway, settings.caCertificates};

  auto preferences = core::Preferences::openDefault();
  ui::MainWindow window(*preferences);
  core::commonEntry(config, settings.helpUrl, *preferences, core::standardStartupPaths(), window);
#ifdef LUMORA_AUTOMATION_PROBE
  startAutomationProbe();
#endif
  const int status = app.exec();
  preferences->flush();
  return status;
}
