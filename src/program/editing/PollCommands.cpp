/*
 * Carries out the commands on whole polls, where database rows and files must change together.
 * Deleting takes the row first and the files after it, so a failed write leaves the files in
 * place. Copying runs the other way: files are written inside the transaction and noted in a list,
 * because a rollback does not undo them. LoadPollTargets only reads, and prepares the tiles of a
 * poll's gallery.
 */
#include "PollCommands.h"

#include "core/Log.h"
#include "core/Text.h"

namespace quorin {

namespace fs = std::filesystem;

bool RemovePollTarget(TDBQuorin& db, const TAttachmentFolders& folders, int64_t pollId,
                      int64_t targetId, const std::string& photo) {
  // A target that another poll also uses loses only its link to this one; its row, photo and note
  // files stay for the other poll.
  if (TargetLinksElsewhere(db, targetId, pollId) > 0) return UnlinkTarget(db, pollId, targetId);
  if (!DeleteTargetRow(db, targetId)) return false;
  if (!photo.empty()) RemoveFile(folders.File(photo));
  RemoveFolderFiles(folders.NoteFolder(TAttachmentHost::Target, targetId));
  return true;
}

void DeletePoll(TDBQuorin& db, const TAttachmentFolders& folders, int64_t pollId) {
  // Targets go first, while their links to this poll can still be read.
  for (const TGalleryTarget& t : ReadPollTargets(db, pollId))
    RemovePollTarget(db, folders, pollId, t.TargetID, t.Photo);
  // Read now, because the path is gone with the row.
  const std::string intro = PollIntroImage(db, pollId);
  if (!DeletePollRow(db, pollId)) return;
  if (!intro.empty()) RemoveFile(folders.File(intro));
  std::error_code ec;
  // fs::remove takes only an empty folder. The photo of a target that lives on in another poll may
  // be filed here, and then the folder stays.
  fs::remove(folders.Web() / "Attachment" / "Poll" / std::to_string(pollId), ec);  // when empty
  RemoveFolderFiles(folders.NoteFolder(TAttachmentHost::Poll, pollId));
}

int64_t CopyPoll(TDBQuorin& db, const TAttachmentFolders& folders, int64_t pollId) {
  const std::string title = PollTitle(db, pollId);
  const std::string intro = PollIntroImage(db, pollId);
  const std::vector<TAttachmentRow> attachments =
      ReadAttachments(db, TAttachmentHost::Poll, pollId);
  std::vector<fs::path> copied;  // removed again when the copy fails
  int64_t copy = 0;
  const bool ok = db.RunTransaction([&] {
    copy = InsertPollCopy(db, pollId, title + CopySuffix);
    CopyPollLinks(db, pollId, copy);
    if (!intro.empty() && fs::is_regular_file(folders.File(intro))) {
      const std::string path = TAttachmentFolders::IntroImagePath(copy, ExtensionOf(intro));
      // Noted before the copying starts, so that a file left by a failed copy is removed too.
      copied.push_back(folders.File(path));
      CopyInto(folders.File(intro), copied.back(), {});
      SetPollIntroImageStep(db, copy, path);
    }
    std::string content = PollContent(db, copy);
    const std::string from = "Attachment/Note/Poll/" + std::to_string(pollId) + "/";
    const std::string to = "Attachment/Note/Poll/" + std::to_string(copy) + "/";
    for (const TAttachmentRow& a : attachments) {
      const fs::path source = a.FilePath;
      // An attachment whose file is gone is not copied, and its link in the text stays as it was.
      if (!fs::is_regular_file(source)) continue;
      // Predicted anew in each round, since the insert below uses the number up.
      const std::string name = "Poll_" + std::to_string(copy) + "_" +
                               std::to_string(PredictedAttachmentNumber(db)) + ExtensionOf(source);
      copied.push_back(folders.NoteFolder(TAttachmentHost::Poll, copy) / name);
      CopyInto(source, copied.back(), {});
      InsertAttachment(db, TAttachmentHost::Poll, copy, fs::absolute(copied.back()).string(),
                       a.OriginalName);
      // When poll 5 is copied to 9, "Attachment/Note/Poll/5/Poll_5_31.jpg" becomes, say,
      // "Attachment/Note/Poll/9/Poll_9_40.jpg". Without this the copy would show the first poll's
      // files and lose them when that poll is deleted.
      content = ReplaceAll(content, from + source.filename().string(), to + name);
    }
    // Stored once, after the last link has been changed.
    SetPollContentStep(db, copy, content);
  });
  if (ok) return copy;
  // The files go first; the call after it then clears the copy's note folder.
  for (const fs::path& file : copied) RemoveFile(file);
  RemoveFolderFiles(folders.NoteFolder(TAttachmentHost::Poll, copy));
  return 0;
}

std::vector<TGalleryTile> LoadPollTargets(TDBQuorin& db, const TAttachmentFolders& folders,
                                          const fs::path& noPhoto, int64_t pollId) {
  const std::vector<TGalleryTarget> targets = ReadPollTargets(db, pollId);
  // Only positions and vote counts are sorted; Index leads back to the target, whose data stays
  // where it is.
  std::vector<TVoteOrder> order;
  for (size_t i = 0; i < targets.size(); ++i)
    order.push_back({static_cast<int32_t>(i), static_cast<double>(targets[i].VoteCount)});
  SortByVotes(order);
  std::vector<TGalleryTile> tiles;
  for (const TVoteOrder& o : order) {
    const TGalleryTarget& t = targets[static_cast<size_t>(o.Index)];
    // The label is the name with its votes, as in "Name[12]".
    tiles.push_back({t.TargetID, t.Name + "[" + std::to_string(t.VoteCount) + "]",
                     t.Photo.empty() ? noPhoto : folders.File(t.Photo)});
  }
  return tiles;
}

}  // namespace quorin
