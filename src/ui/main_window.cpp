#include "ui/main_window.h"

#include "ui/my_app.h"

namespace lumora::ui {

MainWindow::MainWindow(core::Preferences& preferences, QWidget* parent)
    : QMainWindow(parent), _preferences(preferences) {
  setWindowTitle(QStringLiteral("Lumora Sender"));
}

MainWindow::~MainWindow() = default;

void MainWindow::setWindowSize(QSize size) { resize(size); }

void MainWindow::setMinimumWindowSize(QSize size) { setMinimumSize(size); }

void MainWindow::mount(std::unique_ptr<core::AppConfig> config) {
  _root = new MyApp(std::move(config), _preferences, this);
  setCentralWidget(_root);
  show();
}

}  // namespace lumora::ui
