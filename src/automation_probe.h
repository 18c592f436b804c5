#pragma once

namespace lumora {

// For end-to-end tests that drive the real program through X like a person does: when
// LUMORA_AUTOMATION_SOCKET names a local socket path, the program listens there and
// answers where its widgets are on the screen, so that a test knows where to click.
// It only reads widgets; every input still arrives through the window system. Built
// into test builds only; without the variable nothing listens.
void startAutomationProbe();

}  // namespace lumora
