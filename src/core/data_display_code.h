#pragma once

#include <QString>
#include <QStringList>
#include <stdexcept>

namespace lumora::core {

// A failure of the record store: the box cannot be opened, read or written.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// History of the display codes that led to a working connection, oldest first,
// each code at most once, kept in the box "display_code" of the record store
// (an SQLite database inside the folder "display_code_db").
//
// Every change runs in one transaction, so a crash never leaves a partial
// history. A database file that is not a database is renamed aside (never
// deleted) and a fresh one started; one that is locked or unreadable makes the
// operation fail with StoreError and is tried again on the next operation.
class DataDisplayCode {
 public:
  static DataDisplayCode& instance();

  DataDisplayCode();
  ~DataDisplayCode();
  DataDisplayCode(const DataDisplayCode&) = delete;
  DataDisplayCode& operator=(const DataDisplayCode&) = delete;

  // Points the store at "<documentsDir>/display_code_db". The box opens on first use.
  void initialize(const QString& documentsDir);

  QStringList load();
  // Records code as the most recent one (removing an earlier entry of it).
  void save(const QString& code);
  // Deletes code from the history; a code that is not stored leaves it unchanged.
  void remove(const QString& code);

  QString storageFolder() const { return _folder; }
  QString databasePath() const;

  static constexpr const char* kFolderName = "display_code_db";
  static constexpr const char* kBoxName = "display_code";

 private:
  void openBox();
  void closeBox();
  void removeWithinTransaction(const QString& code);
  template <typename Fn>
  void inTransaction(Fn&& body);

  QString _folder;
  QString _connectionName;
  bool _open = false;
};

}  // namespace lumora::core
