#include <QApplication>

#include "core/app_config.h"
#include "core/command_line.h"
#include "core/logging.h"
#include "core/preferences.h"
#include "core/startup.h"
#include "core/termination.h"
#include "injection/plugin_host.h"
#include "ui/main_window.h"
#include "webrtc/display_capture.h"
#include "webrtc/portal/portal_capture.h"
#ifdef LUMORA_AUTOMATION_PROBE
#include "automation_probe.h"
#endif

int main(int argc, char* argv[]) {
  using namespace lumora;
  QCoreApplication::setOrganizationName(QStringLiteral("Lumora"));
  QCoreApplication::setApplicationName(QStringLiteral("lumora-sender"));
  QCoreApplication::setApplicationVersion(QStringLiteral(LUMORA_VERSION));

  core::CommandLine commandLine;
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  commandLine.read(arguments);
  if (commandLine.action() != core::CommandLine::Action::run) {
    // No window and so no display needed for these answers.
    QCoreApplication answering(argc, argv);
    commandLine.answerAndExit();
  }
  core::installLogHandler({commandLine.verbose(), core::standardLogFilePath()});

  QApplication app(argc, argv);
  commandLine.check(app);
  core::quitOnTerminationSignals();
  // The touch-injection plug-in is looked for beside the executable (a build
  // tree) and then in the installation's plug-in folder; without it the app
  // runs on and touch-back calls fail quietly.
  const auto plugins = injection::loadPlugins(injection::standardPluginDirs());
  const auto settings = core::DeploymentSettings::load(core::DeploymentSettings::standardFiles());
  const core::ProductionConfig config{settings.apiGateway, settings.caCertificates};

  auto preferences = core::Preferences::openDefault();
  // On Wayland the desktop remembers a shared source under a restore token, which
  // the next share hands back so that it asks nothing. The token is only good for
  // this user's own portal, like the preferences that keep it.
  std::shared_ptr<webrtc::PortalCaptureBackend> portal;
  if (webrtc::captureBackendChoice().kind == webrtc::CaptureBackendChoice::Kind::portal) {
    portal = webrtc::PortalCaptureBackend::shared();
    const auto key = [](webrtc::CaptureSourceKind kind) {
      return kind == webrtc::CaptureSourceKind::Screen ? QStringLiteral("screencast_restore_token_monitor")
                                                       : QStringLiteral("screencast_restore_token_window");
    };
    for (const auto kind : {webrtc::CaptureSourceKind::Screen, webrtc::CaptureSourceKind::Window})
      portal->setRestoreToken(kind, preferences->string(key(kind)));
    portal->onRestoreToken = [&preferences, key](webrtc::CaptureSourceKind kind, const QString& token) {
      preferences->setString(key(kind), token);
    };
  }
  ui::MainWindow window(*preferences);
  core::commonEntry(config, settings.helpUrl, *preferences, core::standardStartupPaths(), window);
#ifdef LUMORA_AUTOMATION_PROBE
  startAutomationProbe();
#endif
  const int status = app.exec();
  if (portal) portal->onRestoreToken = nullptr;
  preferences->flush();
  return status;
}
