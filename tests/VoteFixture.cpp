/*
 * Gives each test a database of its own, a SQLite file in the fixture's folder or a fresh
 * PostgreSQL schema, and fills it with plain inserts that pass by the program's voting rules. The
 * constructor picks the location once; after that the helpers ask the open database which engine
 * it is where the SQL has to differ.
 */
#include "VoteFixture.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>

#include "core/Text.h"

namespace quorin::test {

std::string TestDatabaseUrl() {
  const char* url = std::getenv("QUORIN_TEST_DATABASE_URL");
  return url ? url : "";
}

std::string FreshTestSchema() {
  // Process ids come round again, and a server kept between runs keeps
  // its schemas: a random part keeps the name new.
  static std::atomic<int> serial{0};
  // A letter comes first so that the name needs no quotes in SQL, for example t4711_0_83125.
  const std::string name = "t" + std::to_string(getpid()) + "_" +
                           std::to_string(serial.fetch_add(1)) + "_" +
                           std::to_string(std::random_device{}() % 1000000);
  const std::string url = TestDatabaseUrl();
  TDBQuorin(url, 1000, "", "").ExecuteNative({"create schema " + name});
  // The search path travels in the location, so connections opened with it work in the new schema.
  // %3D is an encoded "=", and "&" joins it when the address already has a query.
  return url + (url.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + name;
}

VoteFixture::VoteFixture() {
  const std::string location =
      TestDatabaseUrl().empty() ? dir.File("Quorin.db") : FreshTestSchema();
  votes = std::make_unique<TDBQuorin>(location, 1000, TDBQuorin::LockName, "k");
  votes->CreateSchema();
  votes->EnsureIndexes();  // the program's own tables, as at start-up
}

// PostgreSQL triggers can only call a function, so that has to exist first; SQLite takes the
// statement inside the trigger.
void VoteFixture::RefuseInserts(const std::string& table, const std::string& message) {
  const std::string t = AsciiLower(table);
  if (votes->IsPostgres()) {
    votes->ExecuteNative({"create function refuse_" + t +
                              "() returns trigger language plpgsql as $$ begin raise exception '" +
                              message + "'; end $$",
                          "create trigger refuse_" + t + " before insert on " + t +
                              " for each row execute function refuse_" + t + "()"});
  } else {
    ASSERT_TRUE(votes->ExecSQL("create trigger Refuse" + table + " before insert on " + table +
                               " begin select raise(abort,'" + message + "'); end"));
  }
}

void VoteFixture::AllowInserts(const std::string& table) {
  if (votes->IsPostgres())
    votes->ExecuteNative({"drop trigger refuse_" + AsciiLower(table) + " on " + AsciiLower(table)});
  else
    ASSERT_TRUE(votes->ExecSQL("drop trigger Refuse" + table));
}

void VoteFixture::ContinueNumbers(const std::string& table, const std::string& column) {
  if (!votes->IsPostgres()) return;
  // User is a reserved word in PostgreSQL and needs quotes there.
  const std::string t = table == "User" ? "\"user\"" : AsciiLower(table);
  // setval makes the next number one past its value: rows 3 and 7 lead to 8. On an empty table max
  // is null, which greatest passes over, leaving 1, the lowest value the sequence takes.
  votes->ExecuteNative({"select setval(pg_get_serial_sequence('" + t + "','" + AsciiLower(column) +
                        "'), greatest((select max(" + AsciiLower(column) + ") from " + t +
                        "),1))"});
}
void VoteFixture::AddPoll(const TPollRow& p) {
  ASSERT_TRUE(votes->ExecSQL(
      "insert into Poll (PollID,Title,Active,PollTypeID,CanRepost,AllowVotes,CanViewStats,"
      "Content,IntroImage,CreateDate,EndDate) values (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)",
      {int64_t{p.id}, p.title, int64_t{p.active}, int64_t{p.type}, int64_t{p.canRepost},
       int64_t{p.allowVotes}, int64_t{p.canViewStats}, p.content, p.introImage, p.created,
       p.endDate}));
  ContinueNumbers("Poll", "PollID");
}

void VoteFixture::AddTarget(int id, const std::string& name, const std::string& photo) {
  ASSERT_TRUE(votes->ExecSQL("insert into Target (TargetID,Name,Photo) values (?1,?2,?3)",
                             {int64_t{id}, name, photo}));
  ContinueNumbers("Target", "TargetID");
}

void VoteFixture::Link(int poll, int target) {
  ASSERT_TRUE(votes->ExecSQL("insert into JoinTarget (PollID,TargetID) values (?1,?2)",
                             {int64_t{poll}, int64_t{target}}));
}

void VoteFixture::Vote(int poll, int target, int user, const std::string& ip, double when) {
  ASSERT_TRUE(votes->ExecSQL(
      "insert into JoinUser (PollID,TargetID,UserID,IP,CreateDate) values (?1,?2,?3,?4,?5)",
      {int64_t{poll}, int64_t{target}, int64_t{user}, ip, when}));
}

void VoteFixture::AddUser(int id, const std::string& userName, const std::string& name) {
  // The password is stored empty, so the row serves as a voter's identity rather than for logging
  // in.
  ASSERT_TRUE(votes->ExecSQL(
      "insert into User (UserID,Username,Password,Name,CreateDate) values (?1,?2,'',?3,0)",
      {int64_t{id}, userName, name}));
  ContinueNumbers("User", "UserID");
}

}  // namespace quorin::test
