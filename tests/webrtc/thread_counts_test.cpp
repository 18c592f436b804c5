// The media stages' thread counts follow the CPUs the process may run on, not the
// machine's: a share pinned to one CPU starts no second encoder thread, and a large
// machine gets no more than the work needs.

#include <gtest/gtest.h>

#include <sched.h>
#include <stdlib.h>

#include "webrtc/internal/thread_counts.h"

using namespace lumora::webrtc::internal;

namespace {

class ThreadCounts : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sched_getaffinity(0, sizeof(_all), &_all), 0); }
  void TearDown() override {
    sched_setaffinity(0, sizeof(_all), &_all);
    unsetenv("LUMORA_ENCODER_THREADS");
  }
  // Runs this thread (the one that builds the stages here) on the first `count` CPUs it may use.
  bool pinTo(int count) {
    cpu_set_t set;
    CPU_ZERO(&set);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
      if (CPU_ISSET(cpu, &_all)) {
        CPU_SET(cpu, &set);
        ++taken;
      }
    return taken == count && sched_setaffinity(0, sizeof(set), &set) == 0;
  }
  cpu_set_t _all;
};

TEST_F(ThreadCounts, FollowTheUsableCpusUpToWhatTheWorkNeeds) {
  const int machine = CPU_COUNT(&_all);
  const struct {
    int cpus;
    unsigned expected;
  } cases[] = {{1, 1}, {2, 2}, {4, 2}, {machine, 2}};
  for (const auto& c : cases) {
    if (c.cpus > machine) continue;
    SCOPED_TRACE(c.cpus);
    ASSERT_TRUE(pinTo(c.cpus));
    EXPECT_EQ(usableCpus(), unsigned(c.cpus));
    const unsigned expected = std::min(c.expected, unsigned(c.cpus));
    EXPECT_EQ(encoderThreads(), expected);
    EXPECT_EQ(converterThreads(), expected);
    EXPECT_EQ(decoderThreads(), expected);
  }
}

TEST_F(ThreadCounts, AnOverrideForMeasuringIsTakenOnlyWhenItIsACount) {
  const struct {
    const char* value;
    unsigned expected;
  } cases[] = {{"3", 3}, {"1", 1}, {"0", 0}, {"many", 0}, {"2x", 0}, {"", 0}};
  ASSERT_TRUE(pinTo(1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    setenv("LUMORA_ENCODER_THREADS", c.value, 1);
    EXPECT_EQ(encoderThreads(), c.expected ? c.expected : 1u) << "not a count: the stage's own choice";
  }
}

}  // namespace
