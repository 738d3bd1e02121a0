// The poll editor, the target editor, the HTML editor and the target picker,
// for real, on the offscreen platform, over a started console. Message boxes
// and file dialogs are answered through the dialog hook; the target editor
// and the picker, which the poll editor opens modally, are filled in once
// they show. Every case checks the rows and the files on disk.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>

#include "ConsoleTestSupport.h"
#include "console/Dialogs.h"
#include "console/HTMLEdit.h"
#include "console/HomeForm.h"
#include "console/MainWindow.h"
#include "console/PictureBox.h"
#include "console/SelectTargetForm.h"
#include "console/SetPollForm.h"
#include "console/SetTargetForm.h"
#include "data/DBQuorin.h"
#include "data/KeyWord.h"
#include "data/PollEdits.h"

using namespace quorin;
using namespace quorin::test;
namespace fs = std::filesystem;

namespace {

// Selects the row of the target list with number n.
void SelectRow(QWidget* editor, int n) {
  // Column 0 holds the row's number, which depends on the poll. For an unsaved poll it counts the
  // added targets from 1; for a stored poll it is the TargetID.
  auto* list = Child<QTreeWidget>(editor, "lstTargets");
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->text(0).toInt() == n) {
      // The row becomes both current and selected, so a command that reads either one finds it.
      list->setCurrentItem(list->topLevelItem(i));
      list->topLevelItem(i)->setSelected(true);
      return;
    }
  // Going on without the row would let the next command run on some other row or on none, so the
  // program stops here.
  qFatal("no row %d", n);
}

// Column 1 is the target's name. The names come back in the order shown, so a comparison checks
// the order too.
QStringList RowNames(QWidget* editor) {
  auto* list = Child<QTreeWidget>(editor, "lstTargets");
  QStringList names;
  for (int i = 0; i < list->topLevelItemCount(); ++i) names << list->topLevelItem(i)->text(1);
  return names;
}

// A missing path gives false rather than an exception, and so does a folder.
bool IsFile(const fs::path& p) {
  return fs::is_regular_file(p);
}

}  // namespace

// Qt Test runs the private slots one by one, with init() before and cleanup() after each, also for
// each row of a "_data" function. No case therefore sees the rows, files or queued answers of
// another.
class EditorTest : public QObject {
  Q_OBJECT

 private:
  // Set only between init() and cleanup(). The helpers below dereference it without a check and
  // hand out references into it, so nothing taken from them may outlive the case.
  std::unique_ptr<TConsole> console_;
  QStringList& Asked() { return console_->Asked; }
  TfrmMain& Main() { return console_->Main(); }

  // This is the program's own database object, so a query sees what the editors have written
  // through it.
  TDBQuorin& Db() { return *console_->Main().Program().Votes(); }
  fs::path Web() { return console_->Main().Program().WebFolder(); }
  // Pictures chosen for an unsaved poll wait here under provisional names until a save gives them
  // their final place.
  fs::path Scratch() { return Web() / "Attachment" / "Temp"; }
  int64_t Int(const char* sql, const TSqlParams& params = {}) { return Db().GetInt64(sql, params); }
  std::string Str(const char* sql, const TSqlParams& params = {}) {
    return Db().GetString(sql, params);
  }
  // Queue the answer before the click that asks. The hook takes it from the front of the queue
  // during the ask, and an empty queue counts as cancel.
  void Answer(std::optional<QString> answer) { console_->Answer(std::move(answer)); }

  // A small picture file named `name` outside the program folder.
  QString Picture(const QString& name) {
    // The console's home is the "home" folder beside "pictures", so a picked file has to be copied
    // in. Both lie in the temporary directory and vanish with it.
    const QString file = console_->Folder() + "/pictures/" + name;
    // QImage::save does not create missing folders.
    fs::create_directories(fs::path(file.toStdString()).parent_path());
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    // Without a writer for the format save() returns false. Plain text then stands in, so that
    // there is still a file to pick and copy.
    if (!image.save(file, name.endsWith(".jpg") ? "JPG" : "PNG"))
      std::ofstream(file.toStdString()) << "picture";
    return file;
  }

  // A stored poll with the given targets (name, photo); its number.
  int64_t StoredPoll(const std::string& title,
                     const std::vector<std::pair<std::string, std::string>>& targets,
                     std::vector<int64_t>* targetIds = nullptr) {
    // Assigned inside the transaction's lambda, which captures it by reference.
    int64_t poll = 0;
    Db().RunTransaction([&] {
      TPollFields fields;
      fields.Title = title;
      // Stored as offline, unlike the editor's default for a new poll, so a case can tell a loaded
      // value from a default.
      fields.Active = 0;
      poll = InsertPoll(Db(), fields);
      for (const auto& [name, photo] : targets) {
        // The target goes in first because the link needs its number. The keyword is worked out
        // here, as InsertTarget takes it as an argument.
        const int64_t t = InsertTarget(Db(), name, photo, "", KeyWordOf(name));
        LinkTarget(Db(), poll, t);
        // Numbers are appended in the order of `targets`; the vector is not cleared first.
        if (targetIds) targetIds->push_back(t);
      }
    });
    return poll;
  }

