/*
 * Keeps an ordered list of strings in an SQLite table whose ascending key is the order. Reads and
 * changes first go through openBox(), which opens the connection on demand, creates the table and
 * replaces a damaged file once; changes then run inside inTransaction(). The connection is looked
 * up by its registered name each time instead of being held as a member. SQL failures travel
 * inside as QSqlError and are turned into StoreError before they reach the caller.
 */
#include "core/data_display_code.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace lumora::core {

namespace {

constexpr int kSqliteNotADatabase = 26;  // SQLITE_NOTADB
constexpr int kSqliteCorrupt = 11;       // SQLITE_CORRUPT

// The driver hands over SQLite's code as text. Text that is not a number leaves ok false and does
// not count as corruption, and neither does a busy database (code 5), so a lock never gets the
// file moved aside.
bool isCorruption(const QSqlError& error) {
  bool ok = false;
  const int code = error.nativeErrorCode().toInt(&ok);
  return ok && (code == kSqliteNotADatabase || code == kSqliteCorrupt);
}

// Turns the false return of QSqlQuery::exec() into a thrown QSqlError, so a failing statement ends
// the caller's sequence at once.
QSqlQuery exec(QSqlDatabase& db, const QString& sql) {
  QSqlQuery query(db);
  if (!query.exec(sql)) throw query.lastError();
  return query;
}

}  // namespace

DataDisplayCode& DataDisplayCode::instance() {
  // Never destroyed: the database registry may be gone by the time statics are torn
  // down, and every committed change is already on disk.
  static auto* single = new DataDisplayCode;
  return *single;
}

// Qt's connection registry is shared by the whole process; the object's address keeps two live
// instances from using the same name.
DataDisplayCode::DataDisplayCode()
    : _connectionName(QStringLiteral("display_code_db-%1").arg(reinterpret_cast<quintptr>(this))) {}

DataDisplayCode::~DataDisplayCode() { closeBox(); }

// Closing first makes the next operation open the database in the new folder; with _open still
// true, openBox() would return early and the old file would stay in use.
void DataDisplayCode::initialize(const QString& documentsDir) {
  closeBox();
  _folder = QDir(documentsDir).filePath(kFolderName);
  if (!QDir().mkpath(_folder)) qWarning().noquote() << "Cannot create the record store folder" << _folder;
}

QString DataDisplayCode::databasePath() const { return QDir(_folder).filePath(QStringLiteral("display_code.sqlite")); }

void DataDisplayCode::closeBox() {
  if (QSqlDatabase::contains(_connectionName)) {
    {
      // The inner block ends this handle's life before removeDatabase(), which warns while handles
      // to the connection exist. Passing false keeps the lookup from opening the database just to
      // close it.
      QSqlDatabase db = QSqlDatabase::database(_connectionName, false);
      db.close();
    }
    QSqlDatabase::removeDatabase(_connectionName);
  }
  _open = false;
}

// Returns with a usable connection or throws StoreError. The second pass happens only after a
// damaged file was renamed away; a failure in that pass is thrown even when it is corruption
// again, so the loop cannot go on renaming files.
void DataDisplayCode::openBox() {
  if (_open) return;
  if (_folder.isEmpty()) throw StoreError("The record store is not initialised");
  // Repeated from initialize(), because the folder may have been removed since; SQLite creates a
  // missing file but not its folder.
  QDir().mkpath(_folder);

  for (int attempt = 0; attempt < 2; ++attempt) {
    QSqlDatabase db = QSqlDatabase::contains(_connectionName)
                          ? QSqlDatabase::database(_connectionName, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), _connectionName);
    db.setDatabaseName(databasePath());
    // Waiting on another holder of the file would freeze the window; give up quickly instead.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=250"));
    if (!db.open()) {
      const QString message = db.lastError().text();
      closeBox();
      throw StoreError("Cannot open the display code history " + databasePath().toStdString() + ": " +
                       message.toStdString());
    }
    try {
      // WAL with full sync: a committed change survives a crash of the process or the machine.
      exec(db, QStringLiteral("PRAGMA journal_mode=WAL"));
      exec(db, QStringLiteral("PRAGMA synchronous=FULL"));
      exec(db, QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (key INTEGER PRIMARY KEY AUTOINCREMENT, "
                              "value TEXT NOT NULL)")
                   .arg(kBoxName));
      // SQLite may not look at the content when it opens a file, so db.open() can succeed on one
      // that is no database. Reading the table here brings such damage out while the file can
      // still be set aside.
      exec(db, QStringLiteral("SELECT count(*) FROM %1").arg(kBoxName));
      _open = true;
      return;
    } catch (const QSqlError& error) {
      // Closed before the rename below, so that SQLite does not go on working with the file under
      // its new name.
      db.close();
      closeBox();
      if (attempt == 0 && isCorruption(error)) {
        const QString aside = databasePath() + ".corrupt-" + QDateTime::currentDateTimeUtc().toString("yyyyMMddHHmmss");
        if (QFile::rename(databasePath(), aside)) {
          // SQLite finds these companion files by the database's name alone, so they must not stay
          // behind for the fresh file. The results are ignored, as either file may not exist.
          QFile::rename(databasePath() + "-wal", aside + "-wal");
          QFile::rename(databasePath() + "-shm", aside + "-shm");
          qWarning().noquote() << "The display code history" << databasePath() << "is damaged (" << error.text()
                               << "); kept as" << aside << "and starting an empty history";
          continue;
        }
      }
      throw StoreError("Cannot open the display code history " + databasePath().toStdString() + ": " +
                       error.text().toStdString());
    }
  }
}

