#pragma once

#include <QMainWindow>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

#include "core/startup.h"

namespace lumora::core {
class Preferences;
}

namespace lumora::ui {

class MyApp;

// The one window of the app. Start-up sizes it and mounts the application root in it.
class MainWindow : public QMainWindow, public core::AppShell {
  Q_OBJECT
 public:
  // Runs to completion before the window closes.
  using CloseHandler = std::function<QCoro::Task<>()>;

  explicit MainWindow(core::Preferences& preferences, QWidget* parent = nullptr);
  ~MainWindow() override;

  void setWindowSize(QSize size) override;
  void setMinimumWindowSize(QSize size) override;
  void mount(std::unique_ptr<core::AppConfig> config) override;

  MyApp* root() const { return _root; }

  // Replaces the handler in force; without one the window closes at once.
  void setCloseHandler(CloseHandler handler) { _closeHandler = std::move(handler); }
  // True from a close request until the window has closed.
  bool isClosing() const { return _closing; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QCoro::Task<> finishAndClose();

  core::Preferences& _preferences;
  MyApp* _root = nullptr;
  CloseHandler _closeHandler;
  bool _closing = false;
  bool _mayClose = false;
};

}  // namespace lumora::ui
