/*
 * Reads this process's threads from /proc, one folder per thread. Threads sharing a name merge in
 * threadNames, so it can hold fewer entries than threadCount reports.
 */
#include "support/process_info.h"

#include <QDir>
#include <QFile>

namespace lumora::test {

namespace {
QStringList threadIds() { return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot); }
}  // namespace

std::set<std::string> threadNames() {
  std::set<std::string> names;
  for (const auto& t : threadIds()) {
    QFile f("/proc/self/task/" + t + "/comm");
    // A thread may end after the listing; its file then fails to open and is skipped.
    if (f.open(QIODevice::ReadOnly)) names.insert(f.readAll().trimmed().toStdString());
  }
  return names;
}

int threadCount() { return int(threadIds().size()); }

}  // namespace lumora::test
