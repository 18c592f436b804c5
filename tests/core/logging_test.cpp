// The log file: rotation by size, where it lives, and the message handler that
// feeds it and the console.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/logging.h"

namespace lumora::core {
namespace {

// A file that is missing or cannot be opened reads as empty here, so a test that needs content
// checks for emptiness itself.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// "line 07 ..........\n": 20 bytes each.
QByteArray numberedLine(int n) {
  // Padding the number to two digits with zeros keeps every line equally long, which the rotation
  // arithmetic below depends on.
  return QStringLiteral("line %1 ..........\n").arg(n, 2, 10, QLatin1Char('0')).toUtf8();
}

TEST(RotatingLogFile, RotatesAtTheLimitAndKeepsThreeOlderFilesInOrder) {
  QTemporaryDir dir;
  // Neither folder in this path exists yet, so the first write succeeds only if the log creates
  // them.
  RotatingLogFile log(dir.filePath("state/lumora-sender/app.log"), 64, 3);
  for (int n = 1; n <= 20; ++n) ASSERT_TRUE(log.write(numberedLine(n))) << n;

  // Three 20-byte lines fit in 64 bytes, a fourth does not: files hold lines
  // 1-3, 4-6, ... and the newest four files are 10-12, 13-15, 16-18, 19-20.
  QByteArray kept;
  // Going from the highest number down to the live file visits the oldest text first, so the
  // joined pieces come out in the order they were written.
  for (const QString& path : {log.rotatedPath(3), log.rotatedPath(2), log.rotatedPath(1), log.path()}) {
    const QByteArray text = readAll(path);
    EXPECT_LE(text.size(), 64) << path.toStdString();
    EXPECT_FALSE(text.isEmpty()) << path.toStdString();
    kept += text;
  }
  QByteArray expected;
  for (int n = 10; n <= 20; ++n) expected += numberedLine(n);
  EXPECT_EQ(kept, expected) << "nothing lost or repeated among the kept files";
  EXPECT_FALSE(QFile::exists(log.rotatedPath(4))) << "only three older files are kept";
}

TEST(RotatingLogFile, ALineLongerThanTheLimitGetsAFileOfItsOwn) {
  QTemporaryDir dir;
  RotatingLogFile log(dir.filePath("app.log"), 16, 3);
  const QByteArray longLine(40, 'x');
  ASSERT_TRUE(log.write("short\n"));
  // With its newline this line is 41 bytes against a limit of 16. It must be written whole, after
  // the short line has been rotated away, and be neither cut nor refused.
  ASSERT_TRUE(log.write(longLine + '\n'));
  EXPECT_EQ(readAll(log.path()), longLine + '\n');
  EXPECT_EQ(readAll(log.rotatedPath(1)), "short\n");
  // The live file is already over the limit, so even five bytes cause a rotation, and both older
  // files move up by one number.
  ASSERT_TRUE(log.write("next\n"));
  EXPECT_EQ(readAll(log.path()), "next\n");
  EXPECT_EQ(readAll(log.rotatedPath(1)), longLine + '\n');
  EXPECT_EQ(readAll(log.rotatedPath(2)), "short\n");
}

TEST(RotatingLogFile, AFileLeftFullByAnEarlierRunIsRotatedFirst) {
  QTemporaryDir dir;
  const QString path = dir.filePath("app.log");
  {
    // The inner scope closes this file, so its 60 bytes are on disk before the log looks at it.
    QFile earlier(path);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write(QByteArray(60, 'e'));
  }
  // The new object has written nothing yet, so it must count the size found on disk: 60 bytes plus
  // one line passes 64.
  RotatingLogFile log(path, 64, 3);
  ASSERT_TRUE(log.write(numberedLine(1)));
  EXPECT_EQ(readAll(path), numberedLine(1));
  EXPECT_EQ(readAll(log.rotatedPath(1)), QByteArray(60, 'e'));
  // The live file was created by the log during the rotation, so these are the permissions the log
  // itself gives. Only the read bits of group and others are compared.
  EXPECT_EQ(QFile(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions{})
      << "the log names display codes and addresses: the user's eyes only";
}

TEST(RotatingLogFile, AnUnwritablePlaceIsReportedNotFatal) {
  QTemporaryDir dir;
  // A plain file in the place of the folder makes creation fail whoever runs the test, which
  // removing write permission would not do for root.
  QFile blocker(dir.filePath("not-a-folder"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  RotatingLogFile log(dir.filePath("not-a-folder/app.log"), 64, 3);
  EXPECT_FALSE(log.write("lost\n"));
  // The second write shows that a failure leaves the object usable and is reported again.
  EXPECT_FALSE(log.write("lost again\n"));
}

// Sets or clears environment variables for one scope.
class EnvironmentScope {
 public:
  void set(const char* name, const QByteArray& value) {
    // The old value has to be recorded before the change, or the destructor would put back the
    // test's own value.
    remember(name);
    qputenv(name, value);
  }
  void unset(const char* name) {
    remember(name);
    qunsetenv(name);
  }
  ~EnvironmentScope() {
    for (const auto& [name, value] : _saved) {
      if (value)
        qputenv(name.constData(), *value);
      else
        qunsetenv(name.constData());
    }
  }

 private:
  void remember(const char* name) {
    // An empty optional stands for a variable that was not set. qgetenv returns empty bytes both
    // for that and for a variable set to nothing, so the extra check is needed to restore each
    // correctly.
    _saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
  }
  std::vector<std::pair<QByteArray, std::optional<QByteArray>>> _saved;
};

TEST(LogFilePath, FollowsXdgStateHomeOrFallsBackToTheHomeFolder) {
  struct Case {
    const char* name;
    std::optional<QByteArray> stateHome;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"set", QByteArray("/srv/state"), "/srv/state/lumora-sender/lumora-sender.log"},
      {"unset", std::nullopt, "/home/tester/.local/state/lumora-sender/lumora-sender.log"},
      {"empty", QByteArray(""), "/home/tester/.local/state/lumora-sender/lumora-sender.log"},
      {"relative (invalid by the XDG rules)", QByteArray("state"),
       "/home/tester/.local/state/lumora-sender/lumora-sender.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new scope for each case undoes its changes before the next one starts, even when a check
    // fails.
    EnvironmentScope env;
    env.set("HOME", "/home/tester");
    if (c.stateHome)
      env.set("XDG_STATE_HOME", *c.stateHome);
    else
      env.unset("XDG_STATE_HOME");
    EXPECT_EQ(standardLogFilePath(), c.expected);
  }
}

// Standard error of this process, caught in a file while it lives.
class StderrCapture {
 public:
  // The swap is made on descriptor 2 itself, so it catches whatever is written there by any route.
  // Flushing first sends earlier buffered text to the real standard error.
  StderrCapture() {
    std::fflush(stderr);
    _saved = ::dup(2);
    _file = std::tmpfile();
    ::dup2(::fileno(_file), 2);
  }
  ~StderrCapture() { restore(); }
  // Reading ends the capture: later output goes to the real standard error again.
  QByteArray text() {
    restore();
    std::rewind(_file);
    QByteArray all;
    char buffer[4096];
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, _file)) all.append(buffer, static_cast<qsizetype>(n));
    return all;
  }

 private:
  void restore() {
    // A negative descriptor means the original is already back, so the destructor does nothing
    // after text() has run.
    if (_saved < 0) return;
    // Text still buffered belongs to the capture and must reach the file before descriptor 2 is
    // switched back.
    std::fflush(stderr);
    ::dup2(_saved, 2);
    ::close(_saved);
    _saved = -1;
  }
  int _saved = -1;
  std::FILE* _file = nullptr;
};

TEST(LogHandler, ConsoleKeepsItsLinesAndTheFileAddsTimeAndLevelDebugOnlyWhenVerbose) {
  for (const bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "verbose" : "default");
    QTemporaryDir dir;
    const QString path = dir.filePath("lumora-sender.log");
    StderrCapture console;
    installLogHandler({verbose, path});
    qDebug().noquote() << "a debug line";
    qInfo().noquote() << "an info line";
    qWarning().noquote() << "a warning line";
    removeLogHandler();
    const QByteArray printed = console.text();

    const QList<QByteArray> lines = readAll(path).split('\n');
    // Splitting after the final newline adds one empty piece: three messages give 4 when verbose,
    // two give 3 otherwise.
    ASSERT_EQ(lines.size(), verbose ? 4 : 3) << readAll(path).toStdString();  // the last one is empty
    // Level names are padded to five characters so that messages line up, and the time is in UTC
    // with milliseconds.
    static const QRegularExpression stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (DEBUG|INFO |WARN ) )");
    int i = 0;
    if (verbose) {
      EXPECT_TRUE(stamp.match(QString::fromUtf8(lines[i])).hasMatch()) << lines[i].toStdString();
      EXPECT_TRUE(lines[i++].endsWith("DEBUG a debug line"));
    }
    EXPECT_TRUE(stamp.match(QString::fromUtf8(lines[i])).hasMatch()) << lines[i].toStdString();
    EXPECT_TRUE(lines[i++].endsWith("INFO  an info line"));
    EXPECT_TRUE(lines[i++].endsWith("WARN  a warning line"));

    // The console shows the bare lines, as before there was a log file.
    const QByteArray expectedConsole =
        QByteArray(verbose ? "a debug line\n" : "") + "an info line\n" + "a warning line\n";
    EXPECT_EQ(printed, expectedConsole);
  }
}

TEST(LogHandler, LinesFromSeveralThreadsStayWhole) {
  QTemporaryDir dir;
  const QString path = dir.filePath("lumora-sender.log");
  StderrCapture console;
  installLogHandler({false, path});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int n = 0; n < 200; ++n) qInfo().noquote() << QStringLiteral("thread %1 line %2 end").arg(t).arg(n);
    });
  // All threads must finish before the handler is removed, or late lines would miss the file.
  for (auto& thread : threads) thread.join();
  removeLogHandler();
  (void)console.text();

  // Trimming drops the last newline, so four threads with 200 lines each give exactly 800 pieces.
  const QList<QByteArray> lines = readAll(path).trimmed().split('\n');
  ASSERT_EQ(lines.size(), 800);
  // Anchored at both ends, the pattern fails for a line that was cut or has another thread's text
  // mixed in.
  static const QRegularExpression whole(R"(^\S+ INFO  thread \d line \d+ end$)");
  for (const QByteArray& line : lines)
    ASSERT_TRUE(whole.match(QString::fromUtf8(line)).hasMatch()) << line.toStdString();
}

}  // namespace
}  // namespace lumora::core
