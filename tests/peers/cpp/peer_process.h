#pragma once

// What every Node peer's C++ side does to end its process: close the control socket
// (the peer exits when its controller goes) and wait, killing it if it hangs.

#include <QProcess>
#include <QWebSocket>

#include <chrono>

#include "support/event_loop.h"

namespace lumora::test {

// The peer's exit code, or -1 when it crashed or had to be killed. Stops once: later
// calls only report how it ended.
inline int stopPeerProcess(QProcess& process, QWebSocket& control, bool& stopped, std::chrono::milliseconds timeout) {
  if (stopped || process.state() == QProcess::NotRunning) {
    stopped = true;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }
  stopped = true;
  control.close();
  if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeout)) {
    process.kill();
    process.waitForFinished(5000);
    return -1;
  }
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

}  // namespace lumora::test
