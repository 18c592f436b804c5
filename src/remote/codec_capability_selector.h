#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::remote {

// a=rtpmap:<payload> <codec>/<rate>[/<encoding>]
struct RtpMapEntry {
  int payload = 0;
  std::string codec;
  int rate = 0;
  std::optional<std::string> encoding;

  bool operator==(const RtpMapEntry&) const = default;
};

// a=fmtp:<payload> <config>
struct FmtpEntry {
  int payload = 0;
  std::string config;

  bool operator==(const FmtpEntry&) const = default;
};

// a=rtcp-fb:<payload or *> <type>[ <subtype>]
struct RtcpFbEntry {
  std::string payload;
  std::string type;
  std::optional<std::string> subtype;

  bool operator==(const RtcpFbEntry&) const = default;
};

// One media section seen as codecs.
struct CodecCapability {
  std::string kind;
  std::vector<std::string> payloads;  // the m-line's format tokens, in order
  std::vector<RtpMapEntry> rtp;
  std::vector<FmtpEntry> fmtp;
  std::vector<RtcpFbEntry> rtcpFb;

  // The rtpmap entries whose codec name equals `name` ignoring case, in section order.
  std::vector<RtpMapEntry> codecsNamed(std::string_view name) const;

  // Restricts the section to `kept`: payloads, fmtp and rtcp-fb become the ones that
  // belong to a kept entry, walked in the order of `kept`. Formats without an
  // rtpmap line, formats of other codecs (rtx/red/ulpfec pointing at a kept one
  // included) and wildcard rtcp-fb lines are dropped.
  void setCodecPreferences(const std::vector<RtpMapEntry>& kept);
};

// Parses an SDP text into session lines and media sections, lets a caller read and
// replace the codecs of the first section of a kind, and writes the text back.
// Lines the caller does not change come back byte for byte, line endings included.
class CodecCapabilitySelector {
 public:
  explicit CodecCapabilitySelector(std::string sdp);

  std::optional<CodecCapability> getCapabilities(std::string_view kind) const;
  // Writes the capability into the first section of its kind; false when there is none.
  bool setCapabilities(const CodecCapability& capability);
  std::string sdp() const;

  const std::string& originalSdp() const { return _sdp; }

 private:
  struct Line {
    std::string text;        // without its line ending
    std::string terminator;  // "\r\n", "\n" or "" for a last line without one
  };
  struct MediaSection {
    std::string type;
    std::vector<Line> lines;  // lines[0] is the m-line
  };

  MediaSection* firstSection(std::string_view kind);
  const MediaSection* firstSection(std::string_view kind) const;

  std::string _sdp;
  struct Session {
    std::vector<Line> lines;  // session-level lines before the first m-line
    std::vector<MediaSection> media;
  } _session;
};

// Restricts the first section of `kind` to the codec `codecName` (for example
// "video"/"h264" or "audio"/"opus"); an SDP without such a section comes back unchanged.
std::string restrictToCodec(const std::string& sdp, std::string_view kind, std::string_view codecName);

}  // namespace lumora::remote
