/*
 * Runs a table of argument lists through a fresh CommandLine each and compares the resulting
 * action and verbose flag. Options it does not know must neither end the reading nor hide a known
 * one after them: with --unknown --help the action is still showHelp.
 */
#include <gtest/gtest.h>

#include "core/command_line.h"

namespace lumora::core {
namespace {

TEST(CommandLine, ReadsItsOptionsAndLeavesTheToolkitsOwnToTheToolkit) {
  using Action = CommandLine::Action;
  struct Case {
    QStringList arguments;
    Action action;
    bool verbose;
  };
  const std::vector<Case> cases = {
      {{}, Action::run, false},
      {{"--verbose"}, Action::run, true},
      {{"--help"}, Action::showHelp, false},
      {{"-h"}, Action::showHelp, false},
      {{"--help-all"}, Action::showHelp, false},
      {{"--version"}, Action::showVersion, false},
      {{"-v"}, Action::showVersion, false},
      {{"--verbose", "--version"}, Action::showVersion, true},
      // Options of the window toolkit, taken by the application object later.
      {{"-platform", "offscreen", "--verbose"}, Action::run, true},
      {{"--unknown", "--help"}, Action::showHelp, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    CommandLine commandLine;
    // The program name takes the first place, as in argv, so the table holds only what follows it.
    commandLine.read(QStringList{"lumora-sender"} + c.arguments);
    EXPECT_EQ(commandLine.action(), c.action);
    EXPECT_EQ(commandLine.verbose(), c.verbose);
  }
}

}  // namespace
}  // namespace lumora::core
