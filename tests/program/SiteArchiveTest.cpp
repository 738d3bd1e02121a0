// Whole-site archives: written beside a running site and restored over a
// changed one, the site comes back file for file with the replaced content
// kept aside; a damaged or hostile archive is refused with the site left
// exactly as it was; a restore waits for the folder to be free.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

#include "QuietUi.h"
#include "TestSupport.h"
#include "core/Sha256.h"
#include "core/Tar.h"
#include "data/DBMisc.h"
#include "data/DBQuorin.h"
#include "data/DataBase.h"
#include "program/Program.h"
#include "program/backup/SiteArchive.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
// The pass phrase serves twice: SetUp hands it to the program through the environment, and the
// helpers open the database files directly with it.
constexpr const char* kKey = "site archive key";
// 149 characters in all, and the last part alone is 134. A plain tar header holds 100 bytes of
// name and can split a longer one only at a slash, so this path needs a long-name extension in the
// archive.
const std::string kLongName = "Web/Attachment/" + std::string(130, 'n') + ".png";

// Config.ini and everything under Web/: name -> bytes ("<folder>" for one).
std::map<std::string, std::string> SiteFiles(const fs::path& home) {
  // A sorted map makes two listings comparable whatever order the directory iterator returns.
  std::map<std::string, std::string> files;
  if (fs::exists(home / "Config.ini")) files["Config.ini"] = test::ReadFile(home / "Config.ini");
  if (!fs::exists(home / "Web")) return files;
  // Keys are relative to the folder passed in, so the live site, the folder kept aside and a tar
  // extraction can be compared with one another. Folders get entries too, so an empty folder that
  // is lost shows up as a difference.
  for (const auto& e : fs::recursive_directory_iterator(home / "Web"))
    files[e.path().lexically_relative(home).generic_string()] =
        e.is_directory() ? "<folder>" : test::ReadFile(e.path());
  return files;
}

// Every file of the folder, databases included, for "nothing changed".
std::map<std::string, std::string> AllFiles(const fs::path& home) {
  std::map<std::string, std::string> files;
  // The lock file is left out because it belongs to whoever holds the folder, not to the site's
  // content.
  for (const auto& e : fs::recursive_directory_iterator(home))
    if (e.is_regular_file() && e.path().filename() != ".quorin.lock")
      files[e.path().lexically_relative(home).generic_string()] = test::ReadFile(e.path());
  return files;
}

// The polls' titles and the number of ballots in a vote database.
std::string VoteContent(const fs::path& file) {
  TDBQuorin db(file.string(), 1000, "", kKey);
  std::string content;
  // The fixed order makes the text comparable between two copies. Titles A and B with three
  // ballots give "A\nB\n3".
  for (auto t = db.Query("select Title from Poll order by PollID"); !t.Eof(); t.Next())
    content += t.FieldAsString(0) + "\n";
  return content + std::to_string(db.QueryInt64("select count(*) from JoinUser"));
}

