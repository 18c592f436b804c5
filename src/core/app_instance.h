#pragma once

#include <QString>

namespace lumora::core {

class Preferences;

// The per-installation identifier, created once and kept in the preferences.
class AppInstanceCreate {
 public:
  static AppInstanceCreate& instance();

  // Loads the identifier from "app_instanceId", or creates a UUID v4 and stores it.
  void ensureInitialized(Preferences& preferences);

  const QString& instanceId() const { return _instanceId; }

 private:
  QString _instanceId;
};

}  // namespace lumora::core