  // Adds a target through "新建投票对象" and the target editor.
  void AddTarget(TfrmSetPoll& editor, const QString& name, const QString& photo = {},
                 const QString& note = {}) {
    // This has to be set up before the trigger below. The trigger does not return until the modal
    // dialog closes, and the timer fires inside that dialog's event loop.
    WhenShown<TfrmSetTarget>([this, name, photo, note](TfrmSetTarget* d) {
      QCOMPARE(d->windowTitle(), QString::fromUtf8("新建投票对象"));
      Child<QLineEdit>(d, "txtName")->setText(name);
      Child<THTMLEdit>(d, "edtNote")->SetText(note);
      if (!photo.isEmpty()) {
        // The photo action asks for its file at once, so the answer must already be queued.
        Answer(photo);
        Child<QAction>(d, "acSetPhoto")->trigger();
      }
      Child<QPushButton>(d, "btnSave")->click();
    });
    // When this returns the dialog has closed and its target is in the editor's list.
    Child<QAction>(&editor, "acNewTarget")->trigger();
  }

 private slots:
  void init() {
    // A new console means a new program folder, a new database and an empty queue, so numbering
    // starts at 1 again.
    console_ = std::make_unique<TConsole>();
    // If this fails, Qt Test skips the case itself and still calls cleanup().
    QVERIFY(console_->Main().StartedUp());
  }

  // Editors that a case keeps on its stack refer to the main window. They are gone by now, because
  // the slot has returned, even after a failed check.
  void cleanup() { console_.reset(); }

  // Saves twice, once with a title of blanks and once with a real title but no targets. The first
  // save lacks targets too yet gives only the title warning, so the title is checked first and one
  // save gives one message.
  void blankTitleAndNoTargetsAreRefused() {
    TfrmSetPoll editor(Main(), &Main());
    editor.InitPoll(false, 0);
    QCOMPARE(editor.windowTitle(), QString::fromUtf8("新建投票"));
    Child<QLineEdit>(&editor, "txtTitle")->setText("   ");
    Child<QPushButton>(&editor, "btnSave")->click();
    Child<QLineEdit>(&editor, "txtTitle")->setText(QString::fromUtf8("年度评选"));
    Child<QPushButton>(&editor, "btnSave")->click();
    QCOMPARE(Asked(), QStringList({QString::fromUtf8("警告|请输入投票标题"),
                                   QString::fromUtf8("警告|请创建投票对象")}));
    QVERIFY(!editor.Saved());
    QCOMPARE(Int("select count(*) from Poll"), int64_t{0});
  }

