#pragma once

// A stand-in for the app's window for the connect and name screen tests: the real
// state holders, and a page that shows the screen of the current view state the
// way Home does (a new connect screen on every notification).

#include <QGridLayout>
#include <QPainter>
#include <QPointer>
#include <QTcpServer>
#include <QUrlQuery>
#include <QWidget>

#include <memory>

#include "channel/display_channel_connector.h"
#include "core/app_config.h"
#include "core/channel_provider.h"
#include "core/data_display_code.h"
#include "core/preferences.h"
#include "l10n/pref_language_provider.h"
#include "support/temp_home.h"
#include "ui/demo_provider.h"
#include "ui/screens.h"
#include "ui/ui_context.h"

// Readable QStrings in test failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace lumora::ui::test {

class HostPage : public QWidget {
 public:
  explicit HostPage(UiContext& context) : _context(context) {
    setObjectName(QStringLiteral("HostPage"));
    resize(1280, 720);
    _layout = new QGridLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    QObject::connect(&context.channel, &core::ChannelProvider::changed, this, [this] { rebuild(); });
    QObject::connect(&context.demo, &DemoProvider::changed, this, [this] { rebuild(); });
    rebuild();
  }

  QWidget* screen() const { return _screen; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QRadialGradient gradient(QPointF(width() / 2.0, 0), qMax(width(), height()) * 0.8);
    gradient.setColorAt(0.0, QColor(0x4b, 0x3c, 0xc8));
    gradient.setColorAt(1.0, Qt::black);
    painter.fillRect(rect(), gradient);
  }

 private:
  void rebuild() {
    if (_context.demo.demoActive) {
      drop();
      return;
    }
    const core::ViewState state = _context.channel.viewState();
    if (_screen && state == _shown && state != core::ViewState::idle) return;
    drop();
    _shown = state;
    _screen = makeScreen(state, _context, this);
    if (_screen) {
      _layout->addWidget(_screen, 0, 0, Qt::AlignCenter);
      _screen->show();
    }
  }

  void drop() {
    if (!_screen) return;
    _layout->removeWidget(_screen);
    _screen->hide();
    _screen->deleteLater();
    _screen = nullptr;
  }

  UiContext& _context;
  QGridLayout* _layout;
  QPointer<QWidget> _screen;
  core::ViewState _shown = core::ViewState::idle;
};

// The state holders and the page; the history store lives in a throw-away home.
struct Harness {
  Harness() {
    core::DataDisplayCode::instance().initialize(home.documents());
    preferences = core::Preferences::openFile(home.config() + QStringLiteral("/prefs.conf"));
    language = std::make_unique<l10n::PrefLanguageProvider>(*preferences, QStringLiteral("en"));
    {
      QTcpServer probe;
      probe.listen(QHostAddress::LocalHost);
      closedPort = probe.serverPort();
    }
    core::ChannelProvider::Dependencies deps;
    // Every socket dials a closed loopback port; the dialled addresses are kept.
    deps.directFactory = [this, inner = channel::makeDirectFactory()](const QString& url) {
      dialled.append(QUrl(url));
      return inner(url);
    };
    deps.tunnelFactory = deps.directFactory;
    deps.directBaseUri = QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(closedPort));
    deps.fetchTunnelUrl = [](std::int64_t) -> QCoro::Task<QString> {
      throw channel::FetchChannelTunnelUrlException(channel::FetchChannelTunnelUrlError::instanceNotFound);
      co_return QString();
    };
    channelProvider =
        std::make_unique<core::ChannelProvider>(QStringLiteral("https://gateway.invalid/instances"), std::move(deps));
    context = std::make_unique<UiContext>(config, *language, *channelProvider, demo);
    page = std::make_unique<HostPage>(*context);
  }

  ~Harness() {
    page.reset();
    context.reset();
    channelProvider.reset();
  }

  // The client ids of the connects that reached the transport, each once.
  QStringList connectClientIds() const {
    QStringList ids;
    for (const QUrl& url : dialled) {
      const QString id = QUrlQuery(url).queryItemValue(QStringLiteral("clientId"));
      if (!ids.contains(id)) ids.append(id);
    }
    return ids;
  }

  lumora::test::TempHome home;
  std::unique_ptr<core::Preferences> preferences;
  core::AppConfig config{core::ProductionConfig{QStringLiteral("https://gateway.invalid/instances")},
                         QStringLiteral("0.0.0-test"), QUrl(QStringLiteral("https://help.invalid/"))};
  std::unique_ptr<l10n::PrefLanguageProvider> language;
  std::unique_ptr<core::ChannelProvider> channelProvider;
  DemoProvider demo;
  std::unique_ptr<UiContext> context;
  std::unique_ptr<HostPage> page;
  QList<QUrl> dialled;
  quint16 closedPort = 0;
};

}  // namespace lumora::ui::test
