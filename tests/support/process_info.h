#pragma once

#include <set>
#include <string>

namespace lumora::test {

// The names of this process's threads (from /proc), to see what a component leaves running.
std::set<std::string> threadNames();
// How many threads this process has now.
int threadCount();

}  // namespace lumora::test
