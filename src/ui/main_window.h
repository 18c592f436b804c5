#pragma once

#include <QMainWindow>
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
  explicit MainWindow(core::Preferences& preferences, QWidget* parent = nullptr);
  ~MainWindow() override;

  void setWindowSize(QSize size) override;
  void setMinimumWindowSize(QSize size) override;
  void mount(std::unique_ptr<core::AppConfig> config) override;

  MyApp* root() const { return _root; }

 private:
  core::Preferences& _preferences;
  MyApp* _root = nullptr;
};

}  // namespace lumora::ui
