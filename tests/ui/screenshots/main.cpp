// Renders every registered scene in every interface language into PNG files:
//   lumora_screenshots [--out DIR] [--lang CODE] [SCENE-FILTER]
// Files go to DIR/<scale>x/<language code>/<scene>.png; the scale is the
// window's device pixel ratio (set QT_SCALE_FACTOR to change it). The filter is
// a regular expression matched against the scene names.

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "core/app_config.h"
#include "core/preferences.h"
#include "core/startup.h"
#include "l10n/pref_language_provider.h"
#include "scene.h"
#include "ui/main_window.h"
#include "ui/my_app.h"
#include "ui/ui_context.h"

namespace lumora::ui::shots {

std::vector<Scene>& scenes() {
  static std::vector<Scene> list;
  return list;
}

namespace {

void settle(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

QString languageFolder(const l10n::LocaleId& locale) {
  return locale.countryCode.isEmpty() ? locale.languageCode : locale.languageCode + u'-' + locale.countryCode;
}

// One fresh start of the app, as a new user sees it, in one language.
bool shoot(const Scene& scene, const QString& language, const QString& folder) {
  QTemporaryDir home;
  if (!home.isValid()) return false;
  auto preferences = core::Preferences::openFile(home.filePath(QStringLiteral("lumora-sender.conf")));
  auto window = std::make_unique<MainWindow>(*preferences);
  core::commonEntry(core::ProductionConfig{QStringLiteral("https://gateway.invalid/instances")},
                    QUrl(QStringLiteral("https://help.invalid/kb/en_US/display")), *preferences,
                    core::StartupPaths{home.filePath(QStringLiteral("Documents"))}, *window);
  window->root()->languageProvider().setLanguage(language);
  settle(50);

  SceneHost host{window.get(), &window->root()->context()};
  scene.setUp(host);
  // LUMORA_SCENE_HOLD_MS keeps each scene up longer, e.g. to look at it on a desktop
  // whose tray or panel shows the app.
  settle(std::max(400, qEnvironmentVariableIntValue("LUMORA_SCENE_HOLD_MS")));

  const QPixmap shot = host.grab ? host.grab() : window->grab();
  const QString path = QDir(folder).filePath(scene.name + QStringLiteral(".png"));
  const bool saved = shot.save(path);
  std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
  // Gone without a close request: the scene's session needs no goodbye.
  window.reset();
  settle(0);
  return saved;
}

}  // namespace

}  // namespace lumora::ui::shots

int main(int argc, char* argv[]) {
  using namespace lumora;
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("Lumora"));
  QCoreApplication::setApplicationName(QStringLiteral("lumora-sender"));
  QCoreApplication::setApplicationVersion(QStringLiteral(LUMORA_VERSION));

  QCommandLineParser parser;
  parser.addHelpOption();
  parser.addOption(
      {QStringLiteral("out"), QStringLiteral("Output folder."), QStringLiteral("dir"), QStringLiteral("screenshots")});
  parser.addOption(
      {QStringLiteral("lang"), QStringLiteral("Only this language code (en, de, ru, zh)."), QStringLiteral("code")});
  parser.addPositionalArgument(QStringLiteral("filter"), QStringLiteral("Regular expression for scene names."));
  parser.process(app);
  const QRegularExpression filter(parser.positionalArguments().value(0));
  if (!filter.isValid()) {
    std::fprintf(stderr, "bad filter: %s\n", qPrintable(filter.errorString()));
    return 2;
  }

  int written = 0;
  int failed = 0;
  for (const auto& [name, locale] : l10n::PrefLanguageProvider::languages()) {
    if (parser.isSet(QStringLiteral("lang")) && parser.value(QStringLiteral("lang")) != locale.languageCode) continue;
    for (const auto& scene : ui::shots::scenes()) {
      if (!filter.match(scene.name).hasMatch()) continue;
      // The scale of this run, read from a window as the scenes will use it.
      QWidget probe;
      const int scale = static_cast<int>(std::lround(probe.devicePixelRatioF()));
      const QString folder = QDir(parser.value(QStringLiteral("out")))
                                 .filePath(QStringLiteral("%1x/%2").arg(scale).arg(ui::shots::languageFolder(locale)));
      QDir().mkpath(folder);
      (ui::shots::shoot(scene, name, folder) ? written : failed)++;
    }
  }
  std::printf("%d screenshots written, %d failed\n", written, failed);
  return failed == 0 && written > 0 ? 0 : 1;
}
