#include "support/wayland_clients.h"

#include "support/event_loop.h"

#include <QList>

namespace lumora::test {

namespace {

void startScript(QProcess& process, const char* script, const QStringList& arguments) {
  process.start(QStringLiteral(LUMORA_SYSTEM_PYTHON3),
                QStringList{QStringLiteral(LUMORA_TEST_SUPPORT_DIR "/") + QLatin1String(script)} + arguments);
}

void stop(QProcess& process, bool politely) {
  if (process.state() == QProcess::NotRunning) return;
  if (politely) {
    process.terminate();
    if (process.waitForFinished(5000)) return;
  }
  process.kill();
  process.waitForFinished(5000);
}

}  // namespace

TouchClient::TouchClient(const QString& monitor) {
  QObject::connect(&_process, &QProcess::readyReadStandardOutput, [this] { read(); });
  QObject::connect(&_process, &QProcess::readyReadStandardError,
                   [this] { _errors += QString::fromUtf8(_process.readAllStandardError()); });
  startScript(_process, "touch_client.py",
              monitor.isEmpty() ? QStringList{} : QStringList{QStringLiteral("--monitor"), monitor});
}

TouchClient::~TouchClient() { stop(_process, false); }

void TouchClient::read() {
  _partial += _process.readAllStandardOutput();
  for (qsizetype end; (end = _partial.indexOf('\n')) >= 0;) {
    const QList<QByteArray> words = _partial.left(end).simplified().split(' ');
    _partial.remove(0, end + 1);
    if (words.size() == 5 && words[0] == "ready") {
      _monitor = QString::fromUtf8(words[3]);
      _scale = words[4].toInt();
      _size = QSize(words[1].toInt(), words[2].toInt());
    } else if (words.size() == 5 && words[0] == "touch") {
      _touches.push_back(
          Touch{words[1].toStdString(), words[2].toInt(), words[3].toDouble(), words[4].toDouble()});
    } else {
      _errors += QStringLiteral("unexpected line: %1\n").arg(QString::fromUtf8(words.join(' ')));
    }
  }
}

bool TouchClient::waitReady(std::chrono::milliseconds timeout) {
  return waitUntil([this] { return _size.isValid() || _process.state() == QProcess::NotRunning; }, timeout) &&
         _size.isValid();
}

bool TouchClient::waitForTouches(std::size_t count, std::chrono::milliseconds timeout) {
  return waitUntil([&] { return _touches.size() >= count; }, timeout);
}

std::vector<TouchClient::Touch> TouchClient::take() { return std::exchange(_touches, {}); }

PortalDialog::PortalDialog(const QStringList& arguments) {
  _process.setProcessChannelMode(QProcess::MergedChannels);
  startScript(_process, "portal_dialog.py", arguments);
}

PortalDialog::~PortalDialog() { stop(_process, true); }

bool PortalDialog::waitFinished(std::chrono::milliseconds timeout) {
  return waitUntil([this] { return _process.state() == QProcess::NotRunning; }, timeout);
}

bool PortalDialog::succeeded() const {
  // A script that never started has "exited" normally with 0 as well.
  return _process.state() == QProcess::NotRunning && _process.error() == QProcess::UnknownError &&
         _process.exitStatus() == QProcess::NormalExit && _process.exitCode() == 0;
}

QString PortalDialog::output() {
  _output += QString::fromUtf8(_process.readAll());
  if (_process.error() == QProcess::FailedToStart) return _output + _process.errorString();
  if (_process.state() != QProcess::NotRunning) return _output;
  return _output + (_process.exitStatus() == QProcess::CrashExit
                        ? QStringLiteral(" (portal_dialog.py crashed)")
                        : QStringLiteral(" (portal_dialog.py exited with %1)").arg(_process.exitCode()));
}

}  // namespace lumora::test
