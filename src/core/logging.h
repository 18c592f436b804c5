// The app's diagnostics: every Qt message goes to the console as before and,
// with a time stamp and its level, to a log file in the user's state folder
// that is rotated by size, so a user can hand in what happened after the fact.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <memory>

namespace lumora::core {

// A log file that never grows past maxBytes: when the next line would not fit,
// the file becomes "<path>.1", "<path>.1" becomes "<path>.2" and so on, and the
// oldest beyond `keep` is removed. A line longer than the limit still goes
// whole into a file of its own.
class RotatingLogFile {
 public:
  static constexpr qint64 kDefaultMaxBytes = 1024 * 1024;
  static constexpr int kDefaultKeep = 3;

  explicit RotatingLogFile(QString path, qint64 maxBytes = kDefaultMaxBytes, int keep = kDefaultKeep);

  // Appends the bytes as they are (the caller ends them with a line break).
  // False when the file cannot be opened or written; the next call tries again.
  bool write(const QByteArray& line);

  const QString& path() const { return _path; }
  QString rotatedPath(int generation) const;

 private:
  bool open();
  void rotate();

  QString _path;
  qint64 _maxBytes;
  int _keep;
  QFile _file;
};

// "$XDG_STATE_HOME/lumora-sender/lumora-sender.log"; an unset or relative
// XDG_STATE_HOME means "~/.local/state", as the XDG base directory rules say.
QString standardLogFilePath();

struct LogOptions {
  bool verbose = false;  // debug lines too
  QString filePath;      // empty: console only
};

// Installs the message handler for the whole process (call once, before the
// application object, so the toolkit's own start-up messages are kept too).
void installLogHandler(const LogOptions& options);
// Puts Qt's own handler back and closes the file.
void removeLogHandler();

// The file line of one message: "<UTC time> <level> <text>\n".
QByteArray formatLogFileLine(QtMsgType type, const QString& text);

}  // namespace lumora::core
