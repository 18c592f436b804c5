/*
 * Works in two passes over one QCommandLineParser. read() parses the raw argument list and only
 * records what was asked for; answerAndExit() or check() acts on it once an application object
 * exists. check() parses afresh from the application's own arguments, so options the toolkit has
 * taken out by then no longer count as unknown.
 */
#include "core/command_line.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace lumora::core {

CommandLine::CommandLine()
    : _verboseOption(QStringList{QStringLiteral("verbose")},
                     QStringLiteral("Logs debug lines too (console and log file).")) {
  _parser.setApplicationDescription(
      QStringLiteral("Shares this PC's screen to a Lumora display, or shows the display's screen.\n"
                     "Log file: $XDG_STATE_HOME/lumora-sender/lumora-sender.log (~/.local/state/...)."));
  _parser.addHelpOption();
  _parser.addVersionOption();
  _parser.addOption(_verboseOption);
}

void CommandLine::read(const QStringList& arguments) {
  // parse() goes on past an unknown option, so what it found is still known.
  (void)_parser.parse(arguments);
  _verbose = _parser.isSet(_verboseOption);
  // Help wins over version: "--version --help" gives showHelp.
  if (_parser.isSet(QStringLiteral("help")) || _parser.isSet(QStringLiteral("help-all")))
    _action = Action::showHelp;
  else if (_parser.isSet(QStringLiteral("version")))
    _action = Action::showVersion;
  else
    _action = Action::run;
}

void CommandLine::answerAndExit() {
  // showVersion() ends the process itself, so showHelp() is reached only for the other actions.
  if (_action == Action::showVersion) _parser.showVersion();
  _parser.showHelp(0);
}

void CommandLine::check(const QCoreApplication& app) {
  // process() would also answer --help and --version; read() has taken those already.
  _parser.process(app);
  // process() accepts positional arguments, so they are refused here; of "a b" only 'a' is named.
  if (!_parser.positionalArguments().isEmpty()) {
    std::fprintf(stderr, "%s: unexpected argument '%s'\n", qPrintable(QCoreApplication::applicationName()),
                 qPrintable(_parser.positionalArguments().constFirst()));
    std::exit(1);
  }
}

}  // namespace lumora::core