  void newPollIsStoredWithItsPicturesAndTargets() {
    // A poll that is already there makes the new one number 2. A picture or update that went to
    // the wrong number would then show up in this row.
    const int64_t other = StoredPoll("其他", {});
    SetPollIntroImage(Db(), other, "Attachment/Poll/1.jpg");
    TfrmSetPoll editor(Main(), &Main());
    editor.InitPoll(false, 0);
    // The defaults of a new poll.
    QVERIFY(Child<QCheckBox>(&editor, "chkActive")->isChecked());
    QVERIFY(Child<QCheckBox>(&editor, "chkCanRepost")->isChecked());
    QVERIFY(Child<QCheckBox>(&editor, "chkCanViewStats")->isChecked());
    QCOMPARE(Child<QComboBox>(&editor, "selType")->currentIndex(), 0);
    QCOMPARE(Child<QSpinBox>(&editor, "spnAllowVotes")->value(), 1);
    QVERIFY(Child<TPictureBox>(&editor, "imgIntro")->ShowingBuiltIn());

    // The outer blanks must be trimmed, while the quotes inside must reach the database unchanged.
    const QString title = QString::fromUtf8("  年度\"之星\"评选 ");
    Child<QLineEdit>(&editor, "txtTitle")->setText(title);
    Child<QPlainTextEdit>(&editor, "txtHtml")->setPlainText(QString::fromUtf8("第一行\n第二行"));
    Answer(Picture("intro.jpg"));
    Child<QAction>(&editor, "acSetImage")->trigger();
    // The hook records the filter as the text of the ask, so this fixes both the caption and the
    // file types on offer.
    QVERIFY(Asked().contains(
        QString::fromUtf8("设置图片|JPEG (*.jpg;*.jpeg;*.jpe)|*.jpg;*.jpeg;*.jpe|GIF "
                          "(*.gif)|*.gif|BMP (*.bmp)|*.bmp")));
    // The intro picture waits as "Poll" plus the extension of the chosen file.
    QVERIFY(IsFile(Scratch() / "Poll.jpg"));
    QVERIFY(!Child<TPictureBox>(&editor, "imgIntro")->ShowingBuiltIn());

    // The three targets get the numbers 1, 2 and 3. The third has no photo, to cover the empty
    // path.
    AddTarget(editor, QString::fromUtf8("甲"), Picture("a.png"));
    AddTarget(editor, QString::fromUtf8("乙"), Picture("b.jpg"));
    AddTarget(editor, QString::fromUtf8("丙"));
    // A waiting photo is named by its row number and keeps its own extension: a.png becomes 1.png
    // and b.jpg becomes 2.jpg.
    QVERIFY(IsFile(Scratch() / "1.png") && IsFile(Scratch() / "2.jpg"));
    QCOMPARE(RowNames(&editor), QStringList({"甲", "乙", "丙"}));
    // Removing the middle row shows that the targets around it keep their own photos when they are
    // stored.
    SelectRow(&editor, 2);
    Child<QAction>(&editor, "acDeleteTarget")->trigger();
    QVERIFY(!fs::exists(Scratch() / "2.jpg"));
    QCOMPARE(Int("select count(*) from Target"), int64_t{0});  // nothing stored yet

    Child<QPushButton>(&editor, "btnSave")->click();
    QVERIFY(editor.Saved());
    // Numbers follow on from the last poll, so `other` 1 gives 2 here.
    const int64_t poll = other + 1;
    const auto row = Db().GetTable(
        "select Title,Content,PollTypeID,Active,CanRepost,CanViewStats,AllowVotes,KeyWord,"
        "IntroImage,CreateDate=julianday(date('now','localtime')) from Poll where PollID=?1",
        {poll});
    QVERIFY(row && !row->Eof());
    QCOMPARE(row->FieldAsString(0), std::string("年度\"之星\"评选"));
    QCOMPARE(row->FieldAsString(1), std::string("第一行<br>第二行"));
    // Column 2 is the poll type, 0 for the first entry of the list. The others expect 1: three
    // flags, the vote limit, and column 9, which is no stored value but the result of comparing
    // CreateDate with today's local date at midnight.
    for (int column : {2, 3, 4, 5, 6, 9})
      QCOMPARE(row->FieldAsInteger(column), column == 2 ? int64_t{0} : int64_t{1});
    QCOMPARE(row->FieldAsString(7), KeyWordOf("年度\"之星\"评选"));
    // The final name uses the poll's number, here Attachment/Poll/2.jpg, so it can only be settled
    // once the row has one.
    const std::string intro = "Attachment/Poll/" + std::to_string(poll) + ".jpg";
    QCOMPARE(row->FieldAsString(8), intro);
    QVERIFY(IsFile(Web() / intro));
    // The other poll's picture path must not be touched by this save.
    QCOMPARE(Str("select IntroImage from Poll where PollID=?1", {other}),
             std::string("Attachment/Poll/1.jpg"));

    const auto targets = Db().GetTable(
        "select t.TargetID,t.Name,t.Photo,t.KeyWord from Target t join JoinTarget j on "
        "j.TargetID=t.TargetID where j.PollID=?1 order by t.TargetID",
        {poll});
    QVERIFY(targets);
    QCOMPARE(targets->RowCount(), 2);
    QCOMPARE(targets->FieldAsString(1), std::string("甲"));
    // The photo moves from its row number to its TargetID, in a folder named after the poll:
    // Temp/1.png becomes Attachment/Poll/2/<TargetID>.png.
    const std::string photo = "Attachment/Poll/" + std::to_string(poll) + "/" +
                              std::to_string(targets->FieldAsInteger(0)) + ".png";
    QCOMPARE(targets->FieldAsString(2), photo);
    QVERIFY(IsFile(Web() / photo));
    QCOMPARE(targets->FieldAsString(3), KeyWordOf("甲"));
    targets->Next();
    QCOMPARE(targets->FieldAsString(1), std::string("丙"));
    // A target without a photo stores an empty path, not a name for a file that does not exist.
    QCOMPARE(targets->FieldAsString(2), std::string());
    QCOMPARE(Int("select count(*) from Target"), int64_t{2});
    // is_empty() throws on a missing folder, so the scratch folder must remain while its files go,
    // including any left by the deleted row.
    QVERIFY(fs::is_empty(Scratch()));
  }

