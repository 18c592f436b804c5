// Test entry point: a Qt application object for the event loop, then GoogleTest.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#ifdef LUMORA_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
  // Listing the tests happens at build time, without an X server: no application object then.
  bool listing = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) listing = true;
  ::testing::InitGoogleTest(&argc, argv);
  std::unique_ptr<TestApplication> app;
  if (!listing) app = std::make_unique<TestApplication>(argc, argv);
  return RUN_ALL_TESTS();
}
