// The app's few command-line options. They are read before the application
// object exists, so that --help and --version answer on a machine without a
// display (creating the window's application object needs one).
#pragma once

#include <QCommandLineParser>
#include <QStringList>

namespace lumora::core {

class CommandLine {
 public:
  enum class Action { run, showHelp, showVersion };

  CommandLine();

  // The arguments as main() got them, program name first. Options the app does
  // not know are not an error yet: the toolkit takes its own (-platform, ...)
  // when the application object is created; check() judges what is left.
  void read(const QStringList& arguments);

  Action action() const { return _action; }
  bool verbose() const { return _verbose; }

  // Answers --help or --version on standard output and ends the process with 0.
  // Needs an application object; a QCoreApplication serves.
  [[noreturn]] void answerAndExit();
  // With the application object: an unknown option or a stray argument ends the
  // process with a message and exit code 1.
  void check(const QCoreApplication& app);

 private:
  QCommandLineParser _parser;
  QCommandLineOption _verboseOption;
  Action _action = Action::run;
  bool _verbose = false;
};

}  // namespace lumora::core
