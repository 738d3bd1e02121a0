/*
 * Sorts names through the collations chinese_asc and chinese_desc on a TDataBase connection and
 * compares the order with pinyin.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "data/DataBase.h"
#include "data/sqlite/Collation.h"

namespace quorin {
namespace {

// The collation is joined into the text because SQL cannot bind its name as a parameter.
std::string Names(TDataBase& db, const char* order) {
  TSQLiteTable t = db.Query(std::string("select n from N order by n collate ") + order);
  std::string out;
  for (; !t.Eof(); t.Next()) out += t.FieldAsString(0) + " ";
  return out;
}

TEST(CollationTest, ChineseNamesSortInPinyinOrder) {
  test::TTempDir dir;
  TDataBase db(dir.File("c.db"), 0, "", "");
  db.Execute("create table N (n text)");
  for (const char* n : {"陈", "安", "北", "张三", "李四", "王五"})
    db.Execute("insert into N values (?1)", {std::string(n)});
  // An, bei, chen, li, wang, zhang. Code point order would put 北 (U+5317) before 安 (U+5B89).
  EXPECT_EQ(Names(db, "chinese_asc"), "安 北 陈 李四 王五 张三 ");
  EXPECT_EQ(Names(db, "chinese_desc"), "张三 王五 李四 陈 北 安 ");
}

}  // namespace
}  // namespace quorin
