#pragma once

#include <QString>

namespace lumora::channel {

// What a credential is replaced with in log lines.
inline constexpr const char* kRedactedPlaceholder = "***";

// The URL with the value of its "token" query parameter replaced.
QString redactUrl(const QString& url);

// Frame text with the values of "reconnectionToken" and "credential" replaced,
// wherever they occur in the JSON.
QString redactFrameText(const QString& text);

}  // namespace lumora::channel
