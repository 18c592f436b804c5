/*
 * Parses an SDP text into lines that keep their own endings, groups them by media section, and
 * rewrites the codec lines of one section. The constructor does all the parsing, and
 * getCapabilities then hands out a separate copy of a section's formats, so narrowing that copy
 * changes nothing until setCapabilities writes it back. Writing back first plans on the original
 * line indexes, in slots and inserts, and then builds the new section in one pass. Edits live in
 * _session only, from which sdp() joins the text again, while _sdp keeps the input.
 */
#include "remote/codec_capability_selector.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

namespace lumora::remote {
namespace {

// The result has at least one token, since an empty text gives one empty string, so callers may
// use front(). Two spaces in a row give an empty token between them, which lets joinWithSpaces
// restore the same text.
std::vector<std::string> splitAtSpaces(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t space = text.find(' ', start);
    if (space == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, space - start));
    start = space + 1;
  }
}

std::string joinWithSpaces(const std::vector<std::string>& tokens) {
  std::string out;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += tokens[i];
  }
  return out;
}

// Serves payload numbers and clock rates alike. The digit test comes first because from_chars
// alone would accept a minus sign; a number too large for int fails through ec.
std::optional<int> parsePayload(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for bytes above 127.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// substr shortens itself to the text's length, so a text shorter than the prefix compares unequal
// instead of reading past its end.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Attribute lines are "a=<name>:<payload> <rest>".
std::optional<RtpMapEntry> parseRtpMap(std::string_view line) {
  constexpr std::string_view prefix = "a=rtpmap:";
  if (!startsWith(line, prefix)) return std::nullopt;
  line.remove_prefix(prefix.size());
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto payload = parsePayload(line.substr(0, space));
  if (!payload) return std::nullopt;
  const auto parts = [&] {
    std::vector<std::string> out;
    std::string_view rest = line.substr(space + 1);
    size_t start = 0;
    // Cuts at each slash: "opus/48000/2" gives "opus", "48000" and "2", while "H264/90000" gives
    // two parts and leaves the encoding unset.
    for (size_t slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/', start)) {
      out.emplace_back(rest.substr(start, slash - start));
      start = slash + 1;
    }
    out.emplace_back(rest.substr(start));
    return out;
  }();
  if (parts.size() < 2 || parts.size() > 3 || parts[0].empty()) return std::nullopt;
  const auto rate = parsePayload(parts[1]);
  if (!rate) return std::nullopt;
  RtpMapEntry entry{*payload, parts[0], *rate, std::nullopt};
  if (parts.size() == 3) entry.encoding = parts[2];
  return entry;
}

std::optional<FmtpEntry> parseFmtp(std::string_view line) {
  constexpr std::string_view prefix = "a=fmtp:";
  if (!startsWith(line, prefix)) return std::nullopt;
  line.remove_prefix(prefix.size());
  const size_t space = line.find(' ');
  // Without a space, substr(0, npos) takes the whole remainder as the payload, and the entry gets
  // an empty config rather than being rejected.
  const auto payload = parsePayload(line.substr(0, space));
  if (!payload) return std::nullopt;
  return FmtpEntry{*payload, space == std::string_view::npos ? std::string() : std::string(line.substr(space + 1))};
}

std::optional<RtcpFbEntry> parseRtcpFb(std::string_view line) {
  constexpr std::string_view prefix = "a=rtcp-fb:";
  if (!startsWith(line, prefix)) return std::nullopt;
  line.remove_prefix(prefix.size());
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view payload = line.substr(0, space);
  // The payload stays text in this entry because "*" has no number; anything else must still parse
  // as one.
  if (payload != "*" && !parsePayload(payload)) return std::nullopt;
  const std::string_view rest = line.substr(space + 1);
  const size_t second = rest.find(' ');
  // Only the first space splits type from subtype: "nack pli" becomes "nack" with subtype "pli",
  // "nack" alone has no subtype, and further spaces stay inside the subtype.
  RtcpFbEntry entry{std::string(payload), std::string(rest.substr(0, second)), std::nullopt};
  if (second != std::string_view::npos) entry.subtype = std::string(rest.substr(second + 1));
  return entry;
}

// The format functions are the inverse of the parsers. rewriteKind needs them just for entries
// that match no original line; a matched entry reuses the original text.
std::string format(const RtpMapEntry& e) {
  std::string out = "a=rtpmap:" + std::to_string(e.payload) + " " + e.codec + "/" + std::to_string(e.rate);
  if (e.encoding) out += "/" + *e.encoding;
  return out;
}

std::string format(const FmtpEntry& e) { return "a=fmtp:" + std::to_string(e.payload) + " " + e.config; }

std::string format(const RtcpFbEntry& e) {
  std::string out = "a=rtcp-fb:" + e.payload + " " + e.type;
  if (e.subtype) out += " " + *e.subtype;
  return out;
}

template <typename Entry, typename Parse>
std::vector<Entry> collect(const auto& lines, Parse parse) {
  // Lines the parser rejects are skipped without an error, so one parser can run over the whole
  // section, m-line included.
  std::vector<Entry> out;
  for (const auto& line : lines)
    if (auto entry = parse(line.text)) out.push_back(std::move(*entry));
  return out;
}

// Where each line of a rewritten section comes from.
struct Slot {
  size_t original = 0;              // index of the original line this slot stands at
  std::optional<std::string> text;  // replacement text; nullopt keeps the original line
  bool drop = false;
};

// Rewrites the lines of one attribute kind so that they list `wanted` in order.
// When the wanted entries are original lines in their original order (the usual
// case: a subset of the section), the kept lines stay where they were and the rest
// go. Otherwise all of them are written, in the wanted order, where the first line
// of that kind was (or at the end of the section when there was none).
template <typename Entry, typename Parse>
void rewriteKind(const auto& lines, std::vector<Slot>& slots, std::vector<std::pair<size_t, std::string>>& inserts,
                 const std::vector<Entry>& wanted, Parse parse) {
  std::vector<std::pair<size_t, Entry>> existing;
  for (size_t i = 0; i < lines.size(); ++i)
    if (auto entry = parse(lines[i].text)) existing.emplace_back(i, std::move(*entry));

  // Each original line can be matched once, so two equal wanted entries claim two different lines,
  // and a third without a partner is written as new text.
  std::vector<bool> used(existing.size(), false);
  std::vector<std::optional<size_t>> mapped;  // original line index per wanted entry
  for (const auto& entry : wanted) {
    std::optional<size_t> match;
    for (size_t k = 0; k < existing.size(); ++k) {
      if (!used[k] && existing[k].second == entry) {
        used[k] = true;
        match = existing[k].first;
        break;
      }
    }
    mapped.push_back(match);
  }

  // In place requires a match for each wanted entry and strictly rising indexes. With originals at
  // 5, 6 and 7, wanting 5 and 7 stays in place; wanting 7 before 5 does not. An empty wanted list
  // also counts as in place, and then all lines of this kind go.
  bool inPlace = true;
  for (size_t k = 0; k < mapped.size(); ++k) {
    if (!mapped[k] || (k > 0 && *mapped[k] <= *mapped[k - 1])) {
      inPlace = false;
      break;
    }
  }

  // Everything of this kind is dropped first; the in-place branch then revives the matched lines,
  // while the other branch leaves them dropped and writes them again as inserts.
  for (const auto& [index, entry] : existing) slots[index].drop = true;
  if (inPlace) {
    for (const auto& index : mapped) slots[*index].drop = false;
    return;
  }
  // The anchor may be a line that has just been dropped. That works because setCapabilities emits
  // the inserts for an index before it looks at the drop flag.
  const size_t anchor = existing.empty() ? lines.size() : existing.front().first;
  for (size_t k = 0; k < wanted.size(); ++k)
    inserts.emplace_back(anchor, mapped[k] ? lines[*mapped[k]].text : format(wanted[k]));
}

}  // namespace

