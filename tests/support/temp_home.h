#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

namespace lumora::test {

// A throw-away home folder with its own XDG folders, for running the app as a new user.
class TempHome {
 public:
  TempHome();
  QString path() const { return _dir.path(); }
  QString documents() const { return _dir.filePath("Documents"); }
  QString config() const { return _dir.filePath(".config"); }
  QString state() const { return _dir.filePath(".local/state"); }  // the app's log file is below
  // The environment of a process that lives in this home.
  QProcessEnvironment environment() const;

 private:
  QTemporaryDir _dir;
};

}  // namespace lumora::test
