/*
 * Builds the paths under the web folder, puts files there and removes them, and files embedded
 * media with their database row and HTML. Copying and moving share one pattern: create the folder,
 * bring the file in whole, then tell the listener, which therefore hears of finished files only.
 * InsertMedia rests on this: it predicts the numbers that make up the file's name, copies, then
 * adds the row. The listener is the one state shared by the process and has its own mutex.
 */
#include "Attachments.h"

#include <mutex>
#include <stdexcept>

namespace quorin {

namespace fs = std::filesystem;

namespace {

const char* HostName(TAttachmentHost host) {
  // The word serves both as a folder name and as the start of a file name. CopyPoll spells out the
  // same "Poll" paths by hand, so the two must change together.
  return host == TAttachmentHost::Poll ? "Poll" : "Target";
}

// Where the Flash snippet sends a browser without the player.
const char* const kFlashPlayerPage = "http://www.macromedia.com/go/getflashplayer";

std::string MediaHtml(TMediaKind kind, const std::string& src) {
  switch (kind) {
    case TMediaKind::Picture:
      return "<img src=\"" + src + "\" border=0>";
    case TMediaKind::Flash:
      return "<embed src=\"" + src + "\" width=320 height=240 pluginspage=\"" + kFlashPlayerPage +
             "\" type=\"application/x-shockwave-flash\" wmode=\"transparent\" quality=\"high\">";
    case TMediaKind::WindowsMedia:
      return "<embed src=\"" + src +
             "\" width=320 height=240 type=\"video/x-ms-wmv\" autoStart=1 showControls=1 "
             "showstatusbar=1>";
    case TMediaKind::Real:
      // Two elements for one clip: the first shows the picture, the second the controls, and the
      // shared console name "Clip1" ties them together.
      return "<embed src=\"" + src +
             "\" width=320 height=240 type=\"audio/x-pn-realaudio-plugin\" console=\"Clip1\" "
             "controls=\"ImageWindow\" autostart=1>\r\n<embed width=320 height=28 "
             "controls=\"ControlPanel\" console=\"Clip1\" type=\"audio/x-pn-realaudio-plugin\" "
             "autostart=1>";
  }
  return {};
}

void CreateFolder(const fs::path& folder) {
  std::error_code ec;
  // A folder that is already there is no error, so callers need not look first.
  fs::create_directories(folder, ec);
  if (ec) throw std::runtime_error("无法创建文件夹 " + folder.string() + "：" + ec.message());
}

}  // namespace

// Poll 12 gives Attachment/Note/Poll/12 under the web folder.
fs::path TAttachmentFolders::NoteFolder(TAttachmentHost host, int64_t id) const {
  return web_ / "Attachment" / "Note" / HostName(host) / std::to_string(id);
}

std::string TAttachmentFolders::IntroImagePath(int64_t poll, const std::string& extension) {
  return "Attachment/Poll/" + std::to_string(poll) + extension;
}

// The extension brings its own dot: target 7 of poll 12 with ".jpg" gives
// "Attachment/Poll/12/7.jpg". The result is relative, as stored; TAttachmentFolders::File turns it
// into a real path.
std::string TAttachmentFolders::TargetPhotoPath(int64_t poll, int64_t target,
                                                const std::string& extension) {
  return "Attachment/Poll/" + std::to_string(poll) + "/" + std::to_string(target) + extension;
}

std::string ExtensionOf(const fs::path& file) {
  return file.filename().extension().string();
}

namespace {

std::mutex listenerMutex;
TFileListener fileListener;

void Landed(const fs::path& file) {
  // Held during the call too, so a replaced listener is no longer running once SetFileListener
  // returns. It is also why a listener must not copy, move or set a listener: that would lock the
  // same mutex again on this thread.
  std::lock_guard guard(listenerMutex);
  if (fileListener) fileListener(file);
}

}  // namespace

void SetFileListener(TFileListener listener) {
  std::lock_guard guard(listenerMutex);
  fileListener = std::move(listener);
}

// Throws before the listener is told when the folder or the copy fails.
void CopyInto(const fs::path& from, const fs::path& to, const TCopyTick& tick) {
  CreateFolder(to.parent_path());
  std::string error;
  if (!CopyFileWhole(from, to, error, tick)) throw std::runtime_error(error);
  Landed(to);
}

void MoveInto(const fs::path& from, const fs::path& to) {
  CreateFolder(to.parent_path());
  std::error_code ec;
  // A rename needs no second copy of the data but cannot cross file systems. A failure of whatever
  // kind leads to the copy, whose error is then the one reported.
  fs::rename(from, to, ec);
  if (ec) {
    // Another file system: copy, then remove the original.
    std::string error;
    if (!CopyFileWhole(from, to, error)) throw std::runtime_error(error);
    fs::remove(from, ec);
  }
  Landed(to);
}

bool RemoveFile(const fs::path& file) noexcept {
  std::error_code ec;
  // The test keeps folders from being removed, since fs::remove would also take an empty one; a
  // missing file simply gives false.
  return fs::is_regular_file(file, ec) && fs::remove(file, ec);
}

void RemoveFolderFiles(const fs::path& folder) noexcept {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  // Subfolders are not entered. One that is there makes the last remove fail, and the folder stays
  // with it.
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.is_regular_file(ec)) fs::remove(entry.path(), ec);
  fs::remove(folder, ec);  // only when nothing else was in it
}

