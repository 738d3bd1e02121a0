// The poll list manager's commands without any window: delete a poll with
// everything only it owns, copy a poll, and load a poll's targets for the
// gallery. One editing thread at a time (the console's, or the browser
// administration's handlers under its lock).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Attachments.h"
#include "data/PollList.h"

namespace quorin {

// Takes target `targetId` out of poll `pollId`: when other polls share it,
// only its link and its votes in this poll go; otherwise the target row with
// its votes, attachment rows, photo file (photo: its stored path) and note
// folder. The files go only when the row did. False when a statement failed
// (logged).
bool RemovePollTarget(TDBQuorin& db, const TAttachmentFolders& folders, int64_t pollId,
                      int64_t targetId, const std::string& photo);

// Deletes poll `pollId`: each of its targets as RemovePollTarget does, then
// the poll row with its votes and attachment rows, its intro picture, its
// photo folder when that is left empty, and its note folder. A failing
// step is logged and the rest still runs.
void DeletePoll(TDBQuorin& db, const TAttachmentFolders& folders, int64_t pollId);

// Copies poll `pollId` into a new offline poll titled with " - 副本" added:
// the same options and targets (shared, not duplicated), a copy of its intro
// picture and of the files its description embeds, filed under the new
// number with the description pointing at them. The new number; 0 when
// anything failed (logged; nothing of the copy is left).
int64_t CopyPoll(TDBQuorin& db, const TAttachmentFolders& folders, int64_t pollId);
inline constexpr const char* CopySuffix = " - 副本";

// A gallery tile: a target of the poll with its votes.
struct TGalleryTile {
  int64_t TargetID = 0;
  std::string Caption;            // name + "[" + votes + "]"
  std::filesystem::path Picture;  // may not exist
};

// The poll's targets, most votes first (SortByVotes over the targets by
// number, newest first); a target without a photo shows `noPhoto`.
std::vector<TGalleryTile> LoadPollTargets(TDBQuorin& db, const TAttachmentFolders& folders,
                                          const std::filesystem::path& noPhoto, int64_t pollId);

}  // namespace quorin
