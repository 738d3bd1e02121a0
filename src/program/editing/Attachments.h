// The files of polls and targets under the web folder, and the media
// insertion of the description and note editors.
//
// Layout (P a poll number, N a target number, A an Attachment row number,
// ".ext" the chosen file's extension as written):
//   Attachment/Temp/                 pictures chosen for what is not stored yet
//   Attachment/Poll/P.ext            poll P's intro picture
//   Attachment/Poll/P/N.ext          target N's photo, filed with poll P
//   Attachment/Note/Poll/P/Poll_P_A.ext       files embedded in P's description
//   Attachment/Note/Target/N/Target_N_A.ext   files embedded in N's note
// Stored paths are relative to the web folder with "/" separators.
//
// File errors raise std::runtime_error with the reason; database errors
// raise ESqliteException. One editing thread at a time (the console's, or
// the browser administration's handlers under its lock).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/FileCopy.h"
#include "data/PollEdits.h"

namespace quorin {

class TAttachmentFolders {
 public:
  explicit TAttachmentFolders(std::filesystem::path web) : web_(std::move(web)) {}

  const std::filesystem::path& Web() const { return web_; }
  std::filesystem::path Scratch() const { return web_ / "Attachment" / "Temp"; }
  // The file a stored path names.
  std::filesystem::path File(const std::string& stored) const { return web_ / stored; }
  // The folder of the files embedded in a poll's description or a target's note.
  std::filesystem::path NoteFolder(TAttachmentHost host, int64_t id) const;

  static std::string IntroImagePath(int64_t poll, const std::string& extension);
  static std::string TargetPhotoPath(int64_t poll, int64_t target, const std::string& extension);

 private:
  std::filesystem::path web_;
};

// The chosen file's extension with its dot, as written ("" for none).
std::string ExtensionOf(const std::filesystem::path& file);

// Told of every file CopyInto and MoveInto put in place (the thumbnails
// watch for pictures, Thumbnails.h); one for the process, empty for none.
// Called on the copying thread; must not copy files itself.
using TFileListener = std::function<void(const std::filesystem::path& file)>;
void SetFileListener(TFileListener listener);

// Copies `from` to `to` (replacing it), creating `to`'s folder when missing.
void CopyInto(const std::filesystem::path& from, const std::filesystem::path& to,
              const TCopyTick& tick);
// Moves a file, creating the destination's folder when missing.
void MoveInto(const std::filesystem::path& from, const std::filesystem::path& to);
// Deletes a plain file when it exists; true when one was deleted.
bool RemoveFile(const std::filesystem::path& file) noexcept;
// Deletes the plain files directly in `folder` and then the folder when it
// is empty; nothing when it does not exist.
void RemoveFolderFiles(const std::filesystem::path& folder) noexcept;

// Media kinds of the editors' four media buttons.
enum class TMediaKind { Picture = 1, Flash = 2, WindowsMedia = 3, Real = 4 };

// The open-file dialog's title and filter ("description|patterns|..." pairs)
// for a media kind.
const char* MediaDialogTitle(TMediaKind kind);
const char* MediaDialogFilter(TMediaKind kind);

// Files `chosen` as an attachment of poll or target `hostId` (0: a poll not
// stored yet, filed under the number it is expected to get): copies it into
// the host's note folder as "<Poll|Target>_H_A.ext", adds its Attachment row
// and returns the HTML that embeds it. A file copied before a failing insert
// stays in the folder.
std::string InsertMedia(TDBQuorin& db, const TAttachmentFolders& folders, TAttachmentHost host,
                        TMediaKind kind, int64_t hostId, const std::filesystem::path& chosen,
                        const TCopyTick& tick);

}  // namespace quorin
