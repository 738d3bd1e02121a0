// The poll and target editors' work without any window: the rows they write
// and where the files they copy and move end up.
#include <gtest/gtest.h>

#include <filesystem>

#include "VoteFixture.h"
#include "program/editing/Attachments.h"
#include "program/editing/PollEditor.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;

// Adds a web folder and a picture to the vote database of the base fixture. The picture lies
// outside the web folder, so what turns up inside is a copy, and its capital extension shows that
// stored names keep the ending as chosen.
class PollEditorTest : public test::VoteFixture {
 protected:
  PollEditorTest() {
    fs::create_directories(web / "Attachment" / "Temp");
    test::WriteFile(picture, "JPEG");
  }
  // The title and text as typed into the dialog.
  static TPollFields Typed(const std::string& title, const std::string& content = "") {
    TPollFields f;
    f.Title = title;
    f.Content = content;
    return f;
  }
  // Carries a number and a name but no photo, for tests in which the target's files do not matter.
  static TPollTarget NewTarget(int32_t n, const std::string& name) {
    TPollTarget t;
    t.TargetID = n;
    t.Name = name;
    return t;
  }
  std::string Text(const std::string& sql) { return votes->GetString(sql); }
  // False for a folder of that name as well as for nothing at all.
  bool Exists(const fs::path& file) { return fs::is_regular_file(file); }

  fs::path web = dir.Path() / "Web";
  fs::path picture = dir.Path() / "chosen.JPG";
  const TCopyTick tick = [] {};
};

TEST_F(PollEditorTest, ANewPollIsWrittenWholeWithItsPicturesAtSave) {
  TPollEditor poll(*votes, web);
  // False and 0 stand for a poll that has no row yet; its number comes with the save.
  poll.Init(false, 0);
  poll.SetIntroImage(picture, tick);
  EXPECT_EQ(poll.IntroImageFile(), web / "Attachment" / "Temp" / "Poll.JPG");
  TTargetEditor target(*votes, web);
  // NextNumber is provisional and counts within this poll. The save replaces it with the Target
  // row's own number, which is why the photo's final name is looked up in the table.
  target.Init(false, false, 0, poll.NextNumber(), poll.Record());
  target.SetPhoto(picture, tick);
  // This changes the editor's record alone; the target becomes part of the poll when AddTarget
  // receives that record.
  ASSERT_TRUE(target.Save(" 张三 ", "note"));
  ASSERT_TRUE(poll.AddTarget(target.Record()));
  EXPECT_EQ(Count("select count(*) from Poll"), 0);  // nothing written before Save

  ASSERT_TRUE(poll.Save(Typed("  年度评选 ", "第一行\r\n第二行")));
  const int64_t id = poll.Record().PollID;
  ASSERT_GT(id, 0);
  // The save trims the title, turns the line break into <br> and files the picture under the new
  // poll's number. The path in the column is relative to the web folder.
  EXPECT_EQ(Text("select Title||'|'||Content||'|'||IntroImage from Poll"),
            "年度评选|第一行<br>第二行|Attachment/Poll/" + std::to_string(id) + ".JPG");
  EXPECT_EQ(Text("select Name||'|'||Photo from Target"),
            "张三|Attachment/Poll/" + std::to_string(id) + "/" +
                std::to_string(Count("select TargetID from Target")) + ".JPG");
  EXPECT_EQ(Count("select count(*) from JoinTarget"), 1);
  EXPECT_TRUE(Exists(web / Text("select IntroImage from Poll")));
  EXPECT_TRUE(Exists(web / Text("select Photo from Target")));
  // The pictures are moved out of the temporary folder, not copied.
  EXPECT_TRUE(fs::is_empty(web / "Attachment" / "Temp"));
  EXPECT_TRUE(poll.PollExists());
}

TEST_F(PollEditorTest, MediaOfANewPollAreFiledUnderTheNumberItWillGet) {
  // The newest poll and target deleted: their numbers are not given again.
  AddPoll({.id = 1, .title = "a"});
  AddPoll({.id = 2, .title = "b"});
  AddTarget(5, "t");
  // Poll 1 is left and no target, so numbers guessed from the rows would be 2 and 1. The counters
  // stand at 2 and 5, which makes the next ones 3 and 6.
  ASSERT_TRUE(votes->ExecSQLList({"delete from Poll where PollID=2", "delete from Target"}));
  const TAttachmentFolders folders(web);
  const std::string poll =
      InsertMedia(*votes, folders, TAttachmentHost::Poll, TMediaKind::Picture, 0, picture, tick);
  const std::string target =
      InsertMedia(*votes, folders, TAttachmentHost::Target, TMediaKind::Picture, 0, picture, tick);
  // The last part of the name runs on from the first call to the second, 1 and then 2, although
  // the folders differ.
  EXPECT_NE(poll.find("Attachment/Note/Poll/3/Poll_3_1.JPG"), std::string::npos) << poll;
  EXPECT_NE(target.find("Attachment/Note/Target/6/Target_6_2.JPG"), std::string::npos) << target;
  ASSERT_TRUE(votes->ExecSQL("insert into Poll (Title,CreateDate) values ('new',0)"));
  // The insert does get 3, the number the picture was filed under before the poll existed.
  EXPECT_EQ(Count("select max(PollID) from Poll"), 3);
}