const char* MediaDialogTitle(TMediaKind kind) {
  switch (kind) {
    case TMediaKind::Picture:
      return "HTML文本编辑器 - 插入图片";
    case TMediaKind::Flash:
      return "HTML文本编辑器 - 插入 Flash 文件";
    case TMediaKind::WindowsMedia:
      return "HTML文本编辑器 - 插入 Windows Media 文件";
    case TMediaKind::Real:
      return "HTML文本编辑器 - 插入 Real 文件";
  }
  return "";
}

const char* MediaDialogFilter(TMediaKind kind) {
  switch (kind) {
    case TMediaKind::Picture:
      return "JPEG (*.jpg;*.jpeg;*.jpe)|*.jpg;*.jpeg;*.jpe|GIF (*.gif)|*.gif|PNG  (*.png)|*.png|"
             "BMP (*.bmp)|*.bmp";
    case TMediaKind::Flash:
      return "Flash (*.swf)|*.swf";
    case TMediaKind::WindowsMedia:
      return "Windows Media 视频 (*.asf;*.wmv;*.wma)|*.asf;*.wmv;*wma";
    case TMediaKind::Real:
      return "Real (*.rm;*.rmvb)|*.rm;*.rmvb";
  }
  return "";
}

std::string InsertMedia(TDBQuorin& db, const TAttachmentFolders& folders, TAttachmentHost host,
                        TMediaKind kind, int64_t hostId, const fs::path& chosen,
                        const TCopyTick& tick) {
  // The number must be known now, because it goes into the folder, the file name and the HTML.
  if (hostId == 0) hostId = PredictedHostNumber(db, host);
  // The file's name needs the row's number before the row exists. The prediction holds only while
  // nobody else adds attachments in between, hence the rule of one editing thread.
  const int64_t attachment = PredictedAttachmentNumber(db);
  // For poll 12, attachment 34 and a chosen "a.PNG" the name is "Poll_12_34.PNG".
  const std::string name = std::string(HostName(host)) + "_" + std::to_string(hostId) + "_" +
                           std::to_string(attachment) + ExtensionOf(chosen);
  const fs::path folder = folders.NoteFolder(host, hostId);
  // Copied before the row is added, so a failed copy leaves no row without a file.
  CopyInto(chosen, folder / name, tick);
  // The row keeps the absolute path and the name the file had when chosen; the HTML below uses the
  // path relative to the web folder.
  InsertAttachment(db, host, hostId, fs::absolute(folder / name).string(),
                   chosen.filename().string());
  return MediaHtml(kind, "Attachment/Note/" + std::string(HostName(host)) + "/" +
                             std::to_string(hostId) + "/" + name);
}

}  // namespace quorin
