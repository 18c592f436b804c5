#pragma once

#include <set>
#include <string>

namespace lumora::test {

// The names of this process's threads (from /proc), to see what a component leaves running.
std::set<std::string> threadNames();

}  // namespace lumora::test
