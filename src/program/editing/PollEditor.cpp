/*
 * Keeps one poll, or one target of it, in memory while it is edited and carries the changes over
 * to rows and picture files. Most commands branch on whether the poll is stored: if so, pictures
 * lie under their attachment paths, otherwise under short names in the scratch folder. TargetID
 * follows the same split, being the database number in a stored poll and a running entry number in
 * a new one, with 0 marking a deleted entry. Init must come first; SaveNew then swaps entry
 * numbers and scratch names for stored ones and switches the editor to stored mode.
 */
#include "PollEditor.h"

#include <algorithm>
#include <vector>

#include "PollCommands.h"
#include "core/Log.h"
#include "core/Text.h"
#include "data/KeyWord.h"

namespace quorin {

namespace fs = std::filesystem;

namespace {

// Files moved during one save, so a failed save can put them back.
class TMoves {
 public:
  void Move(const fs::path& from, const fs::path& to) {
    MoveInto(from, to);
    // Recorded only after MoveInto has returned, so a move that threw is not among those Undo
    // reverses.
    done_.push_back({from, to});
  }
  // Puts every moved file back where it was, newest first; failures logged.
  void Undo() noexcept {
    for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
      // The try sits inside the loop so that one file that can't be moved doesn't keep the others
      // from going back; an exception leaving this noexcept method would end the program.
      try {
        MoveInto(it->second, it->first);
      } catch (const std::exception& e) {
        Log(e.what());
      }
    }
    done_.clear();
  }

 private:
  std::vector<std::pair<fs::path, fs::path>> done_;
};

bool Exists(const fs::path& file) {
  std::error_code ec;
  // With the error_code overload a missing or unreadable path counts as absent instead of
  // throwing, and a folder doesn't count as a file.
  return !file.empty() && fs::is_regular_file(file, ec);
}

}  // namespace

// ---- TPollEditor ----

TPollEditor::TPollEditor(TDBQuorin& db, fs::path web) : db_(db), folders_(std::move(web)) {}

void TPollEditor::Init(bool pollExists, int32_t pollId) {
  pollExists_ = pollExists;
  std::error_code ec;
  // Scratch names repeat from poll to poll ("Poll" or an entry number plus the extension), so a
  // leftover file could be taken for a picture of the next poll. If the folder doesn't exist yet,
  // ec is set, the loop has nothing to visit, and the folder is created below.
  for (const auto& entry : fs::directory_iterator(folders_.Scratch(), ec))
    if (entry.is_regular_file(ec)) fs::remove(entry.path(), ec);
  fs::create_directories(folders_.Scratch(), ec);
  saved_ = false;
  poll_ = TPoll{};
  poll_.AllowVotes = 1;
  poll_.CanViewStats = 1;
  poll_.CreateDate = NowLocal();
  shared_.clear();
  if (pollExists) {
    TPoll stored;
    db_.ReadPoll(pollId, stByVotes, stored);
    poll_ = std::move(stored);
  }
}

bool TPollEditor::Save(const TPollFields& shown) {
  TPollFields fields = shown;
  fields.Title = Trim(shown.Title);
  // Trimming comes before the conversion, because outer line breaks already turned into "<br>"
  // would no longer be white space to strip.
  fields.Content = LineBreaksToBr(Trim(shown.Content));
  fields.KeyWord = KeyWordOf(fields.Title);
  const bool ok = pollExists_ ? db_.RunTransaction([&] { UpdatePoll(db_, poll_.PollID, fields); })
                              : SaveNew(fields);
  if (!ok) return false;
  // Reached only after the write succeeded, so after a failed save the record still holds the
  // values from before.
  poll_.PollTypeID = static_cast<uint8_t>(fields.PollTypeID);
  poll_.Title = fields.Title;
  poll_.Content = fields.Content;
  poll_.KeyWord = fields.KeyWord;
  poll_.CanRepost = static_cast<uint8_t>(fields.CanRepost);
  poll_.AllowVotes = static_cast<int32_t>(fields.AllowVotes);
  poll_.CanViewStats = static_cast<uint8_t>(fields.CanViewStats);
  poll_.EndDate = fields.EndDate;
  poll_.Active = static_cast<uint8_t>(fields.Active);
  saved_ = true;
  return true;
}

