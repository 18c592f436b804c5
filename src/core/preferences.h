#pragma once

#include <QSettings>
#include <QString>
#include <memory>

namespace lumora::core {

// The key-value preferences store (QSettings in the platform's native format).
// A file that is not text at all is moved aside, never deleted, so the app starts
// with fresh preferences and the user's file is kept for inspection.
class Preferences {
 public:
  // The user's preferences store of this application.
  static std::unique_ptr<Preferences> openDefault();
  // An INI store at an explicit path.
  static std::unique_ptr<Preferences> openFile(const QString& path);

  // The stored text, or "" when the key is missing or holds no text.
  QString string(const QString& key) const;
  // Writes the value; the file is flushed later by QSettings (the caller does not wait).
  void setString(const QString& key, const QString& value);
  // Flushes pending writes now; false when the store cannot be written.
  bool flush();

  QString location() const { return _settings->fileName(); }

 private:
  explicit Preferences(std::unique_ptr<QSettings> settings);
  std::unique_ptr<QSettings> _settings;
};

// Moves an unreadable preferences file out of the way; returns the new name, or "" when nothing moved.
QString moveAsideIfNotText(const QString& path);

}  // namespace lumora::core