  // Makes the database refuse one step of the save, checks that neither rows nor files have moved,
  // then saves again from the same editor without choosing the pictures anew.
  void aFailedSaveLeavesTheChosenFilesForTheNextSave() {
    TfrmSetPoll editor(Main(), &Main());
    editor.InitPoll(false, 0);
    Child<QLineEdit>(&editor, "txtTitle")->setText(QString::fromUtf8("评选"));
    Answer(Picture("intro.png"));
    Child<QAction>(&editor, "acSetImage")->trigger();
    AddTarget(editor, QString::fromUtf8("甲"), Picture("a.jpg"));
    // The trigger refuses the link row, which needs the numbers of both poll and target. The
    // transaction has to take back whatever was written before it.
    QVERIFY(Db().ExecSQL(
        "create trigger Refuse before insert on JoinTarget begin select raise(abort,'refused'); "
        "end"));
    Child<QPushButton>(&editor, "btnSave")->click();
    QVERIFY(!editor.Saved());
    QCOMPARE(Asked().last(), QString::fromUtf8("警告|投票设置失败。"));
    QCOMPARE(Int("select count(*) from Poll"), int64_t{0});
    // Moving the files before the rows are certain would leave the second save with nothing to
    // move.
    QVERIFY(IsFile(Scratch() / "Poll.png") && IsFile(Scratch() / "1.jpg"));
    QVERIFY(!fs::exists(Web() / "Attachment" / "Poll" / "1.png"));

    QVERIFY(Db().ExecSQL("drop trigger Refuse"));
    Child<QPushButton>(&editor, "btnSave")->click();
    QVERIFY(editor.Saved());
    // The refused save used up no number, so the poll is still 1.
    QCOMPARE(Str("select IntroImage from Poll"), std::string("Attachment/Poll/1.png"));
    QVERIFY(IsFile(Web() / "Attachment/Poll/1.png"));
    // The table holds a single target, so no condition is needed.
    const std::string photo = Str("select Photo from Target");
    QCOMPARE(photo, "Attachment/Poll/1/" + Str("select TargetID from Target") + ".jpg");
    QVERIFY(IsFile(Web() / photo));
  }

  // Edits a target of a stored poll and then adds one. Both go straight to the database and to
  // their final folder, without waiting for the poll's own save.
  void storedTargetIsWrittenAtOnce() {
    fs::create_directories(Web() / "Attachment" / "Old");
    // The old photo lies outside the poll's folder, so its removal shows that the stored path is
    // followed.
    std::ofstream((Web() / "Attachment" / "Old" / "t.jpg").string()) << "old";
    std::vector<int64_t> ids;
    const int64_t poll = StoredPoll("评选", {{"旧名字", "Attachment/Old/t.jpg"}}, &ids);
    const int64_t target = ids[0];
    TfrmSetPoll editor(Main(), &Main());
    // The first argument tells a stored poll from a new one, and the second is the number to load.
    editor.InitPoll(true, static_cast<int32_t>(poll));
    QCOMPARE(editor.windowTitle(), QString::fromUtf8("编辑投票"));
    QCOMPARE(Child<QLineEdit>(&editor, "txtTitle")->text(), QString::fromUtf8("评选"));
    QVERIFY(!Child<QCheckBox>(&editor, "chkActive")->isChecked());  // stored as offline

    SelectRow(&editor, static_cast<int>(target));
    WhenShown<TfrmSetTarget>([this](TfrmSetTarget* d) {
      QCOMPARE(d->windowTitle(), QString::fromUtf8("编辑投票对象"));
      QCOMPARE(Child<QLineEdit>(d, "txtName")->text(), QString::fromUtf8("旧名字"));
      // Answers are used in the order of the asks: first the file to pick, then the message about
      // the old photo.
      Answer(Picture("new.png"));
      Answer(std::nullopt);  // "找到文件，将要删除" is only acknowledged
      Child<QAction>(d, "acSetPhoto")->trigger();
      // The blanks around the name check that it is trimmed before it is stored and before its
      // keyword is made.
      Child<QLineEdit>(d, "txtName")->setText(QString::fromUtf8(" 新名字 "));
      Child<QPlainTextEdit>(d, "txtHtml")->setPlainText(QString::fromUtf8("甲\n乙"));
      Child<QPushButton>(d, "btnSave")->click();
    });
    Child<QAction>(&editor, "acEditTarget")->trigger();
    QVERIFY(Asked().contains(QString::fromUtf8("提示|找到文件，将要删除")));
    // The old file is gone although the new one has another folder and extension and would not
    // have overwritten it.
    QVERIFY(!fs::exists(Web() / "Attachment" / "Old" / "t.jpg"));
    const std::string photo =
        "Attachment/Poll/" + std::to_string(poll) + "/" + std::to_string(target) + ".png";
    QVERIFY(IsFile(Web() / photo));
    // In the database before the poll is saved.
    const auto row =
        Db().GetTable("select Name,Note,Photo,KeyWord from Target where TargetID=?1", {target});
    QCOMPARE(row->FieldAsString(0), std::string("新名字"));
    QCOMPARE(row->FieldAsString(1), std::string("甲<br>乙"));
    QCOMPARE(row->FieldAsString(2), photo);
    // The keyword is the first letter of each syllable's pinyin: xin ming zi gives "xmz". It is
    // written out here rather than taken from KeyWordOf, so that function is checked too.
    QCOMPARE(row->FieldAsString(3), std::string("xmz"));
    QCOMPARE(RowNames(&editor), QStringList({"新名字"}));

    // A new target of a stored poll is stored at once, key included, and
    // stays when the editor is closed without saving.
    AddTarget(editor, QString::fromUtf8("新人"), Picture("p.jpg"));
    // The target added last has the highest number.
    const int64_t added = Int("select max(TargetID) from Target");
    QCOMPARE(Int("select count(*) from JoinTarget where PollID=?1", {poll}), int64_t{2});
    QCOMPARE(Str("select KeyWord from Target where TargetID=?1", {added}), std::string("xr"));
    QCOMPARE(Str("select Photo from Target where TargetID=?1", {added}),
             "Attachment/Poll/" + std::to_string(poll) + "/" + std::to_string(added) + ".jpg");
    Child<QPushButton>(&editor, "btnClose")->click();
    QVERIFY(!editor.Saved());
    QCOMPARE(Int("select count(*) from Target"), int64_t{2});
  }

