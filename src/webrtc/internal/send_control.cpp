/*
 * Decides how fast one connection's video is encoded, paced and repaired, from RTCP feedback and
 * the packets passing by. Reports go to the bandwidth estimator, and applyTargetLocked turns its
 * target into a pacer rate, a repair budget, an encoder bitrate and a limit on size or frame rate;
 * ticks do the same between reports. Packets that leave are noted in _history so that later
 * feedback can be matched to them, and a refused repair leads to a new keyframe. State is shared
 * under one mutex: methods collect decisions in a Pending and run carries them out after
 * unlocking. Until setPayloadTypes names the video types, no packet counts as video and receiver
 * reports are ignored.
 */
#include "webrtc/internal/send_control.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace lumora::webrtc::internal {

namespace {

// Big-endian reads without a bounds check: the caller must have made sure that two bytes (four for
// read32) exist from `at` on.
uint16_t read16(std::span<const uint8_t> b, size_t at) { return uint16_t((b[at] << 8) | b[at + 1]); }
uint32_t read32(std::span<const uint8_t> b, size_t at) {
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | uint32_t(b[at + 3]);
}

constexpr int rtcpSenderReport = 200;
constexpr int rtcpReceiverReport = 201;
constexpr int rtcpTransportFeedback = 205;
constexpr int rtcpPayloadFeedback = 206;
// Both formats have the value 15, so the format alone does not tell them apart: onFeedback has to
// test the packet type with it.
constexpr int feedbackFormatTransportCc = 15;
constexpr int feedbackFormatApplication = 15;  // REMB is PSFB "application layer feedback"

// Calls fn(packetType, countField, body) for every packet of an RTCP compound,
// where body is the packet after its 4-byte header. Stops at the first malformed one.
template <typename Fn>
void forEachRtcp(std::span<const uint8_t> compound, Fn fn) {
  size_t at = 0;
  while (at + 4 <= compound.size()) {
    if ((compound[at] >> 6) != 2) return;
    const int count = compound[at] & 0x1f;
    const int type = compound[at + 1];
    // The length field counts 32-bit words less one: 6 stands for 28 bytes. Even a field of 0
    // gives 4 bytes, so the loop moves forward each time and the subspan below cannot underflow.
    const size_t length = (size_t(read16(compound, at + 2)) + 1) * 4;
    if (at + length > compound.size()) return;
    fn(type, count, compound.subspan(at + 4, length - 4));
    at += length;
  }
}

// Pressure levels of the degradation table: 0 none, 3 the most.
int pressureLevel(int targetBps) {
  // Each bound belongs to the milder level: exactly 700'000 is level 1, 699'999 is level 2.
  if (targetBps >= 1'200'000) return 0;
  if (targetBps >= 700'000) return 1;
  if (targetBps >= 400'000) return 2;
  return 3;
}

// `level` indexes the tables directly and must be 0..3, as pressureLevel returns. A 0 in a table
// means no limit, so level 0 leaves the picture as captured under every preference.
Adaptation adaptationAtLevel(DegradationPreference preference, int level) {
  static constexpr int rates[] = {0, 15, 10, 5};
  static constexpr int heights[] = {0, 720, 540, 360};
  static constexpr Adaptation balanced[] = {{0, 0}, {20, 720}, {15, 540}, {10, 360}};
  switch (preference) {
    case DegradationPreference::Disabled: return {};
    case DegradationPreference::MaintainResolution: return {rates[level], 0};
    case DegradationPreference::MaintainFramerate: return {0, heights[level]};
    case DegradationPreference::Balanced: return balanced[level];
  }
  return {};
}

}  // namespace

// Walks the fixed header, the CSRC list and the extension block, checking each length before
// reading past it. A result therefore has a payloadOffset no larger than the packet, which
// opensKeyframe relies on when it cuts the payload out.
std::optional<RtpPacketInfo> parseRtpPacket(std::span<const uint8_t> packet, int extensionId) {
  if (packet.size() < 12 || (packet[0] >> 6) != 2) return std::nullopt;
  RtpPacketInfo info;
  info.payloadType = packet[1] & 0x7f;
  info.sequence = read16(packet, 2);
  info.timestamp = read32(packet, 4);
  info.ssrc = read32(packet, 8);
  info.sizeBytes = int(packet.size());
  // The low four bits count the CSRC entries of 4 bytes each: with 2 of them the header ends at
  // byte 20.
  size_t at = 12 + size_t(packet[0] & 0x0f) * 4;
  if (at > packet.size()) return std::nullopt;
  info.payloadOffset = int(at);
  if (!(packet[0] & 0x10)) return info;
  if (at + 4 > packet.size()) return std::nullopt;
  const uint16_t profile = read16(packet, at);
  // The extension's length field counts words after its own 4-byte header: with at = 12 and a
  // length of 1, the payload starts at byte 20.
  const size_t end = at + 4 + size_t(read16(packet, at + 2)) * 4;
  if (end > packet.size()) return std::nullopt;
  info.payloadOffset = int(end);
  at += 4;
  if (profile != 0xBEDE) return info;  // only one-byte headers carry it here
  while (at < end) {
    const int id = packet[at] >> 4;
    if (id == 0) {  // padding
      ++at;
      continue;
    }
    if (id == 15) break;
    // The low nibble holds the data length less one, so the two-byte sequence number under id 3 is
    // announced by the byte 0x31.
    const size_t length = size_t(packet[at] & 0x0f) + 1;
    // An element running past the block ends the search but not the parse: the other fields are
    // already valid, and the packet counts as one without a transport sequence.
    if (at + 1 + length > end) break;
    if (id == extensionId && length == 2) info.transportSequence = read16(packet, at + 1);
    at += 1 + length;
  }
  return info;
}

bool startsKeyframe(std::string_view codec, std::span<const uint8_t> p) {
  if (p.empty()) return false;
  if (codec == "H264") {
    // Type 5 is an IDR slice and type 7 a sequence parameter set, which an encoder puts in front
    // of one.
    auto starts = [](uint8_t nal) { return (nal & 0x1f) == 5 || (nal & 0x1f) == 7; };
    switch (p[0] & 0x1f) {
      // Byte 0 is the aggregate's own header and bytes 1 and 2 the first unit's size, so that
      // unit's type is in byte 3.
      case 24: return p.size() > 3 && starts(p[3]);                         // STAP-A: the first unit
      case 28: return p.size() > 1 && (p[1] & 0x80) && (p[1] & 0x1f) == 5;  // FU-A: its start
      default: return starts(p[0]);
    }
  }
  if (codec == "VP8") {
    // The payload descriptor, then the frame header's inverse key frame bit.
    if (!(p[0] & 0x10) || (p[0] & 0x07) != 0) return false;  // not the start of partition 0
    // Steps over the optional descriptor fields to the frame header: a picture id of one or two
    // bytes, one byte for L, and one shared by T and K. For 90 80 81 23 the id takes two bytes and
    // the frame header is at index 4.
    size_t at = 1;
    if (p[0] & 0x80) {
      if (p.size() < 2) return false;
      const uint8_t x = p[1];
      at = 2;
      if (x & 0x80) at += (p.size() > at && (p[at] & 0x80)) ? 2 : 1;
      if (x & 0x40) ++at;
      if (x & 0x30) ++at;
    }
    return at < p.size() && !(p[at] & 0x01);
  }
  if (codec == "VP9") return (p[0] & 0x08) && !(p[0] & 0x40);  // B: a frame's start; P: predicted
  return false;
}

// A return inside the callback leaves just that RTCP packet; the walk goes on with the next. If
// several blocks name the ssrc, the last one wins.
std::optional<ReceiverReportBlock> findReportBlock(std::span<const uint8_t> compound, uint32_t ssrc) {
  std::optional<ReceiverReportBlock> found;
  forEachRtcp(compound, [&](int type, int count, std::span<const uint8_t> body) {
    size_t blocks = 0;
    if (type == rtcpSenderReport)
      blocks = 24;  // sender SSRC and sender info
    else if (type == rtcpReceiverReport)
      blocks = 4;  // sender SSRC
    else
      return;
    for (int i = 0; i < count; ++i) {
      const size_t at = blocks + size_t(i) * 24;
      if (at + 24 > body.size()) return;
      if (read32(body, at) != ssrc) continue;
      ReceiverReportBlock block;
      // The wire value is in 1/256: 64 means 0.25, and the largest, 255, stays just below 1.
      block.fractionLost = body[at + 4] / 256.0;
      block.extendedHighestSequence = read32(body, at + 8);
      block.lastSenderReport = read32(body, at + 16);
      block.delaySinceLastSenderReport = read32(body, at + 20);
      found = block;
    }
  });
  return found;
}

// The 64-bit NTP time starts at byte 4 of the body, after the sender's SSRC, so its middle 32 bits
// are bytes 6 to 9. Receivers echo exactly this value, which lets onRtcpReceived look the report
// up by equality.
std::vector<uint32_t> senderReportStamps(std::span<const uint8_t> compound) {
  std::vector<uint32_t> stamps;
  forEachRtcp(compound, [&](int type, int, std::span<const uint8_t> body) {
    if (type != rtcpSenderReport || body.size() < 24) return;
    stamps.push_back(uint32_t(read16(body, 6)) << 16 | read16(body, 8));
  });
  return stamps;
}

// Compares with the last value let through, not the last one offered, so small steps add up until
// they pass. After 1'000'000, an offer of 1'150'000 passes at once, while 1'050'000 has to wait
// until 200 ms after the last change. A refused offer leaves the state alone; the caller offers
// again on its next round.
std::optional<int> EncoderRateGate::offer(int64_t nowUs, int targetBps) {
  if (targetBps <= 0 || targetBps == _applied) return std::nullopt;
  const bool big = _applied == 0 || std::abs(double(targetBps) - _applied) > bigChange * _applied;
  if (!big && nowUs - _lastUs < minIntervalUs) return std::nullopt;
  _applied = targetBps;
  _lastUs = nowUs;
  return targetBps;
}

void EncoderOutputCorrection::onWanted(int64_t nowUs, int bps) {
  if (_windowStartUs < 0) {
    _windowStartUs = _lastWantedUs = nowUs;
    _wanted = _leastWanted = _mostWanted = bps;
    return;
  }
  // The time up to now belongs to the old request, so it must be added up before _wanted is
  // replaced.
  accumulateWanted(nowUs);
  _wanted = bps;
  _leastWanted = std::min(_leastWanted, bps);
  _mostWanted = std::max(_mostWanted, bps);
  if (nowUs - _windowStartUs >= windowUs) close(nowUs);
}

void EncoderOutputCorrection::onEncoded(int64_t nowUs, int bytes) {
  // Without a request there is nothing to compare the output with, so pictures before the first
  // onWanted are not counted.
  if (_windowStartUs < 0) return;
  _bytes += bytes;
  if (nowUs - _windowStartUs >= windowUs) close(nowUs);
}

void EncoderOutputCorrection::accumulateWanted(int64_t nowUs) {
  // Bits per second times microseconds, over 1e6, gives bits: 1'000'000 bps held for 200 ms adds
  // 200'000.
  _wantedBitsIntegral += double(_wanted) * double(nowUs - _lastWantedUs) / 1e6;
  _lastWantedUs = nowUs;
}

// Called once a window has lasted at least windowUs, so the span is never zero when it divides.
void EncoderOutputCorrection::close(int64_t nowUs) {
  accumulateWanted(nowUs);
  const double span = double(nowUs - _windowStartUs) / 1e6;
  const double wanted = _wantedBitsIntegral / span;
  const double produced = double(_bytes) * 8 / span;
  // Across a big change of the request the encoder is still catching up: its
  // output says nothing about how it follows a steady one.
  if (wanted > 0 && _mostWanted <= steadyRequest * _leastWanted) {
    // Too much output is corrected in one full step, too little by the square root. With 1'000'000
    // wanted and 800'000 produced, a factor of 1.0 becomes sqrt(1.25), about 1.118. At 500'000
    // produced, under the 0.6 share, a factor of 1.4 would instead ease to 1.2.
    if (produced > wanted)
      _factor = std::max(1.0, _factor * wanted / produced);
    else if (produced >= contentLimited * wanted * _factor)
      _factor = std::min(maxFactor, _factor * std::sqrt(wanted / produced));
    else
      _factor = 1.0 + (_factor - 1.0) / 2;
  }
  _windowStartUs = nowUs;
  _bytes = 0;
  _wantedBitsIntegral = 0;
  // The request in force carries over as the new window's first value; the extremes of the old
  // window would otherwise keep marking later ones as unsteady.
  _leastWanted = _mostWanted = _wanted;
}

bool KeyframeGate::allow(int64_t nowUs) {
  // A refused call does not move _lastUs, so a display that asks without pause cannot hold the
  // gate shut. The first call passes.
  if (_lastUs && nowUs - *_lastUs < _gapUs) return false;
  _lastUs = nowUs;
  return true;
}

// Looks at the target alone, without regard to the present level; the delay on the way back up is
// added in applyTargetLocked.
Adaptation adaptationFor(DegradationPreference preference, int targetBps) {
  return adaptationAtLevel(preference, pressureLevel(targetBps));
}

// ---- SendControl ------------------------------------------------------------------

struct SendControl::Pending {
  // An unset field means that there is nothing to do. `effects` is a copy taken under the lock
  // together with any decision, so run needs no access to shared state.
  std::optional<int> bitrate;
  std::optional<Adaptation> adaptation;
  bool keyframe = false;
  Effects effects;
};

// Both budgets start from the configured start rate and keep it until the first applyTargetLocked
// sets them from the estimator's target.
SendControl::SendControl(Settings settings, Effects effects)
    : _settings(settings),
      _effects(std::move(effects)),
      _estimator(settings.limits),
      // A burst of a few packets: one picture must not leave as one block, but the
      // pacer must not cut every packet into its own wake-up either.
      _pacer(int64_t(settings.limits.startBps * settings.pacingFactor), 4 * 1200),
      _retransmitBudget(int64_t(settings.limits.startBps * settings.retransmitShare), 2 * 1200) {}

// Another thread may already hold a copy of the old effects in its Pending, so an old callback can
// still run shortly after this returns. What the callbacks capture has to outlive that.
void SendControl::setEffects(Effects effects) {
  std::lock_guard lock(_mutex);
  _effects = std::move(effects);
}

void SendControl::setPayloadTypes(std::set<int> video, std::set<int> retransmission, std::string codec) {
  std::lock_guard lock(_mutex);
  _videoTypes = std::move(video);
  _retransmitTypes = std::move(retransmission);
  _codec = std::move(codec);
  // The marks belong to the stream as negotiated before. Kept, they could make repairs of the new
  // one look older than its keyframe.
  _keyframeSequence.reset();
  _keyframeTimestamp.reset();
}

// Tells just the estimator: pacer, budget and encoder follow at the next applyTargetLocked, on a
// tick or a report.
void SendControl::setMaxBitrate(int bps) {
  std::lock_guard lock(_mutex);
  _estimator.setMaxBps(bps);
}

void SendControl::setDegradationPreference(DegradationPreference preference) {
  Pending pending;
  {
    std::lock_guard lock(_mutex);
    if (_degradation == preference) return;
    _degradation = preference;
    // Start over from the current target, without the way back up held off.
    _adaptation = adaptationFor(preference, _estimator.targetBps());
    pending.adaptation = _adaptation;
    pending.effects = _effects;
  }
  // Run outside the lock: an effect that calls back into this object, for example targetBps, would
  // otherwise deadlock on the non-recursive mutex.
  run(pending);
}

int SendControl::targetBps() const {
  std::lock_guard lock(_mutex);
  return _estimator.targetBps();
}

// Must be called without _mutex held. Bitrate and size go before the keyframe request, so the
// keyframe is asked for after the new settings have been handed over. Effects that were left empty
// are skipped.
void SendControl::run(Pending& pending) {
  if (pending.bitrate && pending.effects.setEncoderBitrate) pending.effects.setEncoderBitrate(*pending.bitrate);
  if (pending.adaptation && pending.effects.adapt) pending.effects.adapt(*pending.adaptation);
  if (pending.keyframe && pending.effects.requestKeyframe) pending.effects.requestKeyframe();
}

void SendControl::applyTargetLocked(int64_t nowUs, Pending& out) {
  const int target = _estimator.targetBps();
  // Compared with the previous call, not with a peak: 1'000'000 to 790'000 counts as sharp, while
  // two steps of a tenth do not. _lastTargetBps starts at 0, so the first target is never taken
  // for a cut.
  if (target < 0.8 * _lastTargetBps) _sharpCutUs = nowUs;
  _lastTargetBps = target;
  const bool afterCut = _sharpCutUs && nowUs - *_sharpCutUs < _settings.targetPacingAfterCutUs;
  // With the default factor a target of 1'000'000 is paced at 2'000'000, or at 1'000'000 within a
  // second of a sharp cut. The floor of 100'000 keeps packets moving under a tiny target.
  _pacer.setRate(std::max<int64_t>(int64_t(target * (afterCut ? 1.0 : _settings.pacingFactor)), 100'000));
  _retransmitBudget.setRate(int64_t(target * _settings.retransmitShare));
  // Repairs cross the same link: the encoder gets what they leave of the target,
  // but never less than half of it, or a storm of requests would starve the picture.
  const int repairs = int(std::min<int64_t>(recentRetransmitBytes(nowUs) * 8, target / 2));
  // The correction must see the request without its own factor, or it would measure the output
  // against an already raised figure. It comes before the offer because it may close a window and
  // change the factor used there.
  _encoderCorrection.onWanted(nowUs, target - repairs);
  if (auto bps = _rateGate.offer(nowUs, int((target - repairs) * _encoderCorrection.factor()))) {
    out.bitrate = *bps;
    out.effects = _effects;
  }
  // Down at once; back up only when the target clears the next level by a quarter,
  // since every change of size restarts the encoder with a keyframe.
  Adaptation next = adaptationFor(_degradation, target);
  const int level = pressureLevel(target);
  // The level is not stored but found again from the adaptation in force. Under Disabled all
  // levels are alike and the search ends at 0, so no change ever follows.
  const int current = [&] {
    for (int l = 0; l <= 3; ++l)
      if (adaptationAtLevel(_degradation, l) == _adaptation) return l;
    return 0;
  }();
  // From level 2, a target of 800'000 is in level 1's range, but 800'000 / 1.25 = 640'000 is still
  // level 2, so nothing changes; the step comes at 875'000. The lowered target is at most one
  // level worse than `level`, so this can never fall behind the current one.
  if (level < current) next = adaptationAtLevel(_degradation, std::max(level, pressureLevel(int(target / 1.25))));
  if (!(next == _adaptation)) {
    _adaptation = next;
    out.adaptation = next;
    out.effects = _effects;
  }
}

void SendControl::tickLocked(int64_t nowUs, Pending& out) {
  // Checked before the tick interval below, so a due keyframe goes out with the next packet or
  // call instead of waiting up to another 100 ms.
  if (_repairKeyframeDueUs && nowUs >= *_repairKeyframeDueUs) {
    if (_repairKeyframeGate.allow(nowUs)) {
      _repairKeyframeDueUs.reset();
      ++_repairKeyframes;
      out.keyframe = true;
      out.effects = _effects;
    } else {
      // The display still misses what was refused (it gives up asking after a few
      // tries, so no new refusal may come): it gets its keyframe when the gate opens.
      _repairKeyframeDueUs = _repairKeyframeGate.opensAtUs();
    }
  }
  if (_lastTickUs && nowUs - *_lastTickUs < _settings.tickIntervalUs) return;
  _lastTickUs = nowUs;
  _estimator.onTick(nowUs);
  // Keeps the trace alive when no report comes: traceLocked moves _lastCountsTraceUs, so this line
  // appears after about a second without a counts line.
  if (_trace && nowUs - _lastCountsTraceUs >= 1'000'000) traceLocked(nowUs, "TICK");
  applyTargetLocked(nowUs, out);
}

void SendControl::tick(int64_t nowUs) {
  Pending pending;
  {
    std::lock_guard lock(_mutex);
    tickLocked(nowUs, pending);
  }
  run(pending);
}

std::optional<int64_t> SendControl::pace(int64_t nowUs, std::span<const uint8_t> packet, int64_t ageUs) {
  Pending pending;
  std::optional<int64_t> result;
  const int bytes = int(packet.size());
  {
    std::lock_guard lock(_mutex);
    // The clock runs first, so the checks below work with the current target and pacer rate.
    tickLocked(nowUs, pending);
    const auto info = parseRtpPacket(packet, transportCcExtensionId);
    // The timestamp comparison covers the keyframe's later packets and a packet that is asked
    // about again after a wait, because opensKeyframe says yes just once per timestamp.
    const bool ofKeyframe =
        info && (info->timestamp == _pacedKeyframeTimestamp || opensKeyframe(*info, packet, _pacedKeyframeTimestamp));
    // The first keyframe packet ends the skipping; the time limit ends it if no keyframe comes.
    if (_skipUntilUs && (ofKeyframe || nowUs >= *_skipUntilUs)) _skipUntilUs.reset();
    if (_skipUntilUs) {
      ++_undecodableDropped;
    } else if (ageUs > _settings.maxPacketAgeUs) {
      ++_staleDropped;
      // The display cannot decode what follows a gap: one fresh picture instead
      // of the seconds-old ones still queued.
      if (!std::exchange(_dropping, true)) {
        pending.keyframe = true;
        pending.effects = _effects;
      }
    } else {
      // A packet fresh enough to send ends the run of stale ones, so the next run asks for its own
      // keyframe.
      _dropping = false;
      // Bytes are taken only when the packet may go now. If the budget still refuses, the answer
      // is at least 1, since 0 would tell the caller to send.
      const int64_t wait = _pacer.waitUs(nowUs, bytes);
      if (wait <= 0 && _pacer.tryConsume(nowUs, bytes))
        result = 0;
      else
        result = std::max<int64_t>(wait, 1);
    }
    // No result means dropped, as undecodable or as stale. onRtcpReceived takes these numbers out
    // of the reported loss; the cap bounds the memory when no reports arrive.
    if (!result && info) {
      _pacerDropped.push_back(info->sequence);
      if (_pacerDropped.size() > 8192) _pacerDropped.pop_front();
    }
  }
  run(pending);
  return result;
}

// The caller passes its own timestamp, since the pacer and the network exit see the same keyframe
// at different times. Changes no member itself, but overwrites that timestamp when it returns
// true.
bool SendControl::opensKeyframe(const RtpPacketInfo& info, std::span<const uint8_t> packet,
                                std::optional<uint32_t>& keyframeTimestamp) const {
  if (info.timestamp == keyframeTimestamp || !startsKeyframe(_codec, packet.subspan(size_t(info.payloadOffset))))
    return false;
  keyframeTimestamp = info.timestamp;
  return true;
}

void SendControl::countSent(int64_t nowUs, int bytes, bool retransmission) {
  _sentWindow.push_back({nowUs, bytes, retransmission});
  _sentWindowBytes += bytes;
  if (retransmission) _sentWindowRetransmitBytes += bytes;
  pruneSentWindow(nowUs);
}

// Const because figures needs it too, hence the mutable members. Entries must be in time order, as
// pruning stops at the first one young enough, and both totals must change with each entry or they
// drift from the queue.
void SendControl::pruneSentWindow(int64_t nowUs) const {
  while (!_sentWindow.empty() && _sentWindow.front().atUs < nowUs - 1'000'000) {
    _sentWindowBytes -= _sentWindow.front().bytes;
    if (_sentWindow.front().retransmission) _sentWindowRetransmitBytes -= _sentWindow.front().bytes;
    _sentWindow.pop_front();
  }
}

int64_t SendControl::recentRetransmitBytes(int64_t nowUs) const {
  pruneSentWindow(nowUs);
  return _sentWindowRetransmitBytes;
}

bool SendControl::onPacketLeaving(int64_t nowUs, std::span<const uint8_t> packet) {
  Pending pending;
  bool pass = true;
  {
    std::lock_guard lock(_mutex);
    tickLocked(nowUs, pending);
    if (auto info = parseRtpPacket(packet, transportCcExtensionId)) {
      // Repairs alone can be refused: other RTP, and anything that does not parse, passes.
      if (_retransmitTypes.count(info->payloadType)) {
        ++_traceCounts.rtx;
        if (info->transportSequence) ++_traceCounts.rtxWithTransportSequence;
        if (_trace && info->transportSequence) traceSequence(*info->transportSequence, true);
        // RFC 4588: the payload starts with the original sequence number.
        const bool hasOriginal = size_t(info->payloadOffset) + 2 <= packet.size();
        const uint16_t original = hasOriginal ? read16(packet, size_t(info->payloadOffset)) : 0;
        // The display decodes from the last keyframe on: a repair from before it
        // would only take the link from the pictures it waits for.
        const bool obsolete = hasOriginal && _keyframeSequence && int16_t(original - *_keyframeSequence) < 0;
        // An obsolete repair is turned away before the budget is asked, so it costs no bytes that
        // a useful one could need.
        pass = !obsolete && _retransmitBudget.tryConsume(nowUs, info->sizeBytes);
        if (_trace && hasOriginal) {
          const char* verdict = obsolete ? " obsolete" : pass ? " sent" : " refused";
          traceLocked(nowUs, "RTX osn " + std::to_string(original) + verdict);
        }
        if (obsolete) {
          ++_traceCounts.rtxBeforeKeyframe;
        } else if (pass) {
          countSent(nowUs, info->sizeBytes, true);
          // The session numbers every packet it sends, repairs included: they cross
          // the same link, and their feedback counts like the media's.
          if (info->transportSequence) _history.onSent(*info->transportSequence, nowUs, info->sizeBytes);
        } else {
          // With the default settings, a refusal at 10.0 s makes a keyframe due at 10.1 s. If the
          // gate opens by then, pace drops the pictures in between until that keyframe arrives, or
          // until 10.35 s at the latest.
          ++_retransmissionsDropped;
          // A picture whose repair we refuse never completes, and a display waits
          // seconds before it asks for a new start: give it one soon. Not at once:
          // refusals come with the loss that starts a congestion, before its
          // feedback has lowered the encoder's rate, and a keyframe at the old rate
          // is the largest picture there is.
          if (!_repairKeyframeDueUs) _repairKeyframeDueUs = nowUs + _settings.repairKeyframeDelayUs;
          // Only while that keyframe is close: behind a shut gate the repair may
          // still get through on the display's next request.
          if (!_skipUntilUs && *_repairKeyframeDueUs <= nowUs + _settings.repairKeyframeDelayUs &&
              _repairKeyframeGate.opensAtUs() <= *_repairKeyframeDueUs)
            _skipUntilUs = *_repairKeyframeDueUs + _settings.keyframeLatencyUs;
        }
      } else {
        if (_videoTypes.count(info->payloadType)) {
          ++_traceCounts.media;
          if (!info->transportSequence) ++_traceCounts.mediaWithoutTransportSequence;
          if (_trace && info->transportSequence) traceSequence(*info->transportSequence, false);
          // Learned from the packets themselves; onRtcpReceived ignores reports until it is known.
          _videoSsrc = info->ssrc;
          if (opensKeyframe(*info, packet, _keyframeTimestamp)) _keyframeSequence = info->sequence;
          if (info->transportSequence) _history.onSent(*info->transportSequence, nowUs, info->sizeBytes);
        }
        countSent(nowUs, info->sizeBytes, false);
      }
    }
  }
  run(pending);
  return pass;
}

void SendControl::onFeedback(int64_t nowUs, int packetType, int format, std::span<const uint8_t> fci) {
  Pending pending;
  {
    std::lock_guard lock(_mutex);
    if (packetType == rtcpTransportFeedback && format == feedbackFormatTransportCc) {
      const auto feedback = congestion::parseTransportFeedback(fci);
      if (!feedback) return;
      ++_transportFeedbackReports;
      const auto packets = _history.resolve(*feedback);
      // Feedback that matches nothing in the history tells the estimator nothing, so it is left
      // out.
      if (!packets.empty()) _estimator.onTransportFeedback(nowUs, packets);
      if (_trace) {
        int lost = 0, reportedLost = 0;
        // A negative arrival time marks a packet that did not arrive.
        for (const auto& p : packets) lost += p.arrivalTimeUs < 0;
        for (const auto& p : feedback->packets) reportedLost += p.arrivalTimeUs < 0;
        traceLocked(nowUs, "TWCC base " + std::to_string(feedback->baseSequence) + " n " +
                               std::to_string(feedback->packets.size()) + " reportedLost " +
                               std::to_string(reportedLost) + " resolved " + std::to_string(packets.size()) + " lost " +
                               std::to_string(lost));
      }
    } else if (packetType == rtcpPayloadFeedback && format == feedbackFormatApplication) {
      const auto bps = congestion::parseRemb(fci);
      if (!bps) return;
      ++_rembReports;
      _estimator.onRemb(nowUs, *bps);
      if (_trace) traceLocked(nowUs, "REMB " + std::to_string(*bps));
    } else {
      return;
    }
    // Applied without waiting for the next tick, so a cut reaches the pacer and the encoder with
    // the report that caused it.
    applyTargetLocked(nowUs, pending);
  }
  run(pending);
}

void SendControl::onRtcpSending(int64_t nowUs, std::span<const uint8_t> compound) {
  std::lock_guard lock(_mutex);
  // Kept with our own clock's time of sending, so the round trip never needs the receiver's clock.
  for (uint32_t stamp : senderReportStamps(compound)) _senderReports[stamp] = nowUs;
  // Receivers answer within a few seconds; older reports only fill memory.
  std::erase_if(_senderReports, [nowUs](const auto& entry) { return nowUs - entry.second > 10'000'000; });
}

void SendControl::onRtcpReceived(int64_t nowUs, std::span<const uint8_t> compound) {
  Pending pending;
  {
    std::lock_guard lock(_mutex);
    if (!_videoSsrc) return;
    const auto block = findReportBlock(compound, *_videoSsrc);
    if (!block) return;
    double rtt = -1;
    // Without a match rtt stays -1, unknown, for this report; _rttMs keeps the last measured value
    // for figures.
    if (block->lastSenderReport != 0) {
      if (auto sent = _senderReports.find(block->lastSenderReport); sent != _senderReports.end()) {
        // The receiver's holding time is in 1/65536 s and does not belong to the round trip: a
        // report arriving 300 ms after ours with a delay of 16384, that is 250 ms, gives 50 ms.
        const double delayMs = block->delaySinceLastSenderReport * 1000.0 / 65536.0;
        rtt = std::max(0.0, (nowUs - sent->second) / 1000.0 - delayMs);
        _rttMs = rtt;
      }
    }
    // Reports come once a second, and with every NACK and PLI: what a fraction means
    // depends on how many packets it covers.
    const int32_t advance = _reportedHighest ? int32_t(block->extendedHighestSequence - *_reportedHighest) : -1;
    const int64_t expected = _reportedHighest ? std::max(advance, 0) : -1;
    // What the pacer dropped within the report's span never crossed the link.
    double fractionLost = block->fractionLost;
    const auto highest = uint16_t(block->extendedHighestSequence);
    int dropped = 0;
    // Everything up to the reported highest is removed, but counted only when it lies after the
    // previous report's highest. With 100 expected, a fraction of 0.25 and 10 dropped here, 15
    // packets remain lost, or 0.15.
    while (!_pacerDropped.empty() && int16_t(_pacerDropped.front() - highest) <= 0) {
      if (_reportedHighest && int16_t(_pacerDropped.front() - uint16_t(*_reportedHighest)) > 0) ++dropped;
      _pacerDropped.pop_front();
    }
    if (expected > 0 && dropped > 0)
      fractionLost = std::max(0.0, fractionLost * double(expected) - dropped) / double(expected);
    // A late report must not move the mark back, or the next one would cover the same packets
    // again.
    if (!_reportedHighest || advance > 0) _reportedHighest = block->extendedHighestSequence;
    _estimator.onReceiverReport(nowUs, fractionLost, rtt, expected);
    if (_trace) traceLocked(nowUs, "RR fractionLost " + std::to_string(fractionLost) + " rtt " + std::to_string(rtt));
    applyTargetLocked(nowUs, pending);
  }
  run(pending);
}

// The size feeds the output correction, whose new factor is used at the next applyTargetLocked;
// `keyframe` matters to the trace alone.
void SendControl::onEncodedFrame(int64_t nowUs, int bytes, bool keyframe) {
  std::lock_guard lock(_mutex);
  _encoderCorrection.onEncoded(nowUs, bytes);
  if (_trace) traceLocked(nowUs, std::string(keyframe ? "KEY " : "FRAME ") + std::to_string(bytes));
}

bool SendControl::allowKeyframeRequest(int64_t nowUs) {
  std::lock_guard lock(_mutex);
  // Separate from _repairKeyframeGate, so the display's requests do not use up the turn of a
  // repair keyframe, nor the other way round.
  if (_keyframeGate.allow(nowUs)) return true;
  ++_keyframeRequestsDropped;
  return false;
}

// The callback runs with _mutex held and must not call back into this object.
void SendControl::setTrace(std::function<void(const std::string&)> trace) {
  std::lock_guard lock(_mutex);
  _trace = std::move(trace);
}

void SendControl::traceSequence(uint16_t sequence, bool retransmission) {
  auto& t = _traceCounts;
  if (retransmission && t.recent.count(sequence)) ++t.rtxReusingSequence;
  // Forward jumps alone count: from 10 to 13 adds 2. A late packet does not take its gap back.
  if (t.last && uint16_t(sequence - *t.last) != 1 && int16_t(sequence - *t.last) > 0)
    t.sequenceGaps += uint16_t(sequence - *t.last) - 1;
  if (!t.last || int16_t(sequence - *t.last) > 0) t.last = sequence;
  t.recent.insert(sequence);
  if (t.recent.size() > 4000) t.recent.erase(t.recent.begin());
}

void SendControl::traceLocked(int64_t nowUs, const std::string& what) {
  if (!_trace) return;
  char line[512];
  snprintf(line, sizeof line, "%.3f %s | target %d delay %d loss %d lossFraction %.3f usage %d acked %lld rtt %.0f",
           nowUs / 1e6, what.c_str(), _estimator.targetBps(), _estimator.delayBasedBps(), _estimator.lossBasedBps(),
           _estimator.lossFraction(), int(_estimator.usage()), (long long)_estimator.ackedBps(), _estimator.rttMs());
  _trace(line);
  // The counters run on from the start and are not reset, so a rate is the difference between two
  // of these lines.
  if (nowUs - _lastCountsTraceUs >= 1'000'000) {
    _lastCountsTraceUs = nowUs;
    snprintf(line, sizeof line,
             "%.3f COUNTS media %lu noTwcc %lu rtx %lu rtxTwcc %lu rtxDropped %lu rtxBeforeKey %lu stale %lu "
             "undecodable %lu rtxReusingSeq %lu seqGaps %lu encoder %d factor %.3f",
             nowUs / 1e6, _traceCounts.media, _traceCounts.mediaWithoutTransportSequence, _traceCounts.rtx,
             _traceCounts.rtxWithTransportSequence, _retransmissionsDropped, _traceCounts.rtxBeforeKeyframe,
             _staleDropped, _undecodableDropped, _traceCounts.rtxReusingSequence, _traceCounts.sequenceGaps,
             _rateGate.appliedBps(), _encoderCorrection.factor());
    _trace(line);
  }
}

SendFigures SendControl::figures(int64_t nowUs) const {
  std::lock_guard lock(_mutex);
  SendFigures f;
  f.targetBps = _estimator.targetBps();
  f.estimateBps = _estimator.delayBasedBps();
  pruneSentWindow(nowUs);
  // The window covers one second, so bytes times 8 is bits per second without a division.
  f.sentBps = int(_sentWindowBytes * 8);
  f.retransmitBps = int(_sentWindowRetransmitBytes * 8);
  // The estimator's own round trip comes first; the one from receiver reports fills in while that
  // is negative, and -1 remains if neither is known.
  f.rttMs = _estimator.rttMs() >= 0 ? _estimator.rttMs() : _rttMs;
  f.lossFraction = _estimator.lossFraction();
  f.retransmissionsDropped = _retransmissionsDropped;
  f.staleDropped = _staleDropped;
  f.undecodableDropped = _undecodableDropped;
  f.keyframeRequestsDropped = _keyframeRequestsDropped;
  f.repairKeyframes = _repairKeyframes;
  f.transportFeedbackReports = _transportFeedbackReports;
  f.rembReports = _rembReports;
  f.adaptation = _adaptation;
  return f;
}

}  // namespace lumora::webrtc::internal
