#include "e2e/accessible_app.h"

#include <QDir>
#include <QElapsedTimer>

#include <algorithm>

#include "support/event_loop.h"

namespace lumora::test {

using namespace std::chrono_literals;

bool Accessible::has(const std::string& state) const {
  return std::find(states.begin(), states.end(), state) != states.end();
}

nlohmann::json widget(const std::string& role, std::optional<std::string> name, const nlohmann::json& within) {
  nlohmann::json what{{"role", role}};
  if (name) what["name"] = *name;
  if (!within.is_null()) what["within"] = within;
  return what;
}

AccessibleApp::AccessibleApp(QString home) : _home(std::move(home)) {
  _process.setProcessChannelMode(QProcess::MergedChannels);
  QObject::connect(&_process, &QProcess::readyRead, [this] { _output += _process.readAll(); });
  QObject::connect(&_driver, &QProcess::readyReadStandardError,
                   [this] { _driverErrors += _driver.readAllStandardError(); });
}

AccessibleApp::~AccessibleApp() {
  if (_process.state() != QProcess::NotRunning) stop();
  if (_driver.state() != QProcess::NotRunning) {
    _driver.closeWriteChannel();  // it ends at the end of its input
    if (!_driver.waitForFinished(3000)) _driver.kill();
    _driver.waitForFinished(2000);
  }
}

bool AccessibleApp::start() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  const QDir home(_home);
  env.insert("HOME", _home);
  env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
  env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
  env.insert("XDG_CACHE_HOME", home.filePath(".cache"));
  env.insert("XDG_STATE_HOME", home.filePath(".local/state"));
  env.remove("XDG_DOCUMENTS_DIR");
  // The session's own runtime folder stays: the compositor's, PipeWire's and the sound
  // server's sockets are there.
  env.insert("QT_QPA_PLATFORM", "wayland");
  env.insert("XDG_SESSION_TYPE", "wayland");
  env.remove("DISPLAY");
  // Qt's widgets join the accessibility bus only when something asks for them, which a
  // screen reader announces through the desktop's settings; the session has none.
  env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
  _process.setProcessEnvironment(env);
  _output.clear();
  _process.start(QStringLiteral(LUMORA_SENDER_PATH), {QStringLiteral("--verbose")});
  if (!_process.waitForStarted(10000)) {
    _error = "lumora-sender did not start: " + _process.errorString();
    return false;
  }
  if (_driver.state() == QProcess::NotRunning) {
    _driver.start(QStringLiteral(LUMORA_SYSTEM_PYTHON3),
                  {QStringLiteral(LUMORA_E2E_DIR "/atspi_driver.py"), QStringLiteral("lumora-sender")});
    if (!_driver.waitForStarted(10000)) {
      _error = "atspi_driver.py did not start: " + _driver.errorString();
      return false;
    }
  }
  if (!waitFor(widget("frame", "Lumora Sender"), 30s)) {
    _error = "no window \"Lumora Sender\" on the accessibility bus; the program printed:\n" + log() +
             "\nthe driver said:\n" + QString::fromUtf8(_driverErrors);
    return false;
  }
  return true;
}

QString AccessibleApp::log() {
  while (_process.state() == QProcess::Running && _process.waitForReadyRead(0)) {
  }
  _output += _process.readAll();
  return QString::fromLocal8Bit(_output);
}

std::optional<nlohmann::json> AccessibleApp::_request(const nlohmann::json& request, std::string* error) {
  if (_driver.state() != QProcess::Running) {
    if (error) *error = "the AT-SPI driver is not running: " + _driverErrors.toStdString();
    return std::nullopt;
  }
  _driver.write(QByteArray::fromStdString(request.dump()) + '\n');
  QByteArray line;
  QElapsedTimer clock;
  clock.start();
  // Tree walks over the bus take a moment; a key press waits for the compositor.
  while (!line.endsWith('\n')) {
    if (clock.elapsed() > 30000 || (!_driver.waitForReadyRead(1000) && _driver.state() != QProcess::Running)) {
      if (error) *error = "no answer from the AT-SPI driver to " + request.dump() + ": " + _driverErrors.toStdString();
      return std::nullopt;
    }
    line += _driver.readLine();
  }
  try {
    auto reply = nlohmann::json::parse(line.toStdString());
    if (!reply.value("ok", false)) {
      if (error) *error = reply.value("error", std::string("failed"));
      return std::nullopt;
    }
    return reply;
  } catch (const nlohmann::json::exception& e) {
    if (error) *error = std::string("unreadable answer: ") + line.toStdString();
    return std::nullopt;
  }
}

std::vector<Accessible> AccessibleApp::find(const nlohmann::json& what) {
  std::vector<Accessible> out;
  const auto reply = _request({{"op", "find"}, {"what", what}});
  if (!reply) return out;
  for (const auto& node : (*reply)["found"]) {
    Accessible a;
    a.role = node.value("role", "");
    a.name = node.value("name", "");
    if (node.contains("text")) a.text = node["text"].get<std::string>();
    a.states = node.value("states", std::vector<std::string>{});
    a.actions = node.value("actions", std::vector<std::string>{});
    out.push_back(std::move(a));
  }
  return out;
}

std::optional<Accessible> AccessibleApp::waitFor(const nlohmann::json& what, std::chrono::milliseconds timeout) {
  std::optional<Accessible> found;
  waitUntil(
      [&] {
        const auto all = find(what);
        if (!all.empty()) {
          found = all.front();
          return true;
        }
        spinFor(100ms);
        return false;
      },
      timeout);
  return found;
}

bool AccessibleApp::waitGone(const nlohmann::json& what, std::chrono::milliseconds timeout) {
  return waitUntil(
      [&] {
        if (_request({{"op", "find"}, {"what", what}}).value_or(nlohmann::json{{"found", {1}}})["found"].empty())
          return true;
        spinFor(100ms);
        return false;
      },
      timeout);
}

::testing::AssertionResult AccessibleApp::_act(nlohmann::json request) {
  std::string error;
  if (_request(request, &error)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << request.dump() << ": " << error;
}

::testing::AssertionResult AccessibleApp::press(const nlohmann::json& what) {
  return _act({{"op", "press"}, {"what", what}});
}

::testing::AssertionResult AccessibleApp::focus(const nlohmann::json& what) {
  return _act({{"op", "focus"}, {"what", what}});
}

::testing::AssertionResult AccessibleApp::type(const std::string& text) { return _act({{"op", "type"}, {"text", text}}); }

::testing::AssertionResult AccessibleApp::key(const std::string& name) { return _act({{"op", "key"}, {"name", name}}); }

std::string AccessibleApp::tree() {
  std::string error;
  if (!running())
    return _process.exitStatus() == QProcess::CrashExit
               ? "(no tree: lumora-sender crashed)"
               : "(no tree: lumora-sender exited with " + std::to_string(_process.exitCode()) + ")";
  const auto reply = _request({{"op", "tree"}}, &error);
  return reply ? (*reply)["tree"].get<std::string>() : "(no tree: " + error + ")";
}

int AccessibleApp::stop() {
  if (_process.state() == QProcess::NotRunning) return _process.exitStatus() == QProcess::NormalExit ? _process.exitCode() : -1;
  _process.terminate();
  if (!_process.waitForFinished(15000)) {
    _process.kill();
    _process.waitForFinished(5000);
    return -1;
  }
  _output += _process.readAll();
  return _process.exitStatus() == QProcess::NormalExit ? _process.exitCode() : -1;
}

}  // namespace lumora::test
