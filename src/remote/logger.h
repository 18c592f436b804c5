#pragma once

// The console logger shared by the SFU signalling client and the SFU client.
// Tagged lines read "[ion-sdk-orvane] DEBUG: …" or "[ion-sdk-orvane] ERROR: …";
// a few lines are written without the tag. Every line is masked for credentials
// before it leaves, whoever wrote the text.

#include <functional>

#include <QString>

namespace lumora::remote {

class Logger {
 public:
  using Sink = std::function<void(const QString& line)>;

  static Logger& instance();

  void debug(const QString& text);
  void error(const QString& text);
  // A console line without the tag.
  void plain(const QString& text);

  // Where lines go instead of the console (tests); an empty sink restores the
  // console. Returns the sink it replaces.
  Sink setSink(Sink sink);

 private:
  Logger() = default;
  void write(const QString& line);

  Sink _sink;
};

// The text with ICE passwords, "token"/"password" query values and
// "credential"/"password"/"token" JSON members replaced by "***".
QString maskCredentials(const QString& text);

}  // namespace lumora::remote