TEST_F(PollEditorTest, AFailedSaveOfANewPollLeavesItsFilesForTheNextTry) {
  TPollEditor poll(*votes, web);
  poll.Init(false, 0);
  poll.SetIntroImage(picture, tick);
  ASSERT_TRUE(poll.AddTarget(NewTarget(1, "a")));
  // The row that links poll and target is the one refused. No poll row may stay behind either, as
  // the save writes them all or none.
  RefuseInserts("JoinTarget", "no");
  EXPECT_FALSE(poll.Save(Typed("t")));
  EXPECT_EQ(Count("select count(*) from Poll"), 0);
  EXPECT_TRUE(Exists(web / "Attachment" / "Temp" / "Poll.JPG"));  // moved back
  EXPECT_FALSE(poll.PollExists());
  AllowInserts("JoinTarget");
  // The same editor saves again without the picture being chosen a second time, so the failed try
  // must have left its record pointing to the file in the temporary folder.
  EXPECT_TRUE(poll.Save(Typed("t")));
  EXPECT_TRUE(Exists(web / Text("select IntroImage from Poll")));
}

TEST_F(PollEditorTest, AStoredPollWritesEachCommandAtOnce) {
  AddPoll({.id = 4, .title = "p"});
  TPollEditor poll(*votes, web);
  poll.Init(true, 4);
  // No Save follows in this test: with a stored poll each call writes its row and moves its file
  // by itself.
  poll.SetIntroImage(picture, tick);
  EXPECT_EQ(Text("select IntroImage from Poll"), "Attachment/Poll/4.JPG");
  EXPECT_TRUE(Exists(web / "Attachment" / "Poll" / "4.JPG"));
  ASSERT_TRUE(poll.AddTarget(NewTarget(poll.NextNumber(), "a")));
  EXPECT_EQ(Count("select count(*) from JoinTarget where PollID=4"), 1);
  // Clears three things together: the column, the file and the path the editor reports.
  poll.ClearIntroImage();
  EXPECT_EQ(Text("select IntroImage from Poll"), "");
  EXPECT_FALSE(Exists(web / "Attachment" / "Poll" / "4.JPG"));
  EXPECT_EQ(poll.IntroImageFile(), fs::path());
}

TEST_F(PollEditorTest, DeletingATargetTakesOnlyWhatThisPollOwns) {
  AddPoll({.id = 1, .title = "one"});
  AddPoll({.id = 2, .title = "two"});
  // Both photos lie in poll 1's folder, so the folder alone does not tell who owns a target; the
  // link from poll 2 to target 5 does.
  AddTarget(5, "shared", "Attachment/Poll/1/5.jpg");
  AddTarget(6, "own", "Attachment/Poll/1/6.jpg");
  for (int t : {5, 6}) Link(1, t);
  Link(2, 5);
  for (int t : {5, 6}) Vote(1, t);
  fs::create_directories(web / "Attachment/Poll/1");
  // The files must exist before the deletes, or a missing 6.jpg would prove nothing.
  for (const char* f : {"5.jpg", "6.jpg"}) test::WriteFile(web / "Attachment/Poll/1" / f, "x");
  TPollEditor poll(*votes, web);
  poll.Init(true, 1);
  // Target 5 is in poll 2 as well, so it keeps its row and photo and loses its link and votes in
  // poll 1. Target 6 is in no other poll and goes entirely.
  const struct {
    int32_t target;
    int64_t rowsLeft;  // of Target with that id
    bool photoLeft;
  } cases[] = {{5, 1, true}, {6, 0, false}};
  for (const auto& c : cases) {
    poll.DeleteTarget(c.target);
    const std::string id = std::to_string(c.target);
    EXPECT_EQ(Count("select count(*) from Target where TargetID=" + id), c.rowsLeft) << id;
    EXPECT_EQ(Count("select count(*) from JoinTarget where PollID=1 and TargetID=" + id), 0);
    EXPECT_EQ(Count("select count(*) from JoinUser where PollID=1 and TargetID=" + id), 0);
    EXPECT_EQ(Exists(web / "Attachment/Poll/1" / (id + ".jpg")), c.photoLeft) << id;
    // The editor's own list has to drop the target too, not just the tables.
    EXPECT_EQ(poll.FindTarget(c.target), nullptr) << id;
  }
  EXPECT_EQ(Count("select count(*) from JoinTarget where PollID=2"), 1);
}

