/*
 * Recognises the test network namespace by comparing the full set of interface names, so one extra
 * or missing interface gives false.
 */
#include "support/netns.h"

#include <QNetworkInterface>
#include <QString>

#include <set>

namespace lumora::test {

bool insidePrivateNamespace() {
  std::set<QString> names;
  for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) names.insert(interface.name());
  return names == std::set<QString>{QStringLiteral("lo"), QStringLiteral("v0"), QStringLiteral("v1")};
}

}  // namespace lumora::test
