// Thumbnails of the site's pictures (polls' intro pictures and targets'
// photos), for phones on mobile data: phone photos of several MB become
// JPEGs at most ThumbnailWidth pixels wide (never enlarged, metadata
// stripped), beside the originals, which stay as they are (names as
// ThumbnailPath gives them, ThumbnailName.h).
// They are made by libvips' vipsthumbnail in a process of its own, so a
// picture that crashes a decoder takes down that process and not the
// server, at the lowest CPU priority. A thumbnail older than its picture is
// made again.
//
// TThumbnails runs them on a thread of its own: at start a pass over every
// picture without a good thumbnail, then each picture the editors report
// (PictureSet, Attachments.h). Start, Stop and Queue from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/Metrics.h"
#include "site/ThumbnailName.h"

namespace quorin {

inline constexpr int ThumbnailWidth = 480;
// A picture naming more pixels in its header gets no thumbnail (decoding
// it would take minutes and gigabytes); nor one whose size cannot be read.
inline constexpr uint64_t MaxThumbnailPixels = 100'000'000;
// vipsthumbnail is killed after this long.
inline constexpr int MaxThumbnailSeconds = 30;

// Makes the thumbnail of the picture `stored` under the web folder `web`
// (under a temporary name, then renamed). False with the reason in `error`
// when the picture is missing, too large or cannot be read, vipsthumbnail
// is not there or ran past MaxThumbnailSeconds.
bool MakeThumbnail(const std::filesystem::path& web, const std::string& stored, std::string& error,
                   int maxSeconds = MaxThumbnailSeconds);

// The picture to show small of `stored` (a path under the web folder
// `web`): its thumbnail once made, else the picture itself; "" for "".
std::string ThumbnailOrPicture(const std::filesystem::path& web, const std::string& stored);

// Phones' photos (WebP, HEIC) kept as JPEG: at most this many pixels on
// their longer side (never enlarged), turned upright, metadata stripped.
inline constexpr int MaxConvertedSide = 2048;

// Writes `from` (any picture libvips reads) as the JPEG `to`, in its own
// process like a thumbnail. False with the reason in `error` when it could
// not be read, vipsthumbnail is not there or ran past `maxSeconds`.
bool ConvertToJpeg(const std::filesystem::path& from, const std::filesystem::path& to,
                   std::string& error, int maxSeconds = MaxThumbnailSeconds);

// The stored paths of the pictures under Attachment/Poll/ whose thumbnail is
// missing or older than they are.
std::vector<std::string> PicturesWithoutThumbnail(const std::filesystem::path& web);

class TThumbnails {
 public:
  explicit TThumbnails(std::filesystem::path web) : web_(std::move(web)) {}
  ~TThumbnails() { Stop(); }
  TThumbnails(const TThumbnails&) = delete;
  TThumbnails& operator=(const TThumbnails&) = delete;

  // Starts the thread with a pass over the pictures without a thumbnail.
  void Start();
  // Ends the thread after the thumbnail under way; what waits is dropped.
  void Stop();
  // Asks for the thumbnail of the picture at `file` (under the web folder).
  void Queue(const std::filesystem::path& file);
  // Waits until nothing is queued or under way (tests).
  void WaitIdle();

 private:
  void Run();
  const std::filesystem::path web_;
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<std::string> queue_;
  bool busy_ = false, stop_ = false;
  std::thread thread_;
  TMetrics::THandle watched_;  // the queue's length, while it runs
};

}  // namespace quorin