// Runs body between BEGIN IMMEDIATE and COMMIT. IMMEDIATE asks for the write lock at the start, so
// a competing writer is noticed before body has changed anything. body reports failure by throwing
// QSqlError, which leads to the rollback.
template <typename Fn>
void DataDisplayCode::inTransaction(Fn&& body) {
  openBox();
  QSqlDatabase db = QSqlDatabase::database(_connectionName, false);
  try {
    exec(db, QStringLiteral("BEGIN IMMEDIATE"));
  } catch (const QSqlError& error) {
    throw StoreError("Cannot write the display code history: " + error.text().toStdString());
  }
  try {
    body(db);
    exec(db, QStringLiteral("COMMIT"));
  } catch (const QSqlError& error) {
    // Run directly and not through the throwing exec(), so that a failing rollback cannot replace
    // the error that is about to be reported.
    QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    throw StoreError("Cannot write the display code history: " + error.text().toStdString());
  }
}

QStringList DataDisplayCode::load() {
  openBox();
  QSqlDatabase db = QSqlDatabase::database(_connectionName, false);
  QSqlQuery query(db);
  if (!query.exec(QStringLiteral("SELECT value FROM %1 ORDER BY key").arg(kBoxName))) {
    const QString message = query.lastError().text();
    closeBox();  // re-open next time: the file may have been unlocked or repaired meanwhile
    throw StoreError("Cannot read the display code history: " + message.toStdString());
  }
  QStringList codes;
  while (query.next()) codes.append(query.value(0).toString());
  return codes;
}

// Needs the connection that inTransaction() has opened, and throws QSqlError for it to catch. When
// no entry matches, the subquery gives NULL, "key = NULL" is not true for any row, and nothing is
// deleted.
void DataDisplayCode::removeWithinTransaction(const QString& code) {
  QSqlDatabase db = QSqlDatabase::database(_connectionName, false);
  QSqlQuery query(db);
  // Only the oldest equal entry goes; the order of the others is kept.
  query.prepare(QStringLiteral("DELETE FROM %1 WHERE key = (SELECT key FROM %1 WHERE value = ? ORDER BY key LIMIT 1)")
                    .arg(kBoxName));
  query.addBindValue(code);
  if (!query.exec()) throw query.lastError();
}

void DataDisplayCode::remove(const QString& code) {
  inTransaction([&](QSqlDatabase&) { removeWithinTransaction(code); });
}

// With A, B, C under keys 1, 2, 3, saving A deletes key 1 and inserts A under key 4, so load()
// returns B, C, A. AUTOINCREMENT does not reuse keys, so the new row sorts last even when the
// highest one was just deleted. If the insert fails, the rollback brings the old entry back.
void DataDisplayCode::save(const QString& code) {
  inTransaction([&](QSqlDatabase& db) {
    removeWithinTransaction(code);
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO %1 (value) VALUES (?)").arg(kBoxName));
    insert.addBindValue(code);
    if (!insert.exec()) throw insert.lastError();
  });
}

}  // namespace lumora::core
