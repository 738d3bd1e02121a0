// The PostgreSQL side's text handling without a server: the statements
// turned into PostgreSQL's dialect, which locations name a server, and how
// a location is shown (never with a password).
#include <gtest/gtest.h>

#include "data/DataBase.h"
#include "data/postgres/PgDialect.h"

namespace quorin {
namespace {

TEST(PgDialectTest, ParametersAreNumberedOneWayOnly) {
  const struct {
    const char* sqlite;
    const char* postgres;  // null: refused
  } cases[] = {
      {"select ?1, ?2, ?1", "select $1, $2, $1"},
      {"select ?, ?", "select $1, $2"},
      {"select 'a?1', ?", "select 'a?1', $1"},  // inside a literal: text
      // SQLite numbers the bare ? after the highest so far (4 here); such a
      // statement would bind another value on each engine.
      {"select ?3, ?", nullptr},
      {"select ?, ?1", nullptr},
  };
  for (const auto& c : cases) {
    if (c.postgres) {
      EXPECT_EQ(ToPostgresSql(c.sqlite), c.postgres) << c.sqlite;
    } else {
      EXPECT_THROW(ToPostgresSql(c.sqlite), ESqliteException) << c.sqlite;
    }
  }
  // The escape clause reaches PostgreSQL as SQLite reads it: one backslash.
  EXPECT_EQ(ToPostgresSql("select 1 where Title like ?1 escape '\\'"),
            "select 1 where title ilike $1 escape '\\'");
}

TEST(PgDialectTest, ServerLocationsAndHowTheyAreShown) {
  const struct {
    const char* location;
    bool server;
    const char* shown;
  } cases[] = {
      {"/var/lib/quorin/Database/Quorin.db", false, "/var/lib/quorin/Database/Quorin.db"},
      {"Quorin.db", false, "Quorin.db"},
      {"/srv/a=b/Quorin.db", false, "/srv/a=b/Quorin.db"},  // '=' but no libpq keyword
      {"dbname=quorin bogus=1", false, "dbname=quorin bogus=1"},
      {"postgresql://quorin@db/quorin", true, "postgresql://quorin@db/quorin"},
      {"postgres://quorin:pw@db:5433/quorin", true, "postgres://quorin:***@db:5433/quorin"},
      {"postgresql://db/quorin?user=q&password=pw&sslmode=require", true,
       "postgresql://db/quorin?user=q&password=***&sslmode=require"},
      {"postgresql://db/quorin?sslpassword=k&password=pw", true,
       "postgresql://db/quorin?sslpassword=***&password=***"},
      {"dbname=quorin user=quorin password=s3cret", true, "dbname=quorin user=quorin password=***"},
      {"host=db password = 'two words' dbname=q", true, "host=db password = *** dbname=q"},
      {"password='it\\'s' sslpassword=k host=db", true, "password=*** sslpassword=*** host=db"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsDatabaseUrl(c.location), c.server) << c.location;
    EXPECT_EQ(ShownLocation(c.location), c.shown) << c.location;
    EXPECT_EQ(DatabaseUrlProblem(c.location).empty(), c.server) << c.location;
    EXPECT_EQ(DatabaseUrlProblem(c.location).find("s3cret"), std::string::npos);
  }
}

}  // namespace
}  // namespace quorin
