/*
 * Runs the two ballot log commands, verifying a poll's log and exporting it, each against a vote
 * database it opens for itself. Both get the database from OpenVotes and the public key from
 * LogPublicKey, then leave the real work to AuditStoredLog or ExportStoredLog. Failures travel as
 * exceptions to the command's own catch, which prints the reason to `err` and returns 1. What an
 * audit finds is a result, not a failure, and goes to `out`.
 */
#include "LogCommands.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "core/Passphrase.h"
#include "data/DBQuorin.h"
#include "ledger/LogSigner.h"
#include "ledger/LogWitness.h"
#include "ledger/StoredLog.h"
#include "program/Program.h"
#include "program/VoteLocation.h"

namespace quorin {

namespace {

namespace fs = std::filesystem;

std::unique_ptr<TDBQuorin> OpenVotes(const fs::path& home,
                                     const std::optional<fs::path>& passphraseFile) {
  // The location is a database URL or a file path. Only a path can be looked up on disk, so a
  // missing file is named here before the pass phrase is even read.
  const std::string database = VoteDatabaseLocation(home);
  if (!IsDatabaseUrl(database) && !fs::is_regular_file(database))
    throw std::runtime_error("no vote database: " + database);
  std::string passphrase = LoadPassphrase(passphraseFile);
  auto db = std::make_unique<TDBQuorin>(database, 1000, "", passphrase);
  WipeSecret(passphrase);
  return db;
}

// The key the heads are signed with: the database's; else this folder's key
// file's (a log whose first head was never stored).
std::string LogPublicKey(TDBQuorin& db, const fs::path& home) {
  // The key file is consulted only when the database has no key, and only if it exists. Empty when
  // neither has one.
  std::string key = db.BallotLogPublicKey("");
  if (key.empty() && fs::is_regular_file(TProgram::LogKeyFile(home)))
    key = TLogSigner(TProgram::LogKeyFile(home)).PublicKey();
  return key;
}

}  // namespace

int VerifyBallotLog(const fs::path& home, const std::optional<fs::path>& passphraseFile,
                    int32_t pollId, std::ostream& out, std::ostream& err) {
  try {
    const auto db = OpenVotes(home, passphraseFile);
    const std::string key = LogPublicKey(*db, home);
    if (key.empty()) throw std::runtime_error("the ballot log has no public key yet");
    const auto kept = TLogWitness::Read(TProgram::LogWitnessFile(home), pollId);
    std::string error;
    const auto audit = AuditStoredLog(*db, pollId, key, kept, error);
    if (!audit) throw std::runtime_error(error);
    for (const std::string& finding : audit->Findings()) out << finding << "\n";
    const std::string summary = "poll " + std::to_string(pollId) + ": " +
                                std::to_string(audit->EntryCount()) + " entries, " +
                                std::to_string(audit->Counted()) + " votes counted, " +
                                std::to_string(audit->Voided()) + " voided";
    // Findings are already printed by now, so a poll without entries still shows them. It returns
    // 1: nothing was verified.
    if (audit->EntryCount() == 0) {
      out << "poll " << pollId << " has no ballot log" << std::endl;
      return 1;
    }
    if (!audit->Findings().empty()) {
      // A count that has reached MaxFindings is shown with "or more", as it may not be the full
      // number.
      out << summary << ": " << audit->Findings().size()
          << (audit->Findings().size() >= TLogAudit::MaxFindings ? " or more" : "")
          << " findings; the log does not check" << std::endl;
      return 1;
    }
    out << summary << "; every head and vote row checks under the key " << key << std::endl;
    return 0;
  } catch (const std::exception& e) {
    err << e.what() << "\n";
    return 1;
  }
}

int ExportBallotLog(const fs::path& home, const std::optional<fs::path>& passphraseFile,
                    int32_t pollId, const fs::path& file, std::ostream& err) {
  try {
    const auto db = OpenVotes(home, passphraseFile);
    const std::string key = LogPublicKey(*db, home);
    // Checked before the file is opened, so asking for a poll without a log doesn't empty an
    // existing file.
    if (LogSize(*db, pollId) <= 0)
      throw std::runtime_error("poll " + std::to_string(pollId) + " has no ballot log");
    // Creates the file with mode 0600 first, because std::ofstream has no way to set a mode; the
    // stream then opens the file that is there.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot write " + file.string());
    ::close(fd);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::string error;
    if (!ExportStoredLog(*db, pollId, key, out, error)) throw std::runtime_error(error);
    // Closing flushes what is still buffered, so a full disk may show only now; the stream is
    // tested after it for that reason.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file.string());
    return 0;
  } catch (const std::exception& e) {
    err << e.what() << "\n";
    return 1;
  }
}

}  // namespace quorin