// Works on a copy of the record and notes each file move, so that on failure poll_ is unchanged
// and the moves can be reversed. The poll row goes in first because picture paths and links need
// its number.
bool TPollEditor::SaveNew(const TPollFields& fields) {
  TPoll saved = poll_;  // taken over only when everything was written
  TMoves moves;
  const bool ok = db_.RunTransaction([&] {
    const int64_t poll = InsertPoll(db_, fields);
    saved.PollID = static_cast<int32_t>(poll);
    const fs::path intro = folders_.Scratch() / saved.IntroImage;
    if (!saved.IntroImage.empty() && Exists(intro)) {
      const std::string path = TAttachmentFolders::IntroImagePath(poll, ExtensionOf(intro));
      moves.Move(intro, folders_.File(path));
      saved.IntroImage = path;
      SetPollIntroImageStep(db_, poll, path);
    }
    for (TPollTarget& t : saved.Targets) {
      // Deleted entries are not written, though they keep their place in the list.
      if (t.TargetID <= 0) continue;
      t.PollID = saved.PollID;
      if (const auto shared = shared_.find(t.TargetID); shared != shared_.end()) {
        // The entry number gives way to the stored target's own number. Only a link is written:
        // row and photo already exist and may serve other polls.
        t.TargetID = static_cast<int32_t>(shared->second.TargetID);
        LinkTarget(db_, poll, t.TargetID);
        continue;
      }
      // The photo path contains the target's number, which exists only after the insert. The row
      // therefore starts with the scratch name, and SetTargetPhotoStep replaces it once the file
      // has moved.
      const int64_t target = InsertTarget(db_, t.Name, t.Photo, t.Note, KeyWordOf(t.Name));
      t.TargetID = static_cast<int32_t>(target);
      const fs::path photo = folders_.Scratch() / t.Photo;
      if (!t.Photo.empty() && Exists(photo)) {
        const std::string path =
            TAttachmentFolders::TargetPhotoPath(poll, target, ExtensionOf(photo));
        moves.Move(photo, folders_.File(path));
        t.Photo = path;
        SetTargetPhotoStep(db_, target, path);
      }
      LinkTarget(db_, poll, target);
    }
  });
  if (!ok) {
    moves.Undo();
    return false;
  }
  poll_ = std::move(saved);
  // The keys are entry numbers, which mean nothing now that the entries carry database numbers; a
  // leftover key 2 could be mistaken for stored target 2.
  shared_.clear();
  pollExists_ = true;
  return true;
}

const TPollTarget* TPollEditor::FindTarget(int32_t n) const {
  // Deleted entries all carry 0, so without this test a search for 0 would find one of them.
  if (n <= 0) return nullptr;
  for (const TPollTarget& t : poll_.Targets)
    if (t.TargetID == n) return &t;
  return nullptr;
}

TPollTarget* TPollEditor::Entry(int32_t n) {
  // The cast is sound because this method is not const, so poll_ can be changed here. The pointer
  // holds only until Targets next grows.
  return const_cast<TPollTarget*>(FindTarget(n));
}

bool TPollEditor::AddTarget(TPollTarget target) {
  target.PollID = poll_.PollID;
  if (!pollExists_) {
    poll_.Targets.push_back(std::move(target));
    return true;
  }
  const int64_t poll = poll_.PollID;
  int64_t id = 0;
  // Row and link share one transaction, so a failed link leaves no target row behind that belongs
  // to no poll.
  if (!db_.RunTransaction([&] {
        id = InsertTarget(db_, target.Name, target.Photo, LineBreaksToBr(target.Note),
                          KeyWordOf(target.Name));
        LinkTarget(db_, poll, id);
      }))
    return false;
  target.TargetID = static_cast<int32_t>(id);
  const fs::path photo = folders_.Scratch() / target.Photo;
  poll_.Targets.push_back(target);
  if (!target.Photo.empty() && Exists(photo)) {
    // The scratch file is named after the entry number, while the stored path needs the id the
    // insert has just given.
    const std::string path = TAttachmentFolders::TargetPhotoPath(poll, id, ExtensionOf(photo));
    MoveInto(photo, folders_.File(path));
    poll_.Targets.back().Photo = path;
    SetTargetPhoto(db_, id, path);
  }
  return true;
}