  void aClosingTimeIsOptionalAndKeptToTheMinute() {
    const int64_t poll = StoredPoll("评选", {{"甲", ""}});
    {
      // The block ends this editor, so the one opened later can only know the closing time from
      // the database.
      TfrmSetPoll editor(Main(), &Main());
      editor.InitPoll(true, static_cast<int32_t>(poll));
      auto* closes = Child<QCheckBox>(&editor, "chkEndDate");
      auto* when = Child<QDateTimeEdit>(&editor, "dtpEndDate");
      QVERIFY(!closes->isChecked());  // none stored
      // The date field can be used only while the check box is on.
      QVERIFY(!when->isEnabled());
      closes->setChecked(true);
      QVERIFY(when->isEnabled());
      when->setDateTime(QDateTime(QDate(2027, 1, 31), QTime(18, 30)));
      Child<QPushButton>(&editor, "btnSave")->click();
      QVERIFY(editor.Saved());
    }
    // SQLite reads a bare number as a Julian day, and datetime() turns it into text without a time
    // zone shift. The stored value is thus the local time as picked.
    QCOMPARE(Str("select datetime(EndDate) from Poll where PollID=?1", {poll}),
             std::string("2027-01-31 18:30:00"));
    // The list shows it, and the editor reads it back.
    Child<TfrmHome>(&Main(), "frmHome")->LoadPollList(1);
    auto* list = Child<QTreeWidget>(&Main(), "lstPolls");
    // The list writes the date without leading zeros. "2027/1/31" has 9 characters, so left(9)
    // cuts off whatever follows the date.
    QCOMPARE(list->topLevelItem(0)->text(7).left(9), QString("2027/1/31"));
    TfrmSetPoll editor(Main(), &Main());
    editor.InitPoll(true, static_cast<int32_t>(poll));
    QVERIFY(Child<QCheckBox>(&editor, "chkEndDate")->isChecked());
    QCOMPARE(Child<QDateTimeEdit>(&editor, "dtpEndDate")->dateTime(),
             QDateTime(QDate(2027, 1, 31), QTime(18, 30)));
    // Switched off: none again.
    Child<QCheckBox>(&editor, "chkEndDate")->setChecked(false);
    Child<QPushButton>(&editor, "btnSave")->click();
    // No closing time is stored as 0, not as null, so code that reads EndDate must test for 0.
    QCOMPARE(Int("select count(*) from Poll where EndDate=0 and PollID=?1", {poll}), int64_t{1});
  }

  void theRuleIsSaidInWordsAndResultsCanWaitForTheEnd() {
    const int64_t poll = StoredPoll("评选", {{"甲", ""}});
    TfrmSetPoll editor(Main(), &Main());
    editor.InitPoll(true, static_cast<int32_t>(poll));
    // The same label is read again after each change. Its text has to follow the fields at once,
    // before any save.
    auto* rule = Child<QLabel>(&editor, "lblRule");
    QVERIFY(rule->text().contains(QString::fromUtf8("每个浏览器每天可投一次")));  // a new site
    Child<QSpinBox>(&editor, "spnAllowVotes")->setValue(3);
    QVERIFY(rule->text().contains(QString::fromUtf8("每次最多选 3 项")));
    Child<QComboBox>(&editor, "selType")->setCurrentIndex(1);
    QVERIFY(rule->text().startsWith(QString::fromUtf8("实名投票")));
    auto* atEnd = Child<QCheckBox>(&editor, "chkStatsAtEnd");
    // Waiting for the end makes sense only when results are shown at all, so this box is disabled
    // while the other is off.
    Child<QCheckBox>(&editor, "chkCanViewStats")->setChecked(false);
    QVERIFY(!atEnd->isEnabled());
    Child<QCheckBox>(&editor, "chkCanViewStats")->setChecked(true);
    atEnd->setChecked(true);
    Child<QPushButton>(&editor, "btnSave")->click();
    // Two check boxes share the one column CanViewStats; with both on it holds StatsAfterClosing.
    QCOMPARE(Int("select CanViewStats from Poll where PollID=?1", {poll}),
             int64_t{StatsAfterClosing});
    TfrmSetPoll again(Main(), &Main());
    again.InitPoll(true, static_cast<int32_t>(poll));
    QVERIFY(Child<QCheckBox>(&again, "chkStatsAtEnd")->isChecked());
  }