std::vector<RtpMapEntry> CodecCapability::codecsNamed(std::string_view name) const {
  const std::string wanted = lower(name);
  std::vector<RtpMapEntry> out;
  for (const auto& entry : rtp)
    if (lower(entry.codec) == wanted) out.push_back(entry);
  return out;
}

void CodecCapability::setCodecPreferences(const std::vector<RtpMapEntry>& kept) {
  std::vector<std::string> newPayloads;
  std::vector<FmtpEntry> newFmtp;
  std::vector<RtcpFbEntry> newRtcpFb;
  // The outer loop sets the new order: payloads 96 97 98 with kept 98 and 96 become 98 96. The old
  // lists are only read here and replaced after the loop, so each kept entry searches the full
  // section.
  for (const auto& codec : kept) {
    const std::string number = std::to_string(codec.payload);
    for (const auto& fb : rtcpFb)
      if (fb.payload == number) newRtcpFb.push_back(fb);
    for (const auto& f : fmtp)
      if (f.payload == codec.payload) newFmtp.push_back(f);
    for (const auto& token : payloads)
      if (token == number) newPayloads.push_back(token);
  }
  payloads = std::move(newPayloads);
  rtp = kept;
  fmtp = std::move(newFmtp);
  rtcpFb = std::move(newRtcpFb);
}

