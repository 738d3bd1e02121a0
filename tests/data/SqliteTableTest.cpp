/*
 * Checks how TSQLiteTable, the result of Query, classifies its columns and hands out values as
 * text, integer or double. A column gets one storage class for the whole table, from its declared
 * type or else from the first row's value, and reads follow that class even where a later row
 * holds something different. The fixture's two rows, one filled and one almost all null, bring
 * this out.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "data/DataBase.h"
#include "data/SqliteTable.h"

namespace quorin {
namespace {

using S = TSQLiteTable::TStorage;

class SqliteTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TDataBase>(dir_.File("t.db"), 1000, "", "");
    db_->Execute(
        "create table T (a INTEGER, b boolean, c NUMERIC, d FLOAT, e DOUBLE, f REAL, g BLOB, "
        "h TEXT, i VARCHAR(20), j NVARCHAR(40), k)");
    db_->Execute(
        "insert into T values (7, 1, 2457641.5, 0.1, 1e20, 3, x'4142', '投票', 'v', 'n', 5)");
    db_->Execute(
        "insert into T values (null, null, null, null, null, null, null, null, null, "
        "null, 'text')");
  }
  test::TTempDir dir_;
  std::unique_ptr<TDataBase> db_;
};

TEST_F(SqliteTableTest, StorageClassComesFromTheDeclaredTypeOrTheFirstValue) {
  TSQLiteTable t =
      db_->Query("select a,b,c,d,e,f,g,h,i,j,k,a*1.5,'x'||a,x'00' from T order by rowid");
  // The declared type decides up to j. Column k has none and takes Integer from the 5 in the first
  // row; the expressions follow their first values too, such as 7 * 1.5 = 10.5 for Float.
  const S expected[] = {S::Integer, S::Integer, S::Float, S::Float,   S::Float, S::Float, S::Bytes,
                        S::Text,    S::Text,    S::Text,  S::Integer, S::Float, S::Text,  S::Bytes};
  for (int i = 0; i < 14; ++i) EXPECT_EQ(t.Storage(i), expected[i]) << i;
  EXPECT_EQ(db_->Query("select count(*) from T").Storage(0), S::Integer);
}

TEST_F(SqliteTableTest, ValuesReadAsTextAndInteger) {
  TSQLiteTable t = db_->Query("select a,b,c,d,e,f,g,h,i,j,k from T order by rowid");
  ASSERT_EQ(t.RowCount(), 2);
  EXPECT_EQ(t.FieldAsString(0), "7");
  EXPECT_EQ(t.FieldAsString(2), "2457641.5");
  EXPECT_EQ(t.FieldAsString(3), "0.1");
  EXPECT_EQ(t.FieldAsString(4), "1e+20");
  EXPECT_EQ(t.FieldAsString(5), "3");
  EXPECT_EQ(t.FieldAsString(6), "AB");
  // The column is named h, so names are matched without regard to case.
  EXPECT_EQ(t.FieldAsString("H"), "投票");
  EXPECT_EQ(t.FieldAsInteger("a"), 7);
  // The fraction is cut off: rounding would give 2457642.
  EXPECT_EQ(t.FieldAsInteger(2), 2457641);
  EXPECT_EQ(t.FieldAsDouble(2), 2457641.5);
  t.Next();
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(t.FieldAsString(i), "") << i;
    EXPECT_TRUE(t.FieldIsNull(i)) << i;
  }
  EXPECT_EQ(t.FieldAsInteger(0), 0);
  // A null in a text column reads as 0, whereas a text that is present raises an error, as
  // ErrorTexts shows.
  EXPECT_EQ(t.FieldAsInteger(7), 0);  // absent value of a text column
  // The expression column took its class from the first row (integer).
  EXPECT_EQ(t.FieldAsInteger(10), 0);
}

TEST_F(SqliteTableTest, ErrorTexts) {
  struct Case {
    std::function<void()> read;
    const char* message;
  };
  TSQLiteTable t = db_->Query("select h, a from T order by rowid");
  // "where 0" matches no row, so the result is empty although the column h exists; that is why
  // FieldIndex("h") fails on it.
  TSQLiteTable empty = db_->Query("select h from T where 0");
  const Case cases[] = {
      {[&] { t.FieldIndex("nope"); }, "Field not found in dataset: nope"},
      {[&] { empty.FieldIndex("h"); }, "Field h Not found. Empty dataset"},
      {[&] { t.FieldAsInteger(0); }, "Not an integer or numeric field"},
      {[&] { empty.FieldAsString(0); }, "Table is at End of File"},
  };
  for (const auto& c : cases) {
    try {
      c.read();
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const ESqliteException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_TRUE(empty.Eof());
  EXPECT_EQ(empty.RowCount(), 0);
  // Two rows, so the second Next moves past the end; MoveFirst then makes the first row readable
  // again without a new query.
  t.Next();
  t.Next();
  EXPECT_TRUE(t.Eof());
  t.MoveFirst();
  EXPECT_EQ(t.FieldAsString(0), "投票");
}

}  // namespace
}  // namespace quorin