  // Deletes two targets from the second poll. One is also linked to the first poll and loses only
  // its link and votes here; the other belongs to this poll alone and goes with its rows and
  // files.
  void deletingFromAStoredPollKeepsWhatOtherPollsShare() {
    std::vector<int64_t> a, b;
    const int64_t first = StoredPoll("甲", {{"共享", ""}}, &a);
    const int64_t second = StoredPoll("乙", {{"独有", "Attachment/Poll/9/own.jpg"}}, &b);
    const int64_t shared = a[0], own = b[0];
    Db().RunTransaction([&] {
      // The shared target now has two links. It also gets three votes, one in the first poll and
      // two in the second.
      LinkTarget(Db(), second, shared);
      for (int64_t poll : {first, second, second}) Db().InsertVote(poll, shared, 0, "1.2.3.4");
      InsertAttachment(Db(), TAttachmentHost::Target, own, "x", "x.png");
    });
    fs::create_directories(Web() / "Attachment/Poll/9");
    std::ofstream((Web() / "Attachment/Poll/9/own.jpg").string()) << "photo";
    // Note files lie in a folder named after the target's number.
    const fs::path notes = Web() / "Attachment/Note/Target" / std::to_string(own);
    fs::create_directories(notes);
    std::ofstream((notes / "Target_1_1.png").string()) << "note";

    TfrmSetPoll editor(Main(), &Main());
    editor.InitPoll(true, static_cast<int32_t>(second));
    SelectRow(&editor, static_cast<int>(shared));
    Child<QAction>(&editor, "acDeleteTarget")->trigger();
    // The target survives because the first poll still links it. Its link and both votes in the
    // second poll go, while the one vote in the first poll stays.
    QCOMPARE(Int("select count(*) from Target where TargetID=?1", {shared}), int64_t{1});
    QCOMPARE(Int("select count(*) from JoinTarget where TargetID=?1", {shared}), int64_t{1});
    QCOMPARE(Int("select count(*) from JoinUser where PollID=?1", {first}), int64_t{1});
    QCOMPARE(Int("select count(*) from JoinUser where PollID=?1", {second}), int64_t{0});

    SelectRow(&editor, static_cast<int>(own));
    Child<QAction>(&editor, "acDeleteTarget")->trigger();
    // This was the last link, so the target goes with its attachment row, its photo and its whole
    // note folder.
    QCOMPARE(Int("select count(*) from Target where TargetID=?1", {own}), int64_t{0});
    QCOMPARE(Int("select count(*) from Attachment"), int64_t{0});
    QVERIFY(!fs::exists(Web() / "Attachment/Poll/9/own.jpg"));
    QVERIFY(!fs::exists(notes));
    QVERIFY(RowNames(&editor).isEmpty());
  }

  // The expected name is the host's number followed by the attachment's. Values are streamed in
  // the order of the columns.
  void mediaFilesAreNumberedByHostAndRow_data() {
    QTest::addColumn<int>("highestPoll");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("expected");
    QTest::newRow("poll 12 after attachment 40") << 12 << true << "Poll/12/Poll_12_41.png";
    // The poll has no row yet, so its name takes the next number in advance: 9 + 1 = 10.
    QTest::newRow("new poll after poll 9") << 9 << false << "Poll/10/Poll_10_41.png";
  }

  void mediaFilesAreNumberedByHostAndRow() {
    QFETCH(int, highestPoll);
    QFETCH(bool, stored);
    QFETCH(QString, expected);
    QVERIFY(Db().ExecSQL("insert into Poll (PollID,Title,CreateDate) values (?1,'p',0)",
                         {int64_t{highestPoll}}));
    // Attachment 40 is inserted and deleted again. The table is empty when the picture is added,
    // so taking the highest row plus one would give 1; the expected 41 has to come from the last
    // number the database gave out.
    QVERIFY(
        Db().ExecSQL("insert into Attachment (AttachmentID,HostID,FilePath) values (40,1,'gone')"));
    QVERIFY(Db().ExecSQL("delete from Attachment"));
    TfrmSetPoll editor(Main(), &Main());
    editor.InitPoll(stored, highestPoll);
    const QString picture = Picture("photo.png");
    Answer(picture);
    // The search starts at edtContent, so the button is sure to belong to that editor.
    Child<QToolButton>(Child<QWidget>(&editor, "edtContent"), "btnImage")->click();
    QCOMPARE(Asked().last(),
             QString::fromUtf8("HTML文本编辑器 - 插入图片|JPEG (*.jpg;*.jpeg;*.jpe)|*.jpg;*.jpeg;"
                               "*.jpe|GIF (*.gif)|*.gif|PNG  (*.png)|*.png|BMP (*.bmp)|*.bmp"));
    const fs::path file = Web() / "Attachment/Note" / expected.toStdString();
    QVERIFY(IsFile(file));
    const auto row = Db().GetTable(
        "select AttachmentID,HostID,AttachmentTypeID,FilePath,"
        "OrignFilename from Attachment");
    QCOMPARE(row->RowCount(), 1);
    QCOMPARE(row->FieldAsInteger(0), int64_t{41});
    // The row names its host by the same number as the file name: 12 for the stored poll, 10 for
    // the new one.
    QCOMPARE(row->FieldAsInteger(1), int64_t{stored ? highestPoll : highestPoll + 1});
    QCOMPARE(row->FieldAsInteger(2), int64_t{0});
    // The row keeps the absolute path, while the text below refers to the file relative to the web
    // folder.
    QCOMPARE(fs::path(row->FieldAsString(3)), fs::absolute(file));
    QCOMPARE(row->FieldAsString(4), std::string("photo.png"));
    QCOMPARE(Child<THTMLEdit>(&editor, "edtContent")->Text(),
             "<img src=\"Attachment/Note/" + expected + "\" border=0>");
    // The field must take input again once the picture is in.
    QVERIFY(Child<THTMLEdit>(&editor, "edtContent")->isEnabled());
  }

