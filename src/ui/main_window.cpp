#include "ui/main_window.h"

#include <QCloseEvent>
#include <QDebug>
#include <QIcon>
#include <QPointer>
#include <QTimer>

#include "ui/my_app.h"

namespace lumora::ui {

MainWindow::MainWindow(core::Preferences& preferences, QWidget* parent)
    : QMainWindow(parent), _preferences(preferences) {
  setWindowTitle(QStringLiteral("Lumora Sender"));
  setWindowIcon(QIcon(QStringLiteral(":/assets/images/ic_launcher.png")));
}

MainWindow::~MainWindow() = default;

void MainWindow::setWindowSize(QSize size) { resize(size); }

void MainWindow::setMinimumWindowSize(QSize size) { setMinimumSize(size); }

void MainWindow::mount(std::unique_ptr<core::AppConfig> config) {
  const auto dependencies = core::ChannelProvider::defaultDependencies(config->config().extraCaCertificates);
  _root = new MyApp(std::move(config), _preferences, this, dependencies);
  setCentralWidget(_root);
  show();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (_mayClose || !_closeHandler) {
    event->accept();
    return;
  }
  // The display must hear that presenting stopped and the channel closed before
  // the window goes, so the first request only starts the ending.
  event->ignore();
  if (_closing) return;
  _closing = true;
  auto ending = finishAndClose();
}

QCoro::Task<> MainWindow::finishAndClose() {
  QPointer<MainWindow> self(this);
  // A copy: the handler may be replaced while it runs.
  CloseHandler handler = _closeHandler;
  try {
    auto running = handler();
    co_await running;
  } catch (const std::exception& error) {
    qWarning().noquote() << "Ending the session before closing failed:" << error.what();
  }
  if (!self) co_return;
  _mayClose = true;
  // Never inside the close event that started this: Qt ignores a close request
  // made while it is still handling one.
  QTimer::singleShot(0, this, [this] {
    close();
    _mayClose = false;
    _closing = false;
  });
}

}  // namespace lumora::ui
