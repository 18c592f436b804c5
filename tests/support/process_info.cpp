#include "support/process_info.h"

#include <QDir>
#include <QFile>

namespace lumora::test {

std::set<std::string> threadNames() {
  std::set<std::string> names;
  for (const auto& t : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile f("/proc/self/task/" + t + "/comm");
    if (f.open(QIODevice::ReadOnly)) names.insert(f.readAll().trimmed().toStdString());
  }
  return names;
}

}  // namespace lumora::test
