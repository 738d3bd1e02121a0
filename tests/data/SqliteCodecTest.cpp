// Keyed files: new, plain-turned-keyed, wrong key, not a database.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "data/DataBase.h"

namespace quorin {
namespace {

using test::ReadFile;
using test::TTempDir;

const std::string kKey = "correct horse battery staple";

// The header is 15 characters and a zero byte. The explicit length 16 keeps that zero, which a
// string built from the bare literal would lose.
bool IsPlainFile(const std::string& file) {
  return ReadFile(file).compare(0, 16, std::string("SQLite format 3\0", 16)) == 0;
}

// Gives the exception's text, or an empty string when the file opened. The database is closed
// again before the function returns.
std::string OpenError(const std::string& file, const std::string& key) {
  try {
    TDataBase db(file, 0, "", key);
  } catch (const ESqliteException& e) {
    return e.what();
  }
  return "";
}

// The numbers 0 to 499 add up to 124750, which the keying test checks. The user_version is set
// because it lives in the file header and not in a row, so it could be lost separately.
void MakePlain(const std::string& file, bool wal) {
  TDataBase db(file, 0, "", "");
  if (wal) db.SetJournalMode(true);
  db.Execute("create table T (n integer, s text)");
  db.Execute("create table U (x)");
  for (int i = 0; i < 500; ++i)
    db.Execute("insert into T values (?1, ?2)", {int64_t{i}, std::string(100, 'a' + i % 26)});
  db.Execute("pragma user_version=7");
}

TEST(SqliteCodecTest, NewFileIsKeyedFromTheStart) {
  TTempDir dir;
  const std::string file = dir.File("new.db");
  {
    // The inner block closes the database before the file's bytes are looked at.
    TDataBase db(file, 0, "", kKey);
    db.Execute("create table T (n)");
  }
  EXPECT_FALSE(IsPlainFile(file));
  EXPECT_EQ(OpenError(file, ""), "file is encrypted or is not a database");
  EXPECT_EQ(OpenError(file, kKey), "");
}

TEST(SqliteCodecTest, PlainFileIsKeyedInPlaceKeepingEveryRow) {
  for (bool wal : {false, true}) {
    TTempDir dir;
    const std::string file = dir.File("plain.db");
    MakePlain(file, wal);
    ASSERT_TRUE(IsPlainFile(file));
    {
      // Merely opening a plain file with a key encrypts it; rows, user_version and journal mode
      // must all come through.
      TDataBase db(file, 0, "", kKey);
      EXPECT_EQ(db.QueryInt64("select count(*) from T"), 500);
      EXPECT_EQ(db.QueryInt64("select sum(n) from T"), 124750);
      EXPECT_EQ(db.QueryInt64("pragma user_version"), 7);
      EXPECT_EQ(db.JournalMode(), wal ? "wal" : "delete");
      db.Execute("insert into T values (1, 'after')");
    }
    EXPECT_FALSE(IsPlainFile(file)) << wal;
    EXPECT_EQ(OpenError(file, ""), "file is encrypted or is not a database");
    // No ".keying" file may be left beside the database once the change is done.
    EXPECT_FALSE(std::filesystem::exists(file + ".keying"));
    TDataBase again(file, 0, "", kKey);
    // The 500 original rows and the one inserted after keying.
    EXPECT_EQ(again.QueryInt64("select count(*) from T"), 501);
  }
}

TEST(SqliteCodecTest, WrongPassphraseOrNoDatabaseRaisesAndLeavesTheFileAlone) {
  TTempDir dir;
  const std::string keyed = dir.File("keyed.db");
  {
    TDataBase db(keyed, 0, "", kKey);
    db.Execute("create table T (n)");
  }
  const std::string text = dir.File("text.db");
  test::WriteFile(text, std::string(4096, 'x'));
  struct Case {
    std::string file, key;
  } cases[] = {{keyed, "other key"}, {keyed, ""}, {text, kKey}, {text, ""}};
  // A wrong key, a missing key and a file that is no database all give the same text, and the
  // bytes before and after must be equal: a failed open may not begin keying the file.
  for (const auto& c : cases) {
    const std::string before = ReadFile(c.file);
    EXPECT_EQ(OpenError(c.file, c.key), "file is encrypted or is not a database") << c.file;
    EXPECT_EQ(ReadFile(c.file), before) << c.file;
    EXPECT_FALSE(std::filesystem::exists(c.file + ".keying"));
  }
}

}  // namespace
}  // namespace quorin
