// The work of the poll editor and the target editor, without any window:
// what they hold while open, the rows they write and the files they copy,
// move and delete. The console's dialogs show this state and call these
// commands; tests can drive them directly.
//
// A new poll lives in memory (and its pictures in the scratch folder) until
// Save writes it in one transaction. For a stored poll the target and
// picture commands write at once and Save writes the poll's own columns.
//
// File errors raise std::runtime_error; the console shows them. Database
// failures of Save and AddTarget are logged and reported as false; those of
// the other commands are logged only. One editing thread at a time (the
// console's, or the browser administration's handlers under its lock).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "Attachments.h"

namespace quorin {

class TPollEditor {
 public:
  TPollEditor(TDBQuorin& db, std::filesystem::path web);

  // Prepares for a new poll (pollExists false) or for stored poll `pollId`:
  // empties the scratch folder, resets the record and loads a stored poll
  // with its targets (newest first).
  void Init(bool pollExists, int32_t pollId);

  bool PollExists() const { return pollExists_; }
  bool Saved() const { return saved_; }
  const TPoll& Record() const { return poll_; }
  const TAttachmentFolders& Folders() const { return folders_; }
  TDBQuorin& Database() { return db_; }

  // Writes the poll as the dialog shows it (title and description as typed:
  // they are trimmed, the description's CR LF stored as "<br>", the key made
  // from the title here). A new poll is inserted with its pictures and
  // targets. False, rolled back and logged, when a statement failed; the
  // files of a new poll are back in the scratch folder then, so a later
  // Save finds them.
  bool Save(const TPollFields& shown);

  // ---- targets: rows are identified by their number ----

  // The number a target added now gets while not stored.
  int32_t NextNumber() const { return static_cast<int32_t>(poll_.Targets.size()) + 1; }
  // The live (not deleted) entry numbered n, or null.
  const TPollTarget* FindTarget(int32_t n) const;
  // Adds the target editor's new target: a stored poll stores it (row, link,
  // photo moved from the scratch folder) at once. False when that failed
  // (logged; nothing added).
  bool AddTarget(TPollTarget target);
  // Takes the target editor's changes (name, note, photo) into entry n.
  void ReplaceTarget(int32_t n, const TPollTarget& edited);
  // Removes entry n: from a stored poll at once (only its link and votes in
  // this poll when other polls share the target; otherwise the target with
  // its photo, attachments and note folder); from a new poll its scratch
  // photo. Deleted entries keep their place with TargetID 0.
  void DeleteTarget(int32_t n);
  // Adds a stored target to this poll as a shared one: linked at once for a
  // stored poll, at Save for a new one. False when it is already in the
  // poll or the link failed.
  bool AddStoredTarget(const TStoredTarget& target);
  // For a new poll: the stored target that entry n stands for, if it is a
  // shared one (with the poll whose picture folder holds its photo).
  std::optional<TStoredTarget> SharedTarget(int32_t n) const;

  // ---- the intro picture ----

  // Copies the chosen picture in (a stored poll: its place under
  // Attachment/Poll, written at once; a new poll: the scratch folder).
  void SetIntroImage(const std::filesystem::path& chosen, const TCopyTick& tick);
  void ClearIntroImage();
  // The picture to show; empty for the built-in one.
  std::filesystem::path IntroImageFile() const;
  // The file a target's photo is in now (scratch copy or stored file);
  // empty when there is none.
  std::filesystem::path PhotoFile(const TPollTarget& target) const;

 private:
  bool SaveNew(const TPollFields& fields);
  TPollTarget* Entry(int32_t n);

  TDBQuorin& db_;
  TAttachmentFolders folders_;
  bool pollExists_ = false;
  bool saved_ = false;
  TPoll poll_;
  std::map<int32_t, TStoredTarget> shared_;  // new poll: entry number -> stored target
};

// The target editor's work for one target of the poll being edited.
class TTargetEditor {
 public:
  TTargetEditor(TDBQuorin& db, std::filesystem::path web);

  // pollExists/targetExists as the poll editor knows them; n the target's
  // number (stored number, or the entry number while not stored). `poll`
  // gives the entries of a poll not yet stored.
  void Init(bool pollExists, bool targetExists, int32_t pollId, int32_t n, const TPoll& poll);

  // Written to the database at once (a stored target of a stored poll).
  bool Stored() const { return pollExists_ && targetExists_; }
  bool TargetExists() const { return targetExists_; }
  bool Saved() const { return saved_; }
  const TPollTarget& Record() const { return target_; }

  // Takes the name and note as typed (trimmed here); a stored target is
  // updated with its key. False when that update failed (logged).
  bool Save(const std::string& name, const std::string& note);
  // For a stored target: the file of its current stored photo, when there
  // is one (it is deleted by SetPhoto).
  std::filesystem::path StoredPhotoFile();
  void SetPhoto(const std::filesystem::path& chosen, const TCopyTick& tick);
  void ClearPhoto();
  // The picture to show; empty for the built-in one.
  std::filesystem::path PhotoFile() const;

 private:
  TDBQuorin& db_;
  TAttachmentFolders folders_;
  bool pollExists_ = false, targetExists_ = false, saved_ = false;
  TPollTarget target_;
};

}  // namespace quorin