  // A target of an unsaved poll has no number to file media under. The button must warn and leave
  // both the text and the Attachment table as they were.
  void mediaOfATargetWaitsForAStoredPoll() {
    TfrmSetPoll editor(Main(), &Main());
    editor.InitPoll(false, 0);
    WhenShown<TfrmSetTarget>([](TfrmSetTarget* d) {
      Child<QToolButton>(Child<QWidget>(d, "edtNote"), "btnFlash")->click();
      QVERIFY(Child<THTMLEdit>(d, "edtNote")->Text().isEmpty());
      // Closing the dialog lets the trigger below return.
      d->reject();
    });
    Child<QAction>(&editor, "acNewTarget")->trigger();
    QCOMPARE(Asked(),
             QStringList({QString::fromUtf8("警告|请在投票保存后再重新编辑多媒体文件。")}));
    QCOMPARE(Int("select count(*) from Attachment"), int64_t{0});
  }

  void aStoredTargetIsPickedAsAShared() {
    std::vector<int64_t> ids;
    // The second name holds a percent sign and quotes, both of which could upset a search put
    // together as SQL.
    const int64_t first = StoredPoll("甲", {{"张三", ""}, {"50%\"折扣\"", ""}}, &ids);
    // A new poll links the picked target when it is saved; a search for "%"
    // finds only the name with a percent sign.
    TfrmSetPoll editor(Main(), &Main());
    editor.InitPoll(false, 0);
    Child<QLineEdit>(&editor, "txtTitle")->setText(QString::fromUtf8("新投票"));
    WhenShown<TfrmSelectTarget>([](TfrmSelectTarget* d) {
      auto* list = Child<QTreeWidget>(d, "lstFound");
      QCOMPARE(list->topLevelItemCount(), 2);
      // Taken as a LIKE wildcard, "%" would match both names; the expected single row shows that
      // it is searched for literally.
      Child<QLineEdit>(d, "txtSearch")->setText("%");
      Child<QPushButton>(d, "btnSearch")->click();
      QCOMPARE(list->topLevelItemCount(), 1);
      // "zs" occurs in no name. It finds 张三 through the keyword, zhang san.
      Child<QLineEdit>(d, "txtSearch")->setText("zs");
      Child<QPushButton>(d, "btnSearch")->click();
      QCOMPARE(list->topLevelItemCount(), 1);
      list->setCurrentItem(list->topLevelItem(0));
      Child<QPushButton>(d, "btnAdd")->click();
      // An added target leaves the list at once, so it cannot be picked twice.
      QCOMPARE(list->topLevelItemCount(), 0);
      // Rejecting the dialog does not undo the pick, because the add button has already passed it
      // on.
      d->reject();
    });
    Child<QAction>(&editor, "acSelectTarget")->trigger();
    QCOMPARE(RowNames(&editor), QStringList({"张三"}));
    Child<QPushButton>(&editor, "btnSave")->click();
    QVERIFY(editor.Saved());
    const int64_t second = Int("select max(PollID) from Poll");
    // Still two targets: the new poll links the existing row instead of copying it.
    QCOMPARE(Int("select count(*) from Target"), int64_t{2});
    QCOMPARE(Int("select TargetID from JoinTarget where PollID=?1", {second}), ids[0]);

    // A stored poll links it at once; its own targets are not offered.
    TfrmSetPoll stored(Main(), &Main());
    stored.InitPoll(true, static_cast<int32_t>(second));
    WhenShown<TfrmSelectTarget>([](TfrmSelectTarget* d) {
      auto* list = Child<QTreeWidget>(d, "lstFound");
      // The second poll already has 张三, so only the other of the two targets is offered.
      QCOMPARE(list->topLevelItemCount(), 1);
      list->setCurrentItem(list->topLevelItem(0));
      Child<QPushButton>(d, "btnAdd")->click();
      d->reject();
    });
    Child<QAction>(&stored, "acSelectTarget")->trigger();
    // Both links are there without a save, and the first poll keeps its own two.
    QCOMPARE(Int("select count(*) from JoinTarget where PollID=?1", {second}), int64_t{2});
    QCOMPARE(Int("select count(*) from JoinTarget where PollID=?1", {first}), int64_t{2});
  }

