#pragma once

namespace lumora::core {

// Turns SIGTERM, SIGINT and SIGHUP (log-out, Ctrl+C, a service manager) into an
// orderly quit of the event loop, so that what the app holds in memory is
// written before it ends. Call once, after the application object exists.
void quitOnTerminationSignals();

}  // namespace lumora::core
