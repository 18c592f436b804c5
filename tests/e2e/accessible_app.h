#pragma once

// The real lumora-sender on the Wayland desktop of scripts/wayland-session.sh, driven the
// way assistive technology drives it: its widgets are found on the AT-SPI accessibility
// bus by role and accessible name, buttons are pressed through their Action interface,
// and keys are typed into the focused widget as AT-SPI generates them on a GNOME Wayland
// session (atspi_driver.py). Nothing reads the program's internals.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace lumora::test {

// One widget as AT-SPI shows it.
struct Accessible {
  std::string role;  // AT-SPI's role name: "push button", "check box", "page tab", "text", "label"
  std::string name;  // its accessible name
  std::optional<std::string> text;  // a text widget's contents
  std::vector<std::string> states;  // "enabled", "checked", "focused", "showing", ...
  std::vector<std::string> actions;
  bool has(const std::string& state) const;
};

// What to look for among the program's showing widgets: a role, optionally an exact
// accessible name, optionally inside the first showing match of `within`.
nlohmann::json widget(const std::string& role, std::optional<std::string> name = std::nullopt,
                      const nlohmann::json& within = nullptr);

class AccessibleApp {
 public:
  // `home` (HOME and the XDG folders below it) outlives restarts: a second program on
  // the same home finds what the first one kept.
  explicit AccessibleApp(QString home);
  ~AccessibleApp();
  AccessibleApp(const AccessibleApp&) = delete;
  AccessibleApp& operator=(const AccessibleApp&) = delete;

  // Starts the program with --verbose and its accessibility on, and waits for its window
  // on the accessibility bus; false with errorString().
  bool start();
  const QString& errorString() const { return _error; }
  bool running() const { return _process.state() == QProcess::Running; }
  // Everything the program printed so far.
  QString log();

  // The showing widgets that match, in the tree's order.
  std::vector<Accessible> find(const nlohmann::json& what);
  // The first match, waiting for one.
  std::optional<Accessible> waitFor(const nlohmann::json& what,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits until nothing showing matches.
  bool waitGone(const nlohmann::json& what, std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Actions as assistive technology runs them.
  ::testing::AssertionResult press(const nlohmann::json& what);  // Press (Toggle for check boxes)
  ::testing::AssertionResult focus(const nlohmann::json& what);  // SetFocus
  ::testing::AssertionResult type(const std::string& text);      // keys into the focused widget
  ::testing::AssertionResult key(const std::string& name);       // "Return", "Tab", ...
  // The showing widget tree, for failure messages.
  std::string tree();

  // Ends the program as the session does (SIGTERM); its exit code (-1 when it crashed).
  int stop();

 private:
  std::optional<nlohmann::json> _request(const nlohmann::json& request, std::string* error = nullptr);
  ::testing::AssertionResult _act(nlohmann::json request);

  QString _home;
  QProcess _process;
  QProcess _driver;
  QByteArray _output;
  QByteArray _driverErrors;
  QString _error;
};

}  // namespace lumora::test
