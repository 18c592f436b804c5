/*
 * Carries a signal from its handler into the event loop through a socket pair: onSignal() writes a
 * byte to one end, and a notifier on the other end reads it and quits the application.
 */
#include "core/termination.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace lumora::core {

namespace {
// A first entry other than -1 also marks the set-up as done, so a repeated call returns at once.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
  // Only async-signal-safe work here: wake the event loop through the pipe.
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(signalPipe[0], &byte, 1);
}
}  // namespace

void quitOnTerminationSignals() {
  if (signalPipe[0] != -1) return;
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, QCoreApplication::instance(), [] {
    char byte;
    [[maybe_unused]] const auto got = ::read(signalPipe[1], &byte, 1);
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // System calls that a signal interrupts are resumed where possible instead of failing with
  // EINTR.
  action.sa_flags = SA_RESTART;
  // Installed last, so that the first signal caught already finds the pair and its notifier in
  // place.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

}  // namespace lumora::core
