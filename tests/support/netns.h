#pragma once

namespace lumora::test {

// Whether this process runs in the network namespace scripts/netns-run.sh makes (only
// lo, v0 and v1). Tests that dial a display code's private address check it first, so
// that they never send to a real network.
bool insidePrivateNamespace();

}  // namespace lumora::test
