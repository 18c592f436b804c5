// Test entry point: a Qt application object for the event loop, then GoogleTest.
#include <gtest/gtest.h>

#include "support/process_info.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#ifdef LUMORA_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

namespace {

// LeakSanitizer stops every thread to look at their stacks at exit; a thread that
// ends under it can crash its tracer ("Tracer caught signal 11"), failing a test
// that passed. Engine threads may still be winding down after the last test:
// give them until the count of threads has stayed put for a moment.
void waitForThreadsToSettle() {
#if defined(__SANITIZE_ADDRESS__)
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  int last = lumora::test::threadCount();
  auto stableSince = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline && std::chrono::steady_clock::now() - stableSince < 300ms) {
    std::this_thread::sleep_for(20ms);
    if (int now = lumora::test::threadCount(); now != last) {
      last = now;
      stableSince = std::chrono::steady_clock::now();
    }
  }
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // Listing the tests happens at build time, without an X server: no application object then.
  bool listing = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) listing = true;
  ::testing::InitGoogleTest(&argc, argv);
  std::unique_ptr<TestApplication> app;
  if (!listing) app = std::make_unique<TestApplication>(argc, argv);
  const int result = RUN_ALL_TESTS();
  waitForThreadsToSettle();
  return result;
}
