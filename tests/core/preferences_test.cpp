/*
 * Checks the preferences store together with the instance identifier kept in it. Each simulated
 * run opens the file at the fixture's path, lets ensureInitialized() read or create the
 * identifier, and may flush; opening the same path again plays the next start. Damaged files must
 * still give a working store whose new identifier lasts.
 */
#include "core/preferences.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "core/app_instance.h"

namespace lumora::core {
namespace {

// The fixed 4 and the digit from 8 to b mark a random UUID. Braces and capital letters do not
// match.
const QRegularExpression kUuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

class PreferencesTest : public ::testing::Test {
 protected:
  QString path() const { return dir.filePath("prefs.conf"); }
  void writeFile(const QByteArray& bytes) {
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  QTemporaryDir dir;
};

TEST_F(PreferencesTest, FirstRunCreatesAnIdentifierAndLaterRunsKeepIt) {
  AppInstanceCreate first;
  {
    auto prefs = Preferences::openFile(path());
    first.ensureInitialized(*prefs);
    EXPECT_TRUE(kUuidV4.match(first.instanceId()).hasMatch()) << first.instanceId().toStdString();
    ASSERT_TRUE(prefs->flush());
  }
  // Taken after the first store is closed, so it is the time of that run's last write.
  const QDateTime written = QFileInfo(path()).lastModified();
  {
    auto prefs = Preferences::openFile(path());
    AppInstanceCreate second;
    second.ensureInitialized(*prefs);
    EXPECT_EQ(second.instanceId(), first.instanceId());
    // Flushing without a change gives the store its chance to write, which the time check below
    // would reveal.
    prefs->flush();
  }
  EXPECT_EQ(QFileInfo(path()).lastModified(), written) << "reading the identifier must not rewrite the store";
}

TEST_F(PreferencesTest, EmptyStoredIdentifierIsReplaced) {
  {
    auto prefs = Preferences::openFile(path());
    prefs->setString("app_instanceId", "");
    prefs->flush();
  }
  auto prefs = Preferences::openFile(path());
  AppInstanceCreate instance;
  instance.ensureInitialized(*prefs);
  EXPECT_TRUE(kUuidV4.match(instance.instanceId()).hasMatch());
  EXPECT_EQ(prefs->string("app_instanceId"), instance.instanceId());
}

TEST_F(PreferencesTest, BinaryGarbageIsMovedAsideAndFreshPreferencesStart) {
  QByteArray garbage;
  // The multiplier is odd, so each run of 256 steps yields every byte value once, zeros and
  // control characters included.
  for (int i = 0; i < 4096; ++i) garbage.append(static_cast<char>((i * 7919) & 0xFF));
  writeFile(garbage);

  auto prefs = Preferences::openFile(path());
  AppInstanceCreate instance;
  instance.ensureInitialized(*prefs);
  EXPECT_TRUE(kUuidV4.match(instance.instanceId()).hasMatch());
  EXPECT_EQ(prefs->string("app_language"), "");
  ASSERT_TRUE(prefs->flush());

  const QStringList aside = QDir(dir.path()).entryList({"prefs.conf.corrupt-*"}, QDir::Files);
  ASSERT_EQ(aside.size(), 1);
  QFile kept(dir.filePath(aside.first()));
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  // The damaged file must be kept byte for byte, not merely replaced.
  EXPECT_EQ(kept.readAll(), garbage);
  EXPECT_EQ(Preferences::openFile(path())->string("app_instanceId"), instance.instanceId());
}

TEST_F(PreferencesTest, TextGarbageYieldsNoValuesButKeepsWorking) {
  writeFile("[General\napp_language=@Variant(\\0\\0\\0\\x7f\\0garbage)\n=====\napp_instanceId=@ByteArray(\\xff)\n");
  auto prefs = Preferences::openFile(path());
  EXPECT_EQ(prefs->string("app_language"), "");  // not text: treated as missing
  AppInstanceCreate instance;
  instance.ensureInitialized(*prefs);
  EXPECT_TRUE(kUuidV4.match(instance.instanceId()).hasMatch());
  EXPECT_TRUE(prefs->flush());
  // Reopening proves that the identifier reached the disk and can be read back despite the damaged
  // text.
  EXPECT_EQ(Preferences::openFile(path())->string("app_instanceId"), instance.instanceId());
}

}  // namespace
}  // namespace lumora::core
