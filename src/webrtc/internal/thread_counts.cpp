#include "webrtc/internal/thread_counts.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>

namespace lumora::webrtc::internal {

unsigned usableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return unsigned(std::max(1, CPU_COUNT(&set)));
}

namespace {

// LUMORA_<STAGE>_THREADS overrides a count, for measuring what each count costs
// (bench/README.md); otherwise the stage's own choice, within the usable CPUs.
unsigned chosen(const char* variable, unsigned wanted) {
  if (const char* value = std::getenv(variable)) {
    char* end = nullptr;
    const unsigned long count = std::strtoul(value, &end, 10);
    if (end != value && *end == '\0' && count >= 1 && count <= 64) return unsigned(count);
  }
  return std::min(wanted, usableCpus());
}

}  // namespace

unsigned encoderThreads() { return chosen("LUMORA_ENCODER_THREADS", 2); }

unsigned converterThreads() { return chosen("LUMORA_CONVERTER_THREADS", 2); }

unsigned decoderThreads() { return chosen("LUMORA_DECODER_THREADS", 2); }

}  // namespace lumora::webrtc::internal
