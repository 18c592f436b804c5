#include "core/app_instance.h"

#include <QUuid>

#include "core/preferences.h"

namespace lumora::core {

namespace {
const QString kInstanceIdKey = QStringLiteral("app_instanceId");
}

AppInstanceCreate& AppInstanceCreate::instance() {
  static AppInstanceCreate single;
  return single;
}

void AppInstanceCreate::ensureInitialized(Preferences& preferences) {
  const QString stored = preferences.string(kInstanceIdKey);
  if (!stored.isEmpty()) {
    _instanceId = stored;
    return;
  }
  _instanceId = QUuid::createUuid().toString(QUuid::WithoutBraces);
  // Start-up does not wait for the write; QSettings flushes it from the event loop.
  preferences.setString(kInstanceIdKey, _instanceId);
}

}  // namespace lumora::core