CodecCapabilitySelector::CodecCapabilitySelector(std::string sdp) : _sdp(std::move(sdp)) {
  size_t start = 0;
  while (start < _sdp.size()) {
    const size_t newline = _sdp.find('\n', start);
    Line line;
    if (newline == std::string::npos) {
      line.text = _sdp.substr(start);
      start = _sdp.size();
    } else {
      line.text = _sdp.substr(start, newline - start);
      line.terminator = "\n";
      start = newline + 1;
    }
    // The carriage return moves from the text to the ending, so the parsers do not see it as part
    // of a value and sdp() still puts it back.
    if (!line.text.empty() && line.text.back() == '\r') {
      line.text.pop_back();
      line.terminator.insert(0, "\r");
    }
    // The section is opened before the line is stored, which makes the m-line the section's first
    // line; getCapabilities and setCapabilities rely on that when they call front().
    if (startsWith(line.text, "m=")) {
      const auto tokens = splitAtSpaces(std::string_view(line.text).substr(2));
      _session.media.push_back(MediaSection{tokens.front(), {}});
    }
    if (_session.media.empty())
      _session.lines.push_back(std::move(line));
    else
      _session.media.back().lines.push_back(std::move(line));
  }
}

// The kind is compared exactly, case included. The pointer refers into _session.media, which does
// not grow after the constructor.
CodecCapabilitySelector::MediaSection* CodecCapabilitySelector::firstSection(std::string_view kind) {
  for (auto& section : _session.media)
    if (section.type == kind) return &section;
  return nullptr;
}

const CodecCapabilitySelector::MediaSection* CodecCapabilitySelector::firstSection(std::string_view kind) const {
  for (const auto& section : _session.media)
    if (section.type == kind) return &section;
  return nullptr;
}

std::optional<CodecCapability> CodecCapabilitySelector::getCapabilities(std::string_view kind) const {
  const MediaSection* section = firstSection(kind);
  if (!section) return std::nullopt;
  CodecCapability cap;
  cap.kind = section->type;
  const auto tokens = splitAtSpaces(std::string_view(section->lines.front().text).substr(2));
  // The first three tokens are media, port and protocol: "video 9 UDP/TLS/RTP/SAVPF 96 97" gives
  // the payloads 96 and 97. A shorter m-line leaves the list empty.
  if (tokens.size() > 3) cap.payloads.assign(tokens.begin() + 3, tokens.end());
  cap.rtp = collect<RtpMapEntry>(section->lines, parseRtpMap);
  cap.fmtp = collect<FmtpEntry>(section->lines, parseFmtp);
  cap.rtcpFb = collect<RtcpFbEntry>(section->lines, parseRtcpFb);
  return cap;
}

