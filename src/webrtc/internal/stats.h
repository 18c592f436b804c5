#pragma once

// webrtcbin's statistics structures as W3C-named reports.

#include "webrtc/internal/gst_handles.h"
#include "webrtc/types.h"

#include <vector>

namespace lumora::webrtc::internal {

// Every report of a get-stats reply (any thread).
std::vector<StatsReport> reportsOf(const GstStructure* reply);
// webrtcbin 1.22 swaps the types of local and remote candidates; the candidate
// pair names them correctly by id.
void fixCandidateTypes(std::vector<StatsReport>& reports);

}  // namespace lumora::webrtc::internal
