/*
 * Sends each Qt message that passes the debug filter to standard error and, when a path was given,
 * to a size-limited file. installLogHandler() fills one process-wide LogState and registers
 * handleMessage(), which writes both lines under the state's mutex. RotatingLogFile has no lock of
 * its own and relies on that mutex here. Its file is opened by the first write and again after
 * each rotation.
 */
#include "core/logging.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <mutex>

namespace lumora::core {

RotatingLogFile::RotatingLogFile(QString path, qint64 maxBytes, int keep)
    : _path(std::move(path)), _maxBytes(maxBytes), _keep(keep) {}

QString RotatingLogFile::rotatedPath(int generation) const { return _path + u'.' + QString::number(generation); }

bool RotatingLogFile::open() {
  if (_file.isOpen()) return true;
  QDir().mkpath(QFileInfo(_path).absolutePath());
  _file.setFileName(_path);
  if (!_file.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
  // Lines name display codes and addresses: for the user's eyes only.
  _file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  return true;
}

// Works from the highest number down, because QFile::rename() does not overwrite an existing file.
// With _keep 3, ".3" is removed, ".2" becomes ".3", ".1" becomes ".2" and the current file becomes
// ".1". With _keep 0 the current file is just deleted.
void RotatingLogFile::rotate() {
  _file.close();
  QFile::remove(rotatedPath(_keep));
  for (int generation = _keep - 1; generation >= 1; --generation)
    if (QFileInfo::exists(rotatedPath(generation))) QFile::rename(rotatedPath(generation), rotatedPath(generation + 1));
  if (_keep >= 1)
    QFile::rename(_path, rotatedPath(1));
  else
    QFile::remove(_path);
}

bool RotatingLogFile::write(const QByteArray& line) {
  if (!open()) return false;
  // The size on disk, not a count of our own: another copy of the app may be writing too.
  const qint64 size = _file.size();
  // With a limit of 100 and 90 bytes on disk, a 10-byte line still fits and an 11-byte line
  // rotates. The size > 0 test lets an overlong line into an empty file, where rotating would gain
  // nothing.
  if (size > 0 && size + line.size() > _maxBytes) {
    rotate();
    if (!open()) return false;
  }
  if (_file.write(line) != line.size()) return false;
  // Flushed after each line, so the operating system has it even if the process aborts right
  // afterwards.
  return _file.flush();
}

QString standardLogFilePath() {
  QString state = qEnvironmentVariable("XDG_STATE_HOME");
  if (state.isEmpty() || QDir::isRelativePath(state)) state = QDir::homePath() + QStringLiteral("/.local/state");
  return QDir(state).filePath(QStringLiteral("lumora-sender/lumora-sender.log"));
}

QByteArray formatLogFileLine(QtMsgType type, const QString& text) {
  // Level names are padded to five characters so that the texts line up.
  const char* level = "INFO ";
  switch (type) {
    case QtDebugMsg: level = "DEBUG"; break;
    case QtInfoMsg: level = "INFO "; break;
    case QtWarningMsg: level = "WARN "; break;
    case QtCriticalMsg: level = "ERROR"; break;
    case QtFatalMsg: level = "FATAL"; break;
  }
  QByteArray line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8();
  line += ' ';
  line += level;
  line += ' ';
  line += text.toUtf8();
  line += '\n';
  return line;
}

namespace {

struct LogState {
  std::mutex mutex;  // engine threads log too
  bool verbose = false;
  std::unique_ptr<RotatingLogFile> file;
  QtMessageHandler previous = nullptr;
  bool installed = false;
};

LogState& state() {
  static LogState s;
  return s;
}

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  LogState& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (type == QtDebugMsg && !s.verbose) return;
    // The console line is the one Qt's own handler writes (the message pattern applies).
    const QByteArray console = qFormatLogMessage(type, context, text).toLocal8Bit() + '\n';
    std::fwrite(console.constData(), 1, static_cast<size_t>(console.size()), stderr);
    std::fflush(stderr);
    if (s.file) s.file->write(formatLogFileLine(type, text));
  }
  // Comes after the locked block, so the fatal message has already gone to the console and the
  // file.
  if (type == QtFatalMsg) std::abort();
}

}  // namespace

void installLogHandler(const LogOptions& options) {
  LogState& s = state();
  {
    std::lock_guard lock(s.mutex);
    s.verbose = options.verbose;
    // Only builds the object; the file itself is not opened before the first message.
    s.file = options.filePath.isEmpty() ? nullptr : std::make_unique<RotatingLogFile>(options.filePath);
  }
  const QtMessageHandler previous = qInstallMessageHandler(&handleMessage);
  // On a repeated call Qt returns handleMessage itself as the previous handler. Keeping the first
  // answer lets removeLogHandler() restore the handler that was there before.
  if (!s.installed) s.previous = previous;
  s.installed = true;
}

void removeLogHandler() {
  LogState& s = state();
  if (!s.installed) return;
  qInstallMessageHandler(s.previous);
  // The handler is unhooked first. A message already on its way in another thread either finishes
  // before the file closes or finds no file and goes to the console only.
  std::lock_guard lock(s.mutex);
  s.file.reset();
  s.installed = false;
}

}  // namespace lumora::core