// Starts a real program on a temporary home and fills Web/ with awkward cases: binary data, a long
// name, a non-ASCII name and an empty folder. The tests archive through the running program, then
// shut it down before they change or restore the folder.
class SiteArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QUORIN_DB_PASSPHRASE", kKey, 1);
    options.Home = home.Path();
    options.MaintenanceOnly = false;
    // A failed assertion here makes googletest skip the test body, though TearDown still runs.
    ASSERT_TRUE(program.StartUp(options, ui)) << (ui.errors.empty() ? "" : ui.errors[0]);
    // Gives the vote database titles, without which comparing or renaming polls would prove
    // nothing.
    program.AddDemoPollsWhenEmpty();
    const fs::path web = home.Path() / "Web";
    fs::create_directories(web / "Attachment" / "Poll" / "1");
    // No file path leads here, so only a folder entry of its own can bring this one back.
    fs::create_directories(web / "Attachment" / "Empty");
    // The length is given because the data contains NUL bytes: 8 of signature, 2 NULs and 6
    // letters make 16. Without it the string would end at the first NUL.
    test::WriteFile(web / "Attachment" / "Poll" / "1" / "1.png",
                    std::string("\x89PNG\r\n\x1a\n\0\0binary", 16));
    // 5000 bytes fill nine 512-byte tar blocks and 392 bytes of a tenth, so the entry also
    // exercises padding.
    test::WriteFile(home.Path() / kLongName, std::string(5000, '\x7f'));
    test::WriteFile(web / "Attachment" / "照片.jpg", "\xff\xd8\xff a photo");
    std::ofstream(home.Path() / "Config.ini", std::ios::app) << "LogKeepDays=30\r\n";
    // Kept outside the home folder, so the archive never appears in the listings of the site.
    archive = archiveDir.Path() / "site.tar";
  }
  // The tests shut the program down themselves once they need the folder; this call covers a test
  // that an assertion ends earlier.
  void TearDown() override { program.ShutDown(false); }

  // Works on the stores of the running program, so call it before ShutDown.
  bool Write(std::string& error) {
    return WriteSiteArchive(*program.Votes(), *program.Templates(), home.Path(), archive, error);
  }

  // Members are destroyed in reverse order: the program goes first, while its options, its ui and
  // both folders still exist.
  test::TTempDir home{test::TStorage::Disk};
  test::TTempDir archiveDir{test::TStorage::Disk};
  fs::path archive;
  TStartUpOptions options;
  test::TQuietUi ui;
  TProgram program;
};

TEST_F(SiteArchiveTest, ASiteComesBackFileForFileWithWhatItReplacedKeptAside) {
  std::string error;
  ASSERT_TRUE(Write(error)) << error;
  EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The expected state is recorded before the edits below, so it describes what went into the
  // archive.
  const auto files = SiteFiles(home.Path());
  const std::string votes = VoteContent(program.VoteDatabaseFile());
  program.ShutDown(false);

  // The site changes after the archive: a file edited, one removed, one added,
  // Config.ini rewritten, a poll renamed.
  const fs::path web = home.Path() / "Web";
  test::WriteFile(web / "Attachment" / "照片.jpg", "another photo");
  fs::remove(home.Path() / kLongName);
  // The restored listing must equal the old one exactly, so this file has to disappear: Web/ is
  // replaced as a whole, not merged.
  test::WriteFile(web / "Attachment" / "new.gif", "GIF89a");
  test::WriteFile(home.Path() / "Config.ini", "[Global]\r\nPort=81\r\n");
  {
    // The inner scope closes the database before the restore replaces the file.
    TDBQuorin db((home.Path() / "Database" / "Quorin.db").string(), 1000, "", kKey);
    db.Execute("update Poll set Title = 'changed'");
  }
  const auto changed = SiteFiles(home.Path());

  fs::path aside;
  ASSERT_TRUE(RestoreSiteArchive(home.Path(), kKey, archive, aside, error)) << error;
  EXPECT_EQ(SiteFiles(home.Path()), files);
  EXPECT_EQ(VoteContent(home.Path() / "Database" / "Quorin.db"), votes);
  // What the archive replaced is kept, as it was.
  ASSERT_FALSE(aside.empty());
  // The edited state, new.gif included, must be found aside, so a restore can be undone by hand.
  EXPECT_EQ(SiteFiles(aside), changed);
  EXPECT_NE(VoteContent(aside / "Database" / "Quorin.db").find("changed"), std::string::npos);
  EXPECT_FALSE(fs::exists(home.Path() / "Restore.tmp"));
  // The restored site opens.
  TProgram again;
  test::TQuietUi quiet;
  TStartUpOptions maintenance = options;
  ::setenv("QUORIN_DB_PASSPHRASE", kKey, 1);  // taken out of the environment once read
  maintenance.MaintenanceOnly = true;
  ASSERT_TRUE(again.StartUp(maintenance, quiet)) << (quiet.errors.empty() ? "" : quiet.errors[0]);
  again.ShutDown(false);

  // GNU tar reads the same files out of the archive.
  test::TTempDir out;
  // The quotes keep the shell from splitting the paths.
  const std::string command = "tar -xf '" + archive.string() + "' -C '" + out.Path().string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  fs::remove(out.Path() / kManifestName);
  // Only Config.ini and Web/ are compared; the databases unpacked beside them are outside what
  // SiteFiles lists.
  EXPECT_EQ(SiteFiles(out.Path()), files);
}

