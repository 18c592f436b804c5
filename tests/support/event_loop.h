#pragma once

#include <chrono>
#include <functional>

namespace lumora::test {

// Runs the Qt event loop until condition() holds or the time-out passes.
// Returns whether the condition held.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Runs the Qt event loop for a while (to show that something does NOT happen).
void spinFor(std::chrono::milliseconds duration);

}  // namespace lumora::test
