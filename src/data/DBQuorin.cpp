/*
 * Builds the vote database's tables, indexes and seed rows, and reads and writes the guest-vote
 * claims and the named keys kept beside them. CreateSchema drops and recreates the site's tables,
 * while EnsureIndexes only adds what is missing, so it can run again on a filled database; its
 * indexes name JoinUser, JoinTarget and Poll, so those tables must exist first. Both follow
 * IsPostgres: SQLite gets the statements written here, PostgreSQL the PgSchema lists through
 * RunNativeLogged. Writes go through the inherited transaction helpers and take the handle's lock;
 * plain reads do not.
 */
#include "DBQuorin.h"

#include "core/Log.h"
#include "data/postgres/PgSchema.h"

namespace quorin {

// These statements are the file format: keep them byte for byte.
const std::array<const char*, 20> TDBQuorin::SchemaStatements = {
    "drop table if exists DBVersion;",
    "CREATE TABLE [DBVersion] ([DBVersionID] INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,[Name] "
    "VARCHAR(20) NOT NULL,[MainVersion] INTEGER NOT NULL,[SubVersion] INTEGER NOT "
    "NULL,[UpdateDate] REAL NOT NULL);",
    "drop table if exists Poll;",
    "CREATE TABLE [Poll] ([PollID] INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,[KeyWord] "
    "VARCHAR(20) NULL,[PollTypeID] INTEGER NOT NULL DEFAULT 0,[Title] TEXT NOT NULL,[Content] "
    "Text NULL,[IntroImage] TEXT NULL,[CanRepost] INTEGER NOT NULL DEFAULT 0,[AllowVotes] "
    "INTEGER NOT NULL DEFAULT 1,[CanViewStats] INTEGER NOT NULL DEFAULT 1,[Active] INTEGER NOT "
    "NULL DEFAULT 0,[CreateDate] REAL NOT NULL,[EndDate] REAL NULL DEFAULT 0);",
    "drop table if exists User;",
    "CREATE TABLE [User] ([UserID] INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,[Username] "
    "NVARCHAR(20) NOT NULL,[Password] NVARCHAR(20) NOT NULL,[ID] NVARCHAR(40) NULL,[Name] "
    "NVARCHAR(20) NULL,[Sex] NVARCHAR(2) NULL,[Unit] NVARCHAR(40) NULL,[Address] NVARCHAR(40) "
    "NULL,[Phone] NVARCHAR(40) NULL,[EMail] NVARCHAR(40) NULL,[QQ] NVARCHAR(40) NULL,[Birthday] "
    "REAL NULL,[Photo] VARCHAR(40) NULL,[IP] VARCHAR(40) NULL,[Note] TEXT NULL,[CreateDate] "
    "REAL NOT NULL,[Permission] INTEGER NOT NULL DEFAULT 0);",
    "drop table if exists Target;",
    "CREATE TABLE [Target] ([TargetID] INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,[KeyWord] "
    "VARCHAR(20) NULL,[Name] TEXT NOT NULL,[Photo] TEXT NULL,[Note] TEXT NULL);",
    "drop table if exists JoinTarget;",
    "CREATE TABLE [JoinTarget] ([JoinTargetID] INTEGER PRIMARY KEY AUTOINCREMENT NOT "
    "NULL,[PollID] INTEGER NOT NULL,[TargetID] INTEGER NOT NULL);",
    "drop table if exists JoinUser;",
    "CREATE TABLE [JoinUser] ([JoinUserID] INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,[PollID] "
    "INTEGER  NOT NULL,[TargetID] INTEGER  NOT NULL,[UserID] INTEGER  NOT NULL,[IP] VARCHAR(40) "
    "NULL,[CreateDate] REAL NOT NULL);",
    "drop table if exists Attachment;",
    "CREATE TABLE [Attachment] ([AttachmentID] INTEGER  NOT NULL PRIMARY KEY "
    "AUTOINCREMENT,[HostID] INTEGER NOT NULL,[AttachmentTypeID] INTEGER NULL DEFAULT "
    "0,[FilePath] TEXT  NOT NULL,[OrignFilename] NVARCHAR(255) NULL);",
    "drop trigger if exists DeleteTarget;",
    "CREATE TRIGGER [DeleteTarget] AFTER DELETE ON [Target] FOR EACH ROW BEGIN delete from "
    "JoinTarget where TargetID=old.TargetID;delete from JoinUser where TargetID=old.TargetID;END;",
    "drop trigger if exists DeletePoll;",
    "CREATE TRIGGER [DeletePoll] AFTER DELETE ON [Poll] FOR EACH ROW BEGIN delete from "
    "JoinTarget where PollID=old.PollID;delete from JoinUser where PollID=old.PollID;END;",
    "drop trigger if exists DeleteUser;",
    "CREATE TRIGGER [DeleteUser] AFTER DELETE ON [User] FOR EACH ROW BEGIN delete from JoinUser "
    "where UserID=old.UserID;END;",
};

// The time is local, cut to whole seconds by datetime() and stored as a Julian day number.
// DBVersionID is left to the autoincrement, so the newest version row is the one with the highest
// ID.
const char* const TDBQuorin::VersionSeed =
    "Insert Into [DBVersion]([Name],[MainVersion],[SubVersion],[UpdateDate]) "
    "values(\"Quorin\",1,0,julianday(datetime(\"now\",\"localtime\")));";

// UserID is given as 0 explicitly, because the autoincrement starts at 1 and would never hand it
// out; votes without a user carry the same 0. Permission is not listed and takes its column
// default, 0.
const char* const TDBQuorin::GuestSeed =
    "Insert Into [User]([UserID],[Username],[Password],[Name],[Birthday],[CreateDate]) "
    "values(0,\"Guest\",\"\",\"访客\",julianday(datetime(\"now\",\"localtime\")),julianday("
    "datetime(\"now\",\"localtime\")));";

// On SQLite the whole list is one transaction: if a statement fails, none of them takes effect, so
// the older index goes only together with the arrival of the one that replaces it. On PostgreSQL
// each list is a transaction of its own, and the second is tried even when the first failed.
void TDBQuorin::EnsureIndexes() noexcept {
  if (IsPostgres()) {
    RunNativeLogged(PgFunctionStatements());
    RunNativeLogged(PgSupportStatements());
    return;
  }
  // Votes by poll, target and date: counts per target, and a target's newest
  // voters without sorting all of them. It replaces the older index on
  // (PollID, TargetID) alone, so a vote still writes one index entry.
  ExecSQLList(
      {"CREATE INDEX IF NOT EXISTS [QuorinJoinUserPollTargetDate] ON "
       "[JoinUser]([PollID],[TargetID],[CreateDate]);",
       "DROP INDEX IF EXISTS [QuorinJoinUserPollTarget];",
       "CREATE INDEX IF NOT EXISTS [QuorinJoinTargetPoll] ON [JoinTarget]([PollID]);",
       "CREATE INDEX IF NOT EXISTS [QuorinPollActive] ON [Poll]([Active],[CreateDate]);",
       // The guest-vote guard: an address's last anonymous ballot per poll
       // (see GuestVoteGuard.h), and the key of its browsers' claims.
       "CREATE TABLE IF NOT EXISTS [QuorinGuestVote] ([PollID] INTEGER NOT NULL,[VoterKey] "
       "TEXT NOT NULL,[CreateDate] REAL NOT NULL,PRIMARY KEY([PollID],[VoterKey])) WITHOUT "
       "ROWID;",
       "CREATE TABLE IF NOT EXISTS [QuorinKey] ([Name] TEXT PRIMARY KEY,[Value] TEXT NOT NULL);",
       // Work challenges that paid for a ballot, until they expire.
       "CREATE TABLE IF NOT EXISTS [QuorinSpentWork] ([Salt] TEXT PRIMARY KEY,[Expires] "
       "INTEGER NOT NULL) WITHOUT ROWID;",
       // Voided votes on the record (VoidedVotes.h).
       "CREATE TABLE IF NOT EXISTS [QuorinVoid] ([VoidID] INTEGER PRIMARY KEY AUTOINCREMENT,"
       "[PollID] INTEGER NOT NULL,[CreateDate] REAL NOT NULL,[AdminName] TEXT NOT NULL,"
       "[Restore] INTEGER NOT NULL,[Rule] TEXT NOT NULL,[Reason] TEXT NOT NULL,[Count] INTEGER "
       "NOT NULL);",
       "CREATE TABLE IF NOT EXISTS [QuorinVoidedVote] ([JoinUserID] INTEGER PRIMARY KEY,"
       "[PollID] INTEGER NOT NULL,[TargetID] INTEGER NOT NULL,[UserID] INTEGER NOT NULL,[IP] "
       "TEXT NULL,[CreateDate] REAL NOT NULL,[VoidID] INTEGER NOT NULL);",
       "CREATE INDEX IF NOT EXISTS [QuorinVoidedVotePoll] ON [QuorinVoidedVote]([PollID]);",
       // What a vote row's ballot showed of its sender (TBallotWrite::Agent,
       // Shown): kept beside the row, which stays as it always was.
       "CREATE TABLE IF NOT EXISTS [QuorinBallotSign] ([JoinUserID] INTEGER PRIMARY KEY,[Agent] "
       "INTEGER NOT NULL,[Shown] INTEGER NULL);",
       // The ballot log (BallotLog.h): entries, the entry of each vote row,
       // and the signed heads.
       "CREATE TABLE IF NOT EXISTS [QuorinLog] ([LogID] INTEGER PRIMARY KEY,"
       "[PollID] INTEGER NOT NULL,[Seq] INTEGER NOT NULL,[Entry] TEXT NOT NULL);",
       "CREATE UNIQUE INDEX IF NOT EXISTS [QuorinLogPollSeq] ON [QuorinLog]([PollID],[Seq]);",
       "CREATE TABLE IF NOT EXISTS [QuorinLogVote] ([JoinUserID] INTEGER PRIMARY KEY,[PollID] "
       "INTEGER NOT NULL,[Seq] INTEGER NOT NULL);",
       "CREATE TABLE IF NOT EXISTS [QuorinLogHead] ([HeadID] INTEGER PRIMARY KEY AUTOINCREMENT,"
       "[PollID] INTEGER NOT NULL,[Size] INTEGER NOT NULL,[Root] TEXT NOT NULL,[Time] TEXT NOT "
       "NULL,[Ballots] INTEGER NOT NULL,[Voided] INTEGER NOT NULL,[Signature] TEXT NOT NULL,"
       "[Counts] TEXT NOT NULL);",
       "CREATE INDEX IF NOT EXISTS [QuorinLogHeadPoll] ON [QuorinLogHead]([PollID],[HeadID]);"});
}

// The comparison is strict, so a row dated exactly sinceJulian is left out.
std::vector<TGuestVoteRow> TDBQuorin::ReadGuestVotes(double sinceJulian) noexcept {
  std::vector<TGuestVoteRow> rows;
  auto table = GetTable(
      "select PollID,VoterKey,CreateDate from QuorinGuestVote where CreateDate>?1 order by "
      "CreateDate",
      {sinceJulian});
  // Null means the query failed, which GetTable has already logged; a query without rows gives a
  // table that is at its end at once.
  if (!table) return rows;
  try {
    for (; !table->Eof(); table->Next())
      rows.push_back({table->FieldAsInteger(0), table->FieldAsString(1), table->FieldAsDouble(2)});
  } catch (const std::exception& e) {
    Log(e.what());
    // Reading a field can raise halfway through, so the rows gathered so far are dropped: the
    // caller gets the full list or nothing.
    rows.clear();
  }
  return rows;
}

// Both forms bind the same three values and leave one row per (PollID, VoterKey), the table's
// primary key. Two claims of one key on poll 7, dated 2460000.25 and 2460000.5, end as one row
// dated 2460000.5.
const char* TDBQuorin::GuestVoteStatement() const {
  return IsPostgres() ? "insert into QuorinGuestVote (PollID,VoterKey,CreateDate) values "
                        "(?1,?2,?3) on conflict (PollID,VoterKey) do update set "
                        "CreateDate=excluded.CreateDate"
                      : "insert or replace into QuorinGuestVote (PollID,VoterKey,CreateDate) "
                        "values (?1,?2,?3)";
}

// A row dated exactly `before` stays: with 2460000.5, one of 2460000.25 is deleted and one of
// 2460000.5 is kept.
bool TDBQuorin::ForgetGuestVotes(double before) noexcept {
  return RunTransaction(
      [&] { Execute("delete from QuorinGuestVote where CreateDate<?1", {before}); });
}

// Name is the table's primary key, so the insert does nothing once a value is stored, and the
// value read back is the one in force. With K1 stored and K2 passed as fresh, the result is K1.
// Callers must therefore use the returned value, not their own fresh one, or servers sharing the
// database would work with different keys.
std::string TDBQuorin::SharedKey(const std::string& name, const std::string& fresh) noexcept {
  // An empty fresh skips the insert, so a missing key reads as "" and no blank value is stored
  // that later calls would then keep.
  if (!fresh.empty() &&
      !ExecSQL("insert or ignore into QuorinKey (Name,Value) values (?1,?2)", {name, fresh}))
    return {};
  return GetString("select Value from QuorinKey where Name=?1", {name});
}

// The name is the row's key in QuorinKey: with a changed name the stored value would no longer be
// found, and a new one would take its place.
std::string TDBQuorin::GuestVoteKey(const std::string& fresh) noexcept {
  return SharedKey("GuestVote", fresh);
}

std::string TDBQuorin::BallotWorkKey(const std::string& fresh) noexcept {
  return SharedKey("BallotWork", fresh);
}

std::string TDBQuorin::BallotLogKey(const std::string& fresh) noexcept {
  return SharedKey("BallotLog", fresh);
}

std::string TDBQuorin::BallotLogPublicKey(const std::string& fresh) noexcept {
  return SharedKey("BallotLogPublic", fresh);
}

// Asks the catalog instead of reading Poll, so a missing table counts as 0 and an exception is
// left to mean that the query failed. PostgreSQL folds unquoted names to lower case, hence 'poll'
// there and 'Poll' in SQLite, where this comparison heeds case.
bool TDBQuorin::HasSchema() {
  return QueryInt64(IsPostgres() ? "select count(*) from information_schema.tables where "
                                   "table_schema=current_schema() and table_name='poll'"
                                 : "select count(*) from sqlite_master where type='table' and "
                                   "name='Poll'") > 0;
}

// Its callers are noexcept, so an exception that got past here would end the program.
bool TDBQuorin::RunNativeLogged(const std::vector<std::string>& statements) noexcept {
  try {
    ExecuteNative(statements);
    return true;
  } catch (const std::exception& e) {
    Log(e.what());
    return false;
  }
}

void TDBQuorin::CreateSchema() noexcept {
  if (IsPostgres()) {
    // The second list runs only if the first succeeded, and a failure of either returns before the
    // seed rows, which need the tables.
    if (!RunNativeLogged(PgFunctionStatements()) || !RunNativeLogged(PgSchemaStatements())) return;
  } else {
    // Each drop stands just before its create, and the list is one transaction, so a failure
    // brings back the tables that were there before.
    ExecSQLList(std::vector<std::string>(SchemaStatements.begin(), SchemaStatements.end()));
  }
  ExecSQL(VersionSeed);
  ExecSQL(GuestSeed);
}

// Null is a normal answer, which the caller must check for, and not an error. The new handle is
// connected by its constructor and has vote counts of its own.
std::unique_ptr<TDBQuorin> TDBQuorin::OpenReader() const {
  std::unique_ptr<TDataEngine> engine = AnotherEngine();
  if (!engine) return nullptr;
  // The constructor that takes an engine is protected, so std::make_unique could not call it.
  return std::unique_ptr<TDBQuorin>(new TDBQuorin(FileName(), std::move(engine)));
}

}  // namespace quorin