// Copies the good archive entry by entry through `edit`, which may change
// an entry's name or bytes, drop it (returns false) or add entries.
using TEdit = std::function<bool(TTarWriter&, std::string& name, std::string& bytes)>;
// The edit runs before its entry is written, so entries it adds through the writer land just ahead
// of that one. Both streams close on return, so the new archive is complete when the caller reads
// it.
void Rewrite(const fs::path& from, const fs::path& to, const TEdit& edit) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  TTarReader reader(in);
  TTarWriter writer(
      [&](const char* d, size_t n) { out.write(d, static_cast<std::streamsize>(n)); });
  TTarEntry entry;
  while (reader.Next(entry)) {
    // The edit gets copies, while the entry keeps its folder flag and mode: a renamed file is
    // still written as a file with its old mode.
    std::string bytes, name = entry.Name;
    reader.ReadData([&](const char* d, size_t n) { bytes.append(d, n); });
    if (!edit(writer, name, bytes)) continue;
    if (entry.Folder)
      writer.AddFolder(name);
    else
      writer.AddText(name, bytes, entry.Mode);
  }
  writer.Finish();
}

// An edit that gives the entry `name` these bytes and its manifest line the
// matching checksum and size (an archive made to look sound).
TEdit Replace(const std::string& entry, const std::string& replacement) {
  // Captures by value, because the returned edit outlives the arguments, which are often
  // temporaries.
  return [=](TTarWriter&, std::string& n, std::string& b) {
    if (n == entry) b = replacement;
    if (n == kManifestName) {
      // The checksum comes from the replacement and not from the entry seen, so it does not matter
      // whether the manifest comes before or after that entry.
      TSha256 sha;
      sha.Update(replacement);
      // The leading space and the closing newline match the whole path, never the tail of a longer
      // one. The entry must have a line in the manifest.
      const size_t name = b.find(" " + entry + "\n");
      // On the first line rfind finds nothing and returns npos; adding 1 wraps to 0, which is the
      // start of that line.
      const size_t line = b.rfind('\n', name) + 1;
      // Only the checksum and size ahead of the path are exchanged. For the 14 bytes "not a
      // database" the line becomes the new digest, then "14 Database/Misc.db".
      b.replace(line, name - line, sha.HexDigest() + " " + std::to_string(replacement.size()));
    }
    return true;
  };
}

// An edit that leaves out Config.ini and Web/ (entries and manifest lines).
bool WithoutConfigAndWeb(TTarWriter&, std::string& n, std::string& b) {
  // The folder's own entry is named "Web" without a slash, so it needs its own test beside the
  // prefix "Web/".
  if (n == "Config.ini" || n == "Web" || n.rfind("Web/", 0) == 0) return false;
  if (n == kManifestName) {
    std::string kept;
    for (size_t at = 0; at < b.size();) {
      // One past the newline, which is also where the next line starts. This relies on the last
      // line ending in a newline too.
      const size_t end = b.find('\n', at) + 1;
      const std::string line = b.substr(at, end - at);
      // The space before the path ties the match to where the path begins, after the size.
      if (line.find(" Config.ini\n") == std::string::npos &&
          line.find(" Web/") == std::string::npos)
        kept += line;
      at = end;
    }
    b = kept;
  }
  return true;
}