// Changes memory only; for a stored target, TTargetEditor::Save has already updated the row.
// Number and votes stay as they are, and an unknown n changes nothing.
void TPollEditor::ReplaceTarget(int32_t n, const TPollTarget& edited) {
  if (TPollTarget* t = Entry(n)) {
    t->Name = edited.Name;
    t->Note = edited.Note;
    t->Photo = edited.Photo;
  }
}

void TPollEditor::DeleteTarget(int32_t n) {
  TPollTarget* t = Entry(n);
  if (!t) return;
  if (pollExists_) {
    // If the database refused, the entry stays, so the list still matches the rows.
    if (!RemovePollTarget(db_, folders_, poll_.PollID, n, t->Photo)) return;
  } else if (shared_.erase(n) == 0 && !t->Photo.empty()) {
    RemoveFile(folders_.Scratch() / t->Photo);  // a shared target's photo is not ours
  }
  // The slot is kept so that NextNumber doesn't hand out a number twice: with three entries and
  // the second deleted, the size is still 3 and the next number is 4.
  t->TargetID = 0;
}

bool TPollEditor::AddStoredTarget(const TStoredTarget& stored) {
  // In a stored poll the entries carry database numbers and can be compared directly. In a new
  // poll they carry entry numbers, so the stored number has to be looked up through shared_.
  const bool present = pollExists_
                           ? FindTarget(static_cast<int32_t>(stored.TargetID)) != nullptr
                           : std::any_of(shared_.begin(), shared_.end(), [&](const auto& s) {
                               return s.second.TargetID == stored.TargetID && FindTarget(s.first);
                             });
  if (present || stored.TargetID <= 0) return false;
  TPollTarget entry = ReadTarget(db_, stored.TargetID);
  if (entry.TargetID == 0) return false;  // gone meanwhile
  entry.PollID = poll_.PollID;
  if (pollExists_) {
    if (!db_.RunTransaction([&] { LinkTarget(db_, poll_.PollID, stored.TargetID); })) return false;
  } else {
    // The number must be taken before push_back enlarges the list. Stored target 57 added after
    // two entries becomes entry 3, with shared_[3] remembering 57 until SaveNew puts it back.
    entry.TargetID = NextNumber();
    shared_[entry.TargetID] = stored;
  }
  poll_.Targets.push_back(std::move(entry));
  return true;
}

std::optional<TStoredTarget> TPollEditor::SharedTarget(int32_t n) const {
  const auto it = shared_.find(n);
  if (it == shared_.end()) return std::nullopt;
  return it->second;
}

void TPollEditor::SetIntroImage(const fs::path& chosen, const TCopyTick& tick) {
  const std::string extension = ExtensionOf(chosen);
  if (pollExists_) {
    const std::string path = TAttachmentFolders::IntroImagePath(poll_.PollID, extension);
    // The copy comes before the record and the row change, so if it throws, neither names a
    // picture that was not written.
    CopyInto(chosen, folders_.File(path), tick);
    poll_.IntroImage = path;
    SetPollIntroImage(db_, poll_.PollID, path);
  } else {
    CopyInto(chosen, folders_.Scratch() / ("Poll" + extension), tick);
    poll_.IntroImage = "Poll" + extension;
  }
}

void TPollEditor::ClearIntroImage() {
  if (pollExists_) {
    if (!poll_.IntroImage.empty()) RemoveFile(folders_.File(poll_.IntroImage));
    poll_.IntroImage.clear();
    SetPollIntroImage(db_, poll_.PollID, "");
  } else {
    if (!poll_.IntroImage.empty()) RemoveFile(folders_.Scratch() / poll_.IntroImage);
    poll_.IntroImage.clear();
  }
}