  // `from` and `length` mark the selection, and an empty `answer` means that none is queued.
  void formattingButtons_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("answer");  // "-": cancelled
    QTest::addColumn<QString>("expected");
    const QString longWord(300, 'x');
    // Eight characters from position 1 are "  word  ". The outer blanks are dropped from the text
    // altogether, not moved outside the tags.
    QTest::newRow("bold trims") << "a  word  b" << 1 << 8 << "btnBold"
                                << ""
                                << "a<b>word</b>b";
    // With nothing selected, a pair of tags would enclose nothing, so the text stays as it is.
    QTest::newRow("bold, nothing selected") << "ab" << 1 << 0 << "btnBold"
                                            << ""
                                            << "ab";
    // This button inserts something of its own, so it works without a selection, as the table
    // button does.
    QTest::newRow("blank, nothing selected") << "ab" << 1 << 0 << "btnBlank"
                                             << ""
                                             << "a&nbsp;b";
    QTest::newRow("blank replaces") << "a word" << 2 << 4 << "btnBlank"
                                    << ""
                                    << "a &nbsp;";
    QTest::newRow("table, nothing selected") << "ab" << 1 << 0 << "btnTable"
                                             << ""
                                             << "a<table border=0><tr><td></td></tr></table>b";
    // A selection of 300 characters must come through whole.
    QTest::newRow("long selection") << longWord << 0 << 300 << "btnSup"
                                    << ""
                                    << "<sup>" + longWord + "</sup>";
    // The colour is written in capitals whatever the case of the answer.
    QTest::newRow("green") << " go " << 0 << 4 << "btnFontColor"
                           << "#00ff00"
                           << "<font color=\"#00FF00\">go</font>";
    // Cancelling adds no tag, yet the selection has already been trimmed: " go " becomes "go".
    QTest::newRow("colour cancelled") << " go " << 0 << 4 << "btnFontColor"
                                      << "-"
                                      << "go";
    // The blanks around the address are removed before it is checked and used.
    QTest::newRow("link") << "site" << 0 << 4 << "btnURL"
                          << " http://q.cn "
                          << "<a href=\"http://q.cn\" target=\"_blank\">site</a>";
    QTest::newRow("link of another scheme") << "site" << 0 << 4 << "btnURL"
                                            << "ftp://q.cn"
                                            << "site";
    // The check of the scheme is case-sensitive, so capitals are turned down too.
    QTest::newRow("link in capitals") << "site" << 0 << 4 << "btnURL"
                                      << "HTTP://Q.CN"
                                      << "site";
    // The preset alone has the right beginning but no address after it, so it makes no link
    // either.
    QTest::newRow("link left as preset") << "site" << 0 << 4 << "btnURL"
                                         << "http://"
                                         << "site";
  }

  void formattingButtons() {
    QFETCH(QString, text);
    QFETCH(int, from);
    QFETCH(int, length);
    QFETCH(QString, button);
    QFETCH(QString, answer);
    QFETCH(QString, expected);
    // The editor needs no poll or parent for these buttons. The console from init() is still
    // needed, because it installs the dialog hook.
    THTMLEdit edit;
    auto* field = Child<QPlainTextEdit>(&edit, "txtHtml");
    field->setPlainText(text);
    QTextCursor cursor = field->textCursor();
    // The first call sets the anchor and the second moves only the position. For 1 and 8 this
    // selects positions 1 up to, not including, 9.
    cursor.setPosition(from);
    cursor.setPosition(from + length, QTextCursor::KeepAnchor);
    // textCursor() returns a copy, so the selection takes effect only when it is set back.
    field->setTextCursor(cursor);
    if (!answer.isEmpty()) Answer(answer == "-" ? std::nullopt : std::optional<QString>(answer));
    Child<QToolButton>(&edit, button.toUtf8().constData())->click();
    QCOMPARE(edit.Text(), expected);
    // Comparing the whole list also shows that the button asked exactly once.
    if (button == "btnURL")
      QCOMPARE(Asked(),
               QStringList({QString::fromUtf8("HTML文本编辑器 - 创建链接|请输入链接地址：")}));
    if (button == "btnFontColor")
      QCOMPARE(Asked(), QStringList({QString::fromUtf8("HTML文本编辑器 - 设置字体颜色|")}));
  }

  // Reading turns <br> in either case into line breaks, and Text() returns them as "\r\n". It is
  // not the stored form, in which the editors' saves write <br>.
  void lineBreaksReadAndWritten() {
    THTMLEdit edit;
    edit.SetText("one<br>two<BR>three");
    QCOMPARE(Child<QPlainTextEdit>(&edit, "txtHtml")->blockCount(), 3);
    QCOMPARE(edit.Text(), QString("one\r\ntwo\r\nthree"));
    edit.SetText("");  // an empty value changes nothing
    QCOMPARE(edit.Text(), QString("one\r\ntwo\r\nthree"));
    // Inserting nothing must not replace or shorten the text either.
    edit.InsertText("");
    QCOMPARE(edit.Text(), QString("one\r\ntwo\r\nthree"));
  }
};

// Widgets need a QApplication, which QTEST_MAIN creates before it runs the slots. The moc file is
// included after the class because Q_OBJECT is used in a .cpp file.
QTEST_MAIN(EditorTest)
#include "EditorTest.moc"