// Each case writes bad.tar anew, tries to restore it, and checks both the reason given and that no
// file of the site changed.
TEST_F(SiteArchiveTest, ADamagedOrHostileArchiveLeavesTheSiteAsItWas) {
  std::string error;
  ASSERT_TRUE(Write(error)) << error;
  program.ShutDown(false);
  const std::string good = test::ReadFile(archive);
  // When the match is the name at the start of a 512-byte header, the offset is 18 + 600 = 618,
  // which is 106 bytes into the data. Flipping one bit keeps the size, so the checksum has to
  // reveal it.
  const auto flipIn = [&](const std::string& needle) {
    std::string bytes = good;
    const size_t at = bytes.find(needle);
    bytes[at + needle.size() + 600] ^= 1;  // inside that entry's data
    return bytes;
  };
  const fs::path bad = archiveDir.Path() / "bad.tar";
  const std::string templates = test::ReadFile(home.Path() / "Database" / "Misc.db");
  const std::string votes = test::ReadFile(home.Path() / "Database" / "Quorin.db");
  std::string foreign;
  {
    const fs::path file = archiveDir.Path() / "foreign.db";
    // Made with the site's own key, so it opens normally and must be refused for what it contains.
    TDataBase db(file.string(), 1000, "", kKey);
    db.Execute("create table Notes (Text)");
    db.Disconnect();
    foreign = test::ReadFile(file);
  }
  // The cases share one output path, so `make` is deferred and must run right before its own
  // restore. `says` is a fragment of the expected error.
  const struct {
    const char* what;
    std::function<void()> make;
    const char* says;
  } cases[] = {
      {"cut short", [&] { test::WriteFile(bad, good.substr(0, good.size() / 2)); },
       "archive cut short"},
      {"a database byte flipped", [&] { test::WriteFile(bad, flipIn("Database/Quorin.db")); },
       "与清单不符"},
      {"no manifest",
       [&] {
         Rewrite(archive, bad,
                 [](TTarWriter&, std::string& n, std::string&) { return n != kManifestName; });
       },
       "没有清单"},
      {"a file the manifest lacks",
       [&] {
         Rewrite(archive, bad, [](TTarWriter& w, std::string& n, std::string&) {
           // Web/ is a permitted place, so the missing manifest line is the only thing wrong with
           // this file.
           if (n == kManifestName) w.AddText("Web/extra.htm", "x");
           return true;
         });
       },
       "清单之外"},
      {"a file outside the site",
       [&] {
         Rewrite(archive, bad, [](TTarWriter& w, std::string& n, std::string&) {
           if (n == "Config.ini") w.AddText("Log/evil.txt", "x");
           return true;
         });
       },
       "不属于网站"},
      {"a file where a folder goes",
       [&] {
         Rewrite(archive, bad, [](TTarWriter& w, std::string& n, std::string&) {
           if (n == "Config.ini") w.AddText("Database", "x");
           return true;
         });
       },
       "不属于网站"},
      {"a climbing name",
       [&] {
         Rewrite(archive, bad, [](TTarWriter&, std::string& n, std::string&) {
           // Seen from the home folder, this resolves to evil.jpg in its parent, where the loop
           // below looks for it.
           if (n == "Web/Attachment/照片.jpg") n = "Web/../../evil.jpg";
           return true;
         });
       },
       "unsafe name"},
      {"a database that is not one, its manifest line made right",
       [&] { Rewrite(archive, bad, Replace("Database/Misc.db", "not a database")); }, "Misc.db"},
      {"the template store as the vote database",
       [&] { Rewrite(archive, bad, Replace("Database/Quorin.db", templates)); },
       "Quorin.db 不是投票数据库"},
      {"another keyed SQLite file as the vote database",
       [&] { Rewrite(archive, bad, Replace("Database/Quorin.db", foreign)); },
       "Quorin.db 不是投票数据库"},
      {"the vote database as the template store",
       [&] { Rewrite(archive, bad, Replace("Database/Misc.db", votes)); },
       "Misc.db 不是模板数据库"},
  };
  const auto before = AllFiles(home.Path());
  for (const auto& c : cases) {
    c.make();
    // Fresh for each case, so a path left by an earlier one cannot hide or cause a failure.
    fs::path aside;
    EXPECT_FALSE(RestoreSiteArchive(home.Path(), kKey, bad, aside, error)) << c.what;
    // Ties the refusal to the intended check; an archive refused for some other reason fails the
    // test.
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(AllFiles(home.Path()), before) << c.what;
    EXPECT_TRUE(aside.empty()) << c.what;
    EXPECT_FALSE(fs::exists(home.Path().parent_path() / "evil.jpg")) << c.what;
  }
  // Another deployment's pass phrase opens neither database.
  fs::path aside;
  EXPECT_FALSE(RestoreSiteArchive(home.Path(), "another key", archive, aside, error));
  EXPECT_NE(error.find("无法用本机的口令打开"), std::string::npos) << error;
  EXPECT_EQ(AllFiles(home.Path()), before);
  // This check takes no key, so it accepts the very archive just refused: the pass phrase was at
  // fault, not the archive.
  EXPECT_TRUE(CheckSiteArchive(archive, error)) << error;
}

