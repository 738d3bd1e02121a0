/*
 * Makes small JPEG copies of the pictures under the web folder by running vipsthumbnail as a child
 * process with a time limit. A background thread first walks Attachment/Poll for pictures whose
 * thumbnail is missing or outdated, then sleeps until Queue hands it a new one. Both ways end in
 * MakeThumbnail, which checks the picture's size before any decoding and renames a finished
 * temporary file into place. The queue and the stop and busy flags are shared under one mutex,
 * which is not held while a picture is being made. ConvertToJpeg uses the same runner but works in
 * its caller's thread.
 */
#include "Thumbnails.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <thread>

#include "PictureSize.h"
#include "core/Log.h"
#include "core/LowPriority.h"
#include "core/RandomId.h"
#include "core/Text.h"
#include "site/ThumbnailName.h"

extern char** environ;

namespace quorin {

namespace fs = std::filesystem;

namespace {

// How much of a picture is read for its size (a JPEG's frame header comes
// after its metadata, at most a few 64 KB segments).
constexpr size_t kHeaderBytes = 1 << 20;

// The picture's size from its header; nothing when it cannot be read.
std::optional<TPictureSize> SizeOfPicture(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file shorter than the buffer makes read fail, which is expected: gcount still tells what
  // arrived. A file that cannot be opened leaves no bytes, hence no size.
  std::string head(kHeaderBytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  return ReadPictureSize(head);
}

// Waits for the child, killing it once `seconds` have passed; its exit
// status, or -2 when it was killed for taking too long.
int WaitAtMost(pid_t pid, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    // A child ended by a signal counts as a failure too: signal 11 gives 139, which cannot be
    // mistaken for the negative results.
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      // The killed child must still be waited for, or it stays behind as a zombie; a signal
      // interrupting the wait only repeats it.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Runs vipsthumbnail on `from`, writing `to` (a .jpg) at most `size`
// (vipsthumbnail's geometry, "480x>") at JPEG quality `quality`; its exit
// status, -1 when it could not be started, -2 when it ran past `maxSeconds`.
int RunVipsThumbnail(const fs::path& from, const fs::path& to, const std::string& size, int quality,
                     int maxSeconds) {
  const std::string input = from.string();
  // The bracketed part is read by libvips as options for saving, not as part of the file name;
  // strip leaves out the metadata.
  const std::string output = to.string() + "[Q=" + std::to_string(quality) + ",strip]";
  // No shell is involved, so spaces or quotes in a path need no escaping. The array only points
  // into the strings, which must outlive the spawn.
  const char* argv[] = {"vipsthumbnail", input.c_str(), "--size", size.c_str(), "-o",
                        output.c_str(),  nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned =
      posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  return WaitAtMost(pid, maxSeconds);
}

}  // namespace

bool MakeThumbnail(const fs::path& web, const std::string& stored, std::string& error,
                   int maxSeconds) {
  const std::string thumbnail = ThumbnailPath(stored);
  // An absolute path starts with "/", so vipsthumbnail cannot take a picture's name for an option.
  const fs::path picture = fs::absolute(web / stored);
  std::error_code ec;
  if (thumbnail.empty() || !fs::is_regular_file(picture, ec)) {
    error = "没有图片：" + picture.string();
    return false;
  }
  // Decoding costs what the header says: a small file may name billions
  // of pixels.
  const auto size = SizeOfPicture(picture);
  if (!size || size->Pixels() > MaxThumbnailPixels) {
    error = (size ? "图片过大（" + std::to_string(size->Width) + "×" +
                        std::to_string(size->Height) + " 像素），不生成缩略图："
                  : std::string("无法读取图片的尺寸，不生成缩略图：")) +
            picture.string();
    return false;
  }
  const fs::path target = fs::absolute(web / thumbnail);
  fs::create_directories(target.parent_path(), ec);
  // In the target's own folder, so that the rename stays within one file system; the random part
  // keeps two runs for the same picture apart. The name ends in .jpg because libvips picks the
  // format by extension.
  const fs::path temporary =
      target.parent_path() / ("." + target.stem().string() + "." + NewRandomId() + ".jpg");
  // Never enlarged.
  const int status =
      RunVipsThumbnail(picture, temporary, std::to_string(ThumbnailWidth) + "x>", 80, maxSeconds);
  if (status != 0 || !fs::is_regular_file(temporary, ec)) {
    fs::remove(temporary, ec);
    error = status == -1 ? "无法运行 vipsthumbnail（libvips-tools）"
            : status == -2 ? "生成缩略图超时（" + std::to_string(maxSeconds) + " 秒），已停止：" +
                                 picture.string()
                           : "无法生成缩略图：" + picture.string();
    return false;
  }
  // Replaces an older thumbnail in one step: a reader gets the old file or the new one, never half
  // of one.
  fs::rename(temporary, target, ec);
  if (ec) {
    fs::remove(temporary, ec);
    error = "无法写入文件：" + target.string();
    return false;
  }
  return true;
}

std::string ThumbnailOrPicture(const fs::path& web, const std::string& stored) {
  if (stored.empty()) return stored;
  const std::string thumbnail = ThumbnailPath(stored);
  std::error_code ec;
  return !thumbnail.empty() && fs::is_regular_file(web / thumbnail, ec) ? thumbnail : stored;
}

bool ConvertToJpeg(const fs::path& from, const fs::path& to, std::string& error, int maxSeconds) {
  const std::string side = std::to_string(MaxConvertedSide);
  const int status = RunVipsThumbnail(from, to, side + "x" + side + ">", 90, maxSeconds);
  std::error_code ec;
  if (status == 0 && fs::is_regular_file(to, ec)) return true;
  // The output is written straight to its final name, so a failure removes whatever is there, a
  // partial file included.
  fs::remove(to, ec);
  error = status == -1 ? "无法运行 vipsthumbnail（libvips-tools）"
          : status == -2 ? "转换图片超时（" + std::to_string(maxSeconds) + " 秒），已停止。"
                         : "无法读取这张图片，请换一张 JPEG、PNG、WebP 或 HEIC 照片。";
  return false;
}

std::vector<std::string> PicturesWithoutThumbnail(const fs::path& web) {
  std::vector<std::string> found;
  std::error_code ec;
  const fs::path root = web / "Attachment" / "Poll";
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string stored = it->path().lexically_relative(web).generic_string();
    const std::string thumbnail = ThumbnailPath(stored);
    if (thumbnail.empty()) continue;
    const auto made = fs::last_write_time(web / thumbnail, ec);
    // An error here means there is no thumbnail yet. One made at 10:00 for a picture changed at
    // 10:05 is listed again; equal times count as current.
    if (ec || made < it->last_write_time(ec)) found.push_back(stored);
    ec.clear();
  }
  std::sort(found.begin(), found.end());
  return found;
}

void TThumbnails::Start() {
  std::lock_guard guard(mutex_);
  if (thread_.joinable()) return;
  stop_ = false;
  // Set before the thread exists, so a WaitIdle right after Start waits for the first pass.
  busy_ = true;  // the first pass
  thread_ = std::thread([this] { Run(); });
  watched_ = ProgramMetrics().Read("quorin_thumbnails_queued",
                                   "Pictures waiting for their thumbnail (the one under way too).",
                                   TMetrics::TType::Gauge, {}, [this] {
                                     std::lock_guard lock(mutex_);
                                     return static_cast<double>(queue_.size() + (busy_ ? 1 : 0));
                                   });
}

void TThumbnails::Stop() {
  // The gauge's callback takes the mutex itself, so it is let go before the lock below.
  watched_ = {};
  {
    std::lock_guard guard(mutex_);
    stop_ = true;
    // Pictures dropped here are found again by the first pass of the next Start.
    queue_.clear();
  }
  wake_.notify_all();
  // Joined without the mutex, which Run needs to see the stop flag. A picture under way is
  // finished or times out first.
  if (thread_.joinable()) thread_.join();
  std::lock_guard guard(mutex_);
  // Run may return with the flag still set, as when stopped during the first pass; WaitIdle would
  // then never wake.
  busy_ = false;
  idle_.notify_all();
}

void TThumbnails::Queue(const fs::path& file) {
  // Compares the paths as text only, so the file must be spelled under the same web folder path as
  // this object's.
  const std::string stored = file.lexically_relative(web_).generic_string();
  if (ThumbnailPath(stored).empty()) return;
  {
    std::lock_guard guard(mutex_);
    // Only waiting pictures count as duplicates. The one under way has left the queue, so if it is
    // replaced meanwhile it is queued again and made anew.
    if (stop_ || std::find(queue_.begin(), queue_.end(), stored) != queue_.end()) return;
    queue_.push_back(stored);
  }
  wake_.notify_all();
}

void TThumbnails::WaitIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return !busy_ && queue_.empty(); });
}

void TThumbnails::Run() {
  std::string logged;  // a reason repeated (no vipsthumbnail) is logged once
  const auto make = [this, &logged](const std::string& stored) {
    std::string error;
    bool made = false;
    RunAtLowPriority([&] { made = MakeThumbnail(web_, stored, error); });
    // Messages that name a picture differ from each other and are each logged; the one for a
    // missing vipsthumbnail is the same for all.
    if (!made && error != logged) Log(logged = error);
  };
  for (const std::string& stored : PicturesWithoutThumbnail(web_)) {
    // The guard ends with this if statement, so Queue is not held up while the picture is made.
    if (std::lock_guard guard(mutex_); stop_) return;
    make(stored);
  }
  std::unique_lock lock(mutex_);
  for (;;) {
    busy_ = false;
    idle_.notify_all();
    wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    const std::string stored = queue_.front();
    queue_.pop_front();
    // Set before unlocking: the queue may be empty now, and WaitIdle must not take that for idle.
    busy_ = true;
    lock.unlock();
    make(stored);
    lock.lock();
  }
}

}  // namespace quorin
