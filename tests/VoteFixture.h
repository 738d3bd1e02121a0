// A vote database for tests in a temporary folder, with helpers that add
// polls, targets, users and votes. With QUORIN_TEST_DATABASE_URL set (a
// PostgreSQL connection URI, see scripts/pg-cluster.sh) the database is a
// fresh schema of that server instead, so the same tests check both engines.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TestSupport.h"
#include "data/DBQuorin.h"

namespace quorin::test {

// julianday('2016-09-09 08:05:03')
inline constexpr double kSep9 = 2457640.8368402778;

// The PostgreSQL server the tests run against; "" for the SQLite file.
std::string TestDatabaseUrl();
// A new, empty schema of that server, as a location for TDBQuorin.
std::string FreshTestSchema();
// Skips the running test on PostgreSQL (it checks the SQLite file itself).
#define QUORIN_SQLITE_ONLY() \
  if (!::quorin::test::TestDatabaseUrl().empty()) GTEST_SKIP() << "checks the SQLite file"

class VoteFixture : public ::testing::Test {
 protected:
  VoteFixture();

  struct TPollRow {
    int id;
    std::string title;
    int active = 1;
    int type = 0;
    int canRepost = 0;
    int allowVotes = 1;
    int canViewStats = 1;
    std::string content = "";
    std::string introImage = "";
    double created = kSep9;
    double endDate = 0;  // closing time (Julian); 0: none
  };
  void AddPoll(const TPollRow& p);
  void AddTarget(int id, const std::string& name, const std::string& photo = "");
  void Link(int poll, int target);
  // One JoinUser row.
  void Vote(int poll, int target, int user = 0, const std::string& ip = "10.0.0.1",
            double when = kSep9);
  void AddUser(int id, const std::string& userName, const std::string& name);
  int64_t Count(const std::string& sql) { return votes->QueryInt64(sql); }
  // A fault to test: every insert into `table` fails with `message` (a
  // literal without quotes), until AllowInserts.
  void RefuseInserts(const std::string& table, const std::string& message);
  void AllowInserts(const std::string& table);
  // After rows inserted with their numbers: the table's identity continues
  // past them (SQLite's AUTOINCREMENT does so by itself).
  void ContinueNumbers(const std::string& table, const std::string& column);

  TTempDir dir;
  TLogCapture log;
  std::unique_ptr<TDBQuorin> votes;
};

}  // namespace quorin::test