TEST_F(SiteArchiveTest, WhatTheArchiveLacksStaysAndWhatItBringsIsTheOwnersAlone) {
  std::string error;
  ASSERT_TRUE(Write(error)) << error;
  program.ShutDown(false);
  // The live site is owner-only; the archive's entries say 0644 and 0755.
  const fs::path config = home.Path() / "Config.ini";
  fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write);
  // The extra line makes the live file differ from the archived one, so a restore that overwrote
  // it would be noticed.
  const std::string liveConfig = test::ReadFile(config) + "Port=8181\r\n";
  test::WriteFile(config, liveConfig);
  const auto liveWeb = SiteFiles(home.Path());

  const fs::path partial = archiveDir.Path() / "partial.tar";
  Rewrite(archive, partial, WithoutConfigAndWeb);
  // Entries and manifest lines were removed together, so the smaller archive is still consistent.
  ASSERT_TRUE(CheckSiteArchive(partial, error)) << error;
  fs::path aside;
  std::vector<std::string> kept;
  ASSERT_TRUE(RestoreSiteArchive(home.Path(), kKey, partial, aside, error, &kept)) << error;
  // The optional last argument receives the names the archive did not bring, compared here in
  // order as well.
  EXPECT_EQ(kept, (std::vector<std::string>{"Config.ini", "Web"}));
  EXPECT_EQ(test::ReadFile(config), liveConfig);
  EXPECT_EQ(SiteFiles(home.Path()), liveWeb);

  // The complete archive now replaces what the partial one left alone, so the modes below are
  // those of restored files.
  ASSERT_TRUE(RestoreSiteArchive(home.Path(), kKey, archive, aside, error)) << error;
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  const auto file = fs::perms::owner_read | fs::perms::owner_write;
  EXPECT_EQ(mode(config), file);
  // Folders also need the execute bit to be entered, hence 0700 where files get 0600.
  EXPECT_EQ(mode(home.Path() / "Web"), fs::perms::owner_all);
  EXPECT_EQ(mode(home.Path() / "Web" / "Attachment" / "Poll"), fs::perms::owner_all);
  EXPECT_EQ(mode(home.Path() / "Web" / "Attachment" / "照片.jpg"), file);
  EXPECT_EQ(mode(home.Path() / "Database" / "Quorin.db"), file);
}

// Runs the real executable as a second process, so the folder lock is tested between processes.
TEST_F(SiteArchiveTest, TheCommandsWorkBesideAServerAndRestoreOnlyAFreeFolder) {
  const std::string quorind = QUORIND_PATH;
  const std::string site = "'" + archive.string() + "'";
  const std::string homeArg = " --home '" + home.Path().string() + "' ";
  ::setenv("QUORIN_DB_PASSPHRASE", kKey, 1);  // taken out of the environment once read
  // The program holds the folder: a backup is taken, a restore refused.
  ASSERT_EQ(std::system((quorind + homeArg + "--backup-site " + site + " >/dev/null").c_str()), 0);
  std::string error;
  EXPECT_TRUE(CheckSiteArchive(archive, error)) << error;
  EXPECT_NE(std::system((quorind + homeArg + "--restore-site " + site + " 2>/dev/null").c_str()),
            0);
  EXPECT_TRUE(fs::exists(home.Path() / "Database" / "Quorin.db"));
  program.ShutDown(false);
  // The same command that was refused above; only the program's hold on the folder has ended.
  EXPECT_EQ(std::system((quorind + homeArg + "--restore-site " + site + " >/dev/null").c_str()), 0);
  // A target inside Web/ would archive itself.
  const std::string inWeb = "'" + (home.Path() / "Web" / "site.tar").string() + "'";
  EXPECT_NE(std::system((quorind + homeArg + "--backup-site " + inWeb + " 2>/dev/null").c_str()),
            0);
  // The refusal must also leave no partly written archive in the published folder.
  EXPECT_FALSE(fs::exists(home.Path() / "Web" / "site.tar"));
}

}  // namespace
}  // namespace quorin