fs::path TPollEditor::IntroImageFile() const {
  if (poll_.IntroImage.empty()) return {};
  const fs::path file =
      pollExists_ ? folders_.File(poll_.IntroImage) : folders_.Scratch() / poll_.IntroImage;
  return Exists(file) ? file : fs::path();
}

fs::path TPollEditor::PhotoFile(const TPollTarget& target) const {
  if (target.Photo.empty()) return {};
  // A shared target's photo lies in the attachment folders even while the poll itself is still
  // unsaved.
  const bool stored = pollExists_ || shared_.count(target.TargetID) > 0;
  const fs::path file = stored ? folders_.File(target.Photo) : folders_.Scratch() / target.Photo;
  return Exists(file) ? file : fs::path();
}

// ---- TTargetEditor ----

TTargetEditor::TTargetEditor(TDBQuorin& db, fs::path web) : db_(db), folders_(std::move(web)) {}

void TTargetEditor::Init(bool pollExists, bool targetExists, int32_t pollId, int32_t n,
                         const TPoll& poll) {
  pollExists_ = pollExists;
  targetExists_ = targetExists;
  saved_ = false;
  target_ = TPollTarget{};
  target_.PollID = pollId;
  target_.TargetID = n;
  if (!targetExists) return;
  if (pollExists) {
    const TPollTarget stored = ReadTarget(db_, n);  // a vanished row reads empty
    target_.Name = stored.Name;
    target_.Note = stored.Note;
    target_.Photo = stored.Photo;
    return;
  }
  for (const TPollTarget& t : poll.Targets)
    if (t.TargetID == n) {
      target_ = t;
      break;
    }
}

bool TTargetEditor::Save(const std::string& name, const std::string& note) {
  target_.Name = Trim(name);
  // The record keeps plain line breaks for further editing; only the value sent to UpdateTarget
  // has them as "<br>".
  target_.Note = Trim(note);
  if (Stored() && !UpdateTarget(db_, target_.TargetID, target_.Name, LineBreaksToBr(target_.Note),
                                target_.Photo, KeyWordOf(target_.Name)))
    return false;
  saved_ = true;
  return true;
}

fs::path TTargetEditor::StoredPhotoFile() {
  if (!Stored()) return {};
  const std::string photo = ReadTarget(db_, target_.TargetID).Photo;
  return !photo.empty() && Exists(folders_.File(photo)) ? folders_.File(photo) : fs::path();
}

void TTargetEditor::SetPhoto(const fs::path& chosen, const TCopyTick& tick) {
  const std::string extension = ExtensionOf(chosen);
  if (Stored()) {
    RemoveFile(StoredPhotoFile());
    const std::string path =
        TAttachmentFolders::TargetPhotoPath(target_.PollID, target_.TargetID, extension);
    CopyInto(chosen, folders_.File(path), tick);
    target_.Photo = path;
    SetTargetPhoto(db_, target_.TargetID, path);
  } else {
    // A target not yet stored gets its entry number as file name, 3 plus the extension for entry
    // 3. AddTarget and SaveNew look for the scratch file under this name, taken from Photo.
    const std::string name = std::to_string(target_.TargetID) + extension;
    CopyInto(chosen, folders_.Scratch() / name, tick);
    target_.Photo = name;
  }
}

void TTargetEditor::ClearPhoto() {
  if (!target_.Photo.empty())
    RemoveFile(Stored() ? folders_.File(target_.Photo) : folders_.Scratch() / target_.Photo);
  target_.Photo.clear();
  if (Stored()) SetTargetPhoto(db_, target_.TargetID, "");
}

fs::path TTargetEditor::PhotoFile() const {
  if (target_.Photo.empty()) return {};
  const fs::path file =
      Stored() ? folders_.File(target_.Photo) : folders_.Scratch() / target_.Photo;
  return Exists(file) ? file : fs::path();
}

}  // namespace quorin
