/*
 * Turns the nested structure with which webrtcbin answers get-stats into a flat vector of reports.
 * Each structure inside the reply becomes one report, its fields stored in a JSON object under
 * camelCase keys and its type enum replaced by the W3C name. Correcting candidate types is a
 * separate pass over the finished vector, because it needs the pairs and the candidates together.
 */
#include "webrtc/internal/stats.h"

#include <cctype>
#include <cstring>

namespace lumora::webrtc::internal {

namespace {

// The enum's value is the index, so the order of the table must follow GStreamer's stats type
// enum. Zero and values past the end give "unknown".
const char* statsTypeName(int type) {
  static const char* names[] = {"",
                                "codec",
                                "inbound-rtp",
                                "outbound-rtp",
                                "remote-inbound-rtp",
                                "remote-outbound-rtp",
                                "csrc",
                                "peer-connection",
                                "data-channel",
                                "stream",
                                "transport",
                                "candidate-pair",
                                "local-candidate",
                                "remote-candidate",
                                "certificate"};
  if (type > 0 && type < int(sizeof(names) / sizeof(names[0]))) return names[type];
  return "unknown";
}

// Drops each dash or underscore and raises the letter after it: "local-candidate-id" becomes
// "localCandidateId", the key fixCandidateTypes looks up.
std::string camelCase(const char* name) {
  std::string out;
  bool upper = false;
  for (const char* p = name; *p; ++p) {
    if (*p == '-' || *p == '_') {
      upper = true;
      continue;
    }
    out += upper ? char(std::toupper(static_cast<unsigned char>(*p))) : *p;
    upper = false;
  }
  return out;
}

// A GType not handled here gives JSON null, which makes toReport leave the field out. Enums become
// their nick, or their number as text if the value is not registered.
nlohmann::json toJson(const GValue* v) {
  const GType t = G_VALUE_TYPE(v);
  if (t == G_TYPE_INT) return g_value_get_int(v);
  if (t == G_TYPE_UINT) return g_value_get_uint(v);
  if (t == G_TYPE_INT64) return g_value_get_int64(v);
  if (t == G_TYPE_UINT64) return g_value_get_uint64(v);
  if (t == G_TYPE_DOUBLE) return g_value_get_double(v);
  if (t == G_TYPE_FLOAT) return g_value_get_float(v);
  if (t == G_TYPE_BOOLEAN) return bool(g_value_get_boolean(v));
  if (t == G_TYPE_STRING) return g_value_get_string(v) ? std::string(g_value_get_string(v)) : std::string();
  if (G_TYPE_IS_ENUM(t)) {
    GEnumClass* klass = static_cast<GEnumClass*>(g_type_class_ref(t));
    GEnumValue* ev = g_enum_get_value(klass, g_value_get_enum(v));
    std::string nick = ev ? ev->value_nick : std::to_string(g_value_get_enum(v));
    // The nick belongs to the class, so it is copied into the string before the class is released.
    g_type_class_unref(klass);
    return nick;
  }
  return nullptr;
}

StatsReport toReport(const GstStructure* s) {
  StatsReport r;
  r.values = nlohmann::json::object();
  const int n = gst_structure_n_fields(s);
  for (int i = 0; i < n; ++i) {
    const char* field = gst_structure_nth_field_name(s, i);
    const GValue* v = gst_structure_get_value(s, field);
    if (std::strcmp(field, "type") == 0) {
      // A type field that is not an enum counts as 0 and is reported as "unknown".
      const int type = G_VALUE_HOLDS_ENUM(v) ? g_value_get_enum(v) : 0;
      r.type = statsTypeName(type);
      r.values["type"] = r.type;
      continue;
    }
    nlohmann::json j = toJson(v);
    if (!j.is_null()) r.values[camelCase(field)] = std::move(j);
  }
  r.id = r.values.value("id", std::string());
  return r;
}

}  // namespace

std::vector<StatsReport> reportsOf(const GstStructure* reply) {
  std::vector<StatsReport> reports;
  if (!reply) return reports;
  const int n = gst_structure_n_fields(reply);
  for (int i = 0; i < n; ++i) {
    const GValue* v = gst_structure_get_value(reply, gst_structure_nth_field_name(reply, i));
    // Fields of the reply that are not structures are skipped.
    if (GST_VALUE_HOLDS_STRUCTURE(v)) reports.push_back(toReport(gst_value_get_structure(v)));
  }
  return reports;
}

void fixCandidateTypes(std::vector<StatsReport>& reports) {
  // Walks a copy, so the pair being followed is not affected while entries of the real vector are
  // rewritten.
  for (const auto& pair : std::vector<StatsReport>(reports)) {
    if (pair.type != "candidate-pair") continue;
    for (auto& report : reports) {
      if (report.id == pair.values.value("localCandidateId", std::string()))
        report.type = "local-candidate";
      else if (report.id == pair.values.value("remoteCandidateId", std::string()))
        report.type = "remote-candidate";
      else
        continue;
      // The type is held twice, in the report and in its JSON, and both have to agree.
      report.values["type"] = report.type;
    }
  }
}

}  // namespace lumora::webrtc::internal