TEST_F(PollEditorTest, AStoredTargetIsAddedOnce) {
  AddPoll({.id = 1, .title = "one"});
  AddPoll({.id = 2, .title = "two"});
  AddTarget(5, "shared");
  Link(2, 5);
  TStoredTarget stored;
  stored.TargetID = 5;
  stored.HomePollID = 2;
  // The same rules hold for a poll with a row and for one in memory alone. Number 99 is borrowed
  // for the failing case and set back to 5 for the next pass.
  for (bool pollExists : {true, false}) {
    TPollEditor poll(*votes, web);
    poll.Init(pollExists, pollExists ? 1 : 0);
    EXPECT_TRUE(poll.AddStoredTarget(stored)) << pollExists;
    EXPECT_FALSE(poll.AddStoredTarget(stored)) << pollExists;  // already in the poll
    stored.TargetID = 99;
    EXPECT_FALSE(poll.AddStoredTarget(stored)) << pollExists;  // no such target
    stored.TargetID = 5;
  }
  // One row from the first pass; the second pass has no poll row to link to.
  EXPECT_EQ(Count("select count(*) from JoinTarget where PollID=1 and TargetID=5"), 1);
}

TEST_F(PollEditorTest, TheTargetEditorFilesItsPhotoWhereItsTargetLives) {
  AddPoll({.id = 3, .title = "p"});
  AddTarget(8, "t", "Attachment/Poll/3/8.gif");
  Link(3, 8);
  fs::create_directories(web / "Attachment/Poll/3");
  test::WriteFile(web / "Attachment/Poll/3/8.gif", "old");
  ASSERT_TRUE(Exists(web / "Attachment/Poll/3/8.gif"));
  TPoll unsaved;
  unsaved.Targets.push_back(NewTarget(2, "new"));
  // Order matters: the first two cases expect target 8's column to be unchanged, and the third
  // replaces it. Until its own row exists a target's photo waits in the temporary folder under the
  // number given to Init, even when the poll is stored.
  const struct {
    const char* what;
    bool pollExists, targetExists;
    int32_t poll, n;
    bool stored;
    fs::path photo;           // where SetPhoto puts the picture
    std::string photoColumn;  // Target.Photo of target 8 afterwards
  } cases[] = {
      {"a new poll's target", false, true, 0, 2, false, "Attachment/Temp/2.JPG",
       "Attachment/Poll/3/8.gif"},
      {"a new target of a stored poll", true, false, 3, 9, false, "Attachment/Temp/9.JPG",
       "Attachment/Poll/3/8.gif"},
      {"a stored target", true, true, 3, 8, true, "Attachment/Poll/3/8.JPG",
       "Attachment/Poll/3/8.JPG"},
  };
  for (const auto& c : cases) {
    TTargetEditor target(*votes, web);
    target.Init(c.pollExists, c.targetExists, c.poll, c.n, unsaved);
    EXPECT_EQ(target.Stored(), c.stored) << c.what;
    target.SetPhoto(picture, tick);
    EXPECT_EQ(target.PhotoFile(), web / c.photo) << c.what;
    EXPECT_EQ(Text("select Photo from Target where TargetID=8"), c.photoColumn) << c.what;
    // Removes the file just placed, so each case starts without leftovers from the one before. For
    // the stored target the new photo ends in .JPG and the old one in .gif, so the old file is not
    // overwritten and needs a delete of its own.
    target.ClearPhoto();
    EXPECT_FALSE(Exists(web / c.photo)) << c.what;
    EXPECT_EQ(target.PhotoFile(), fs::path()) << c.what;
  }
  // The stored target's old photo went when the new one came, and its
  // cleared photo is cleared in its row.
  EXPECT_FALSE(Exists(web / "Attachment/Poll/3/8.gif"));
  EXPECT_EQ(Text("select Photo from Target where TargetID=8"), "");
}

TEST_F(PollEditorTest, TheTargetEditorSavesTrimmedTextAndAStoredTargetAtOnce) {
  AddPoll({.id = 3, .title = "p"});
  AddTarget(8, "old");
  Link(3, 8);
  TTargetEditor stored(*votes, web);
  // The poll passed in is empty, so the name "old" must have been read from the database.
  stored.Init(true, true, 3, 8, {});
  EXPECT_EQ(stored.Record().Name, "old");
  ASSERT_TRUE(stored.Save("  王五 ", " a\r\nb "));
  EXPECT_EQ(Text("select Name||'|'||Note from Target where TargetID=8"), "王五|a<br>b");
  // The record keeps real line breaks for the dialog, while the row holds <br>; both are trimmed.
  EXPECT_EQ(stored.Record().Note, "a\r\nb");

  TTargetEditor unsaved(*votes, web);
  // With no stored poll or target, Save succeeds by updating the record alone.
  unsaved.Init(false, false, 0, 1, {});
  ASSERT_TRUE(unsaved.Save(" 新 ", ""));
  EXPECT_EQ(unsaved.Record().Name, "新");
  EXPECT_EQ(Count("select count(*) from Target"), 1);  // nothing written
}

}  // namespace
}  // namespace quorin
