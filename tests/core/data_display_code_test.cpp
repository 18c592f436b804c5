#include "core/data_display_code.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

namespace lumora::core {
namespace {

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(documents.isValid());
    store.initialize(documents.path());
  }
  QString dbPath() const { return store.databasePath(); }

  QTemporaryDir documents;
  DataDisplayCode store;
};

TEST_F(HistoryTest, LivesInDisplayCodeDbInsideDocuments) {
  store.save("7EX-4PQ-2MA-9K");
  EXPECT_EQ(store.storageFolder(), QDir(documents.path()).filePath("display_code_db"));
  EXPECT_TRUE(QFile::exists(dbPath()));
  EXPECT_TRUE(dbPath().startsWith(store.storageFolder() + "/"));
}

TEST_F(HistoryTest, KeepsEachCodeOnceMostRecentLast) {
  EXPECT_EQ(store.load(), QStringList{});  // first run

  store.save("A");
  store.save("B");
  store.save("A");
  EXPECT_EQ(store.load(), (QStringList{"B", "A"}));

  store.save("C");
  store.remove("A");
  EXPECT_EQ(store.load(), (QStringList{"B", "C"}));

  store.remove("not stored");
  EXPECT_EQ(store.load(), (QStringList{"B", "C"}));

  // Comparison is exact: case and dashes make different entries.
  store.save("7EX-4PQ-2MA-9K");
  store.save("7EX4PQ2MA9K");
  store.save("7ex-4pq-2ma-9k");
  EXPECT_EQ(store.load(), (QStringList{"B", "C", "7EX-4PQ-2MA-9K", "7EX4PQ2MA9K", "7ex-4pq-2ma-9k"}));
}

TEST_F(HistoryTest, RemovingFromTheMiddleKeepsTheOrder) {
  for (const char* code : {"A", "B", "C"}) store.save(code);
  store.remove("B");
  EXPECT_EQ(store.load(), (QStringList{"A", "C"}));
}

TEST_F(HistoryTest, TextIsStoredAsDataNotSql) {
  const QString nasty = "x'); DROP TABLE display_code; --";
  store.save(nasty);
  store.save("B");
  EXPECT_EQ(store.load(), (QStringList{nasty, "B"}));
  store.remove(nasty);
  EXPECT_EQ(store.load(), (QStringList{"B"}));
}

TEST_F(HistoryTest, SurvivesARestart) {
  store.save("A");
  store.save("B");
  DataDisplayCode another;  // a new run of the program
  another.initialize(documents.path());
  EXPECT_EQ(another.load(), (QStringList{"A", "B"}));
}

TEST_F(HistoryTest, DamagedFileIsKeptAsideAndHistoryStartsEmpty) {
  QDir().mkpath(store.storageFolder());
  QFile file(dbPath());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  const QByteArray garbage(8192, '\x5a');
  file.write(garbage);
  file.close();

  EXPECT_EQ(store.load(), QStringList{});
  store.save("A");
  EXPECT_EQ(store.load(), (QStringList{"A"}));

  const QStringList aside = QDir(store.storageFolder()).entryList({"display_code.sqlite.corrupt-*"}, QDir::Files);
  ASSERT_EQ(aside.size(), 1);
  QFile kept(QDir(store.storageFolder()).filePath(aside.first()));
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), garbage);  // the user's file is untouched, only renamed
}

TEST_F(HistoryTest, UnopenableStoreFailsEachOperationAndRecoversLater) {
  // A folder where the database file should be: it can be neither opened nor moved aside as damaged.
  QDir().mkpath(dbPath());
  EXPECT_THROW(store.load(), StoreError);
  EXPECT_THROW(store.save("A"), StoreError);
  EXPECT_TRUE(QFileInfo(dbPath()).isDir());  // nothing of the user's was removed

  ASSERT_TRUE(QDir(dbPath()).removeRecursively());
  store.save("A");
  EXPECT_EQ(store.load(), (QStringList{"A"}));
}

TEST_F(HistoryTest, LockedStoreFailsQuicklyThenWorksAgain) {
  store.save("A");
  {
    QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "locker");
    other.setDatabaseName(dbPath());
    ASSERT_TRUE(other.open());
    QSqlQuery lock(other);
    ASSERT_TRUE(lock.exec("BEGIN EXCLUSIVE"));

    QElapsedTimer timer;
    timer.start();
    EXPECT_THROW(store.save("B"), StoreError);
    EXPECT_LT(timer.elapsed(), 3000);  // a locked file must not freeze the window

    ASSERT_TRUE(lock.exec("ROLLBACK"));
    other.close();
  }
  QSqlDatabase::removeDatabase("locker");
  store.save("B");
  EXPECT_EQ(store.load(), (QStringList{"A", "B"}));
}

TEST_F(HistoryTest, UninitialisedStoreReportsAnError) {
  DataDisplayCode fresh;
  EXPECT_THROW(fresh.load(), StoreError);
}

// A writer process killed at an arbitrary moment leaves a complete history:
// every code at most once, and readable.
TEST_F(HistoryTest, KilledWriterLeavesNoPartialHistory) {
  for (int round = 0; round < 3; ++round) {
    QProcess writer;
    writer.start(STORE_WRITER_PATH, {documents.path()});
    ASSERT_TRUE(writer.waitForStarted());
    ASSERT_TRUE(writer.waitForReadyRead(20000)) << "writer never got going";
    QThread::msleep(50 + 70 * round);
    writer.kill();
    writer.waitForFinished();

    DataDisplayCode reader;
    reader.initialize(documents.path());
    const QStringList codes = reader.load();
    ASSERT_GE(codes.size(), 20);
    EXPECT_EQ(QSet<QString>(codes.begin(), codes.end()).size(), codes.size()) << "a code appears twice";
    // Every code from C0 to the newest one written is still there: a save never drops others.
    int newest = 0;
    for (const QString& code : codes) newest = std::max(newest, code.mid(1).toInt());
    EXPECT_EQ(codes.size(), newest + 1);
  }
}

}  // namespace
}  // namespace lumora::core
