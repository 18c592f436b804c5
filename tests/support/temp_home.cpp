/*
 * Builds a temporary home and an environment pointing to it, on top of the inherited variables, so
 * that PATH and the like still work.
 */
#include "support/temp_home.h"

#include <QDir>

namespace lumora::test {

TempHome::TempHome() {
  QDir(_dir.path()).mkpath("Documents");
  QDir(_dir.path()).mkpath(".config");
}

QProcessEnvironment TempHome::environment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", path());
  env.insert("XDG_CONFIG_HOME", config());
  env.insert("XDG_DATA_HOME", _dir.filePath(".local/share"));
  env.insert("XDG_CACHE_HOME", _dir.filePath(".cache"));
  env.insert("XDG_STATE_HOME", state());
  env.insert("XDG_RUNTIME_DIR", path());
  // An inherited value could lead to the real user's documents.
  env.remove("XDG_DOCUMENTS_DIR");
  return env;
}

}  // namespace lumora::test