bool CodecCapabilitySelector::setCapabilities(const CodecCapability& capability) {
  MediaSection* section = firstSection(capability.kind);
  if (!section) return false;
  auto& lines = section->lines;

  // One slot per original line. The lines themselves stay untouched until the end, so indexes
  // remain valid through all three rewriteKind calls.
  std::vector<Slot> slots(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) slots[i].original = i;
  std::vector<std::pair<size_t, std::string>> inserts;  // (before original index, text)

  // The m-line keeps its media, port and protocol text; only the format list changes.
  const auto tokens = splitAtSpaces(std::string_view(lines.front().text).substr(2));
  const std::vector<std::string> current(tokens.size() > 3 ? tokens.begin() + 3 : tokens.end(), tokens.end());
  // An equal list leaves the slot without replacement text, so the m-line keeps its exact bytes.
  if (current != capability.payloads) {
    std::vector<std::string> head(tokens.begin(), tokens.begin() + std::min<size_t>(3, tokens.size()));
    std::string mline = "m=" + joinWithSpaces(head);
    // The space is added only with a list behind it; without payloads the m-line ends after its
    // protocol.
    if (!capability.payloads.empty()) mline += " " + joinWithSpaces(capability.payloads);
    slots[0].text = std::move(mline);
  }

  // The order of these calls matters when several kinds share an anchor, such as the end of the
  // section: their inserts come out as rtpmap, fmtp, rtcp-fb.
  rewriteKind(lines, slots, inserts, capability.rtp, parseRtpMap);
  rewriteKind(lines, slots, inserts, capability.fmtp, parseFmtp);
  rewriteKind(lines, slots, inserts, capability.rtcpFb, parseRtcpFb);

  // New lines take the ending the m-line has, so the section stays consistent.
  const std::string newline = lines.front().terminator.empty() ? std::string("\r\n") : lines.front().terminator;
  std::vector<Line> rewritten;
  auto emitInserts = [&](size_t before) {
    for (const auto& [anchor, text] : inserts)
      if (anchor == before) rewritten.push_back(Line{text, newline});
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    // Must come before the drop check, or inserts anchored at a dropped line would be lost with
    // it.
    emitInserts(i);
    if (slots[i].drop) continue;
    rewritten.push_back(Line{slots[i].text.value_or(lines[i].text), lines[i].terminator});
  }
  // Emits the inserts of kinds that had no line in the section, whose anchor is one past the last
  // index.
  emitInserts(lines.size());
  // A line appended after a last line that had no ending needs one between them.
  for (size_t i = 0; i + 1 < rewritten.size(); ++i)
    if (rewritten[i].terminator.empty()) rewritten[i].terminator = newline;
  lines = std::move(rewritten);
  return true;
}

std::string CodecCapabilitySelector::sdp() const {
  std::string out;
  out.reserve(_sdp.size());
  auto write = [&out](const std::vector<Line>& lines) {
    for (const auto& line : lines) out += line.text + line.terminator;
  };
  write(_session.lines);
  for (const auto& section : _session.media) write(section.lines);
  return out;
}

std::string restrictToCodec(const std::string& sdp, std::string_view kind, std::string_view codecName) {
  CodecCapabilitySelector selector(sdp);
  auto capability = selector.getCapabilities(kind);
  if (!capability) return sdp;
  // All entries of that name stay, so a codec listed under several payloads keeps each of them, in
  // section order.
  capability->setCodecPreferences(capability->codecsNamed(codecName));
  selector.setCapabilities(*capability);
  return selector.sdp();
}

}  // namespace lumora::remote
