/*
 * Turns a request body into a file that the returned object owns. Take checks size and type before
 * it writes anything, then moves or writes the bytes into a fresh folder and hands that folder to
 * a TAdminUpload. From then on the destructor cleans up on every way out, including a failed
 * MakeJpeg. A caller must keep the object alive for as long as it uses the file.
 */
#include "AdminUpload.h"

#include <fstream>

#include "AdminCall.h"
#include "core/RandomId.h"
#include "program/Program.h"
#include "program/editing/Thumbnails.h"

namespace quorin {

namespace fs = std::filesystem;

namespace {

// How much of an upload's beginning tells its type.
constexpr size_t kSniffBytes = 4096;

// A file shorter than the buffer makes read fail, but gcount still tells what arrived: 300 bytes
// give a string of 300. A file that cannot be opened gives an empty one.
std::string FirstBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string head(kSniffBytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  return head;
}

}  // namespace

std::optional<TAdminUpload> TAdminUpload::Take(TAdminCall& call, bool picturesOnly) {
  // The host wrote a large upload to a file as it came; a small one (and
  // a test's) is in memory.
  const TBodyFile* streamed = call.BodyFile();
  const std::string& bytes = call.Body();
  const uint64_t size = streamed ? streamed->Size : bytes.size();
  const int64_t limit = call.Program.Config().AdminUploadBytes();
  if (size > static_cast<uint64_t>(limit)) {
    // The shift turns bytes into whole megabytes: 52428800 becomes 50.
    call.Error(413, "文件太大：上传不能超过 " + std::to_string(limit >> 20) + " MB。");
    return std::nullopt;
  }
  if (size == 0) {
    call.Error(400, "没有上传文件。");
    return std::nullopt;
  }
  const std::string name = SafeFileName(call.Param("name"));
  const auto type = SniffUpload(streamed ? FirstBytes(streamed->Path) : bytes, name);
  // Flash and RealMedia no longer play in any browser.
  const bool played = type && type->Kind != TMediaKind::Flash && type->Kind != TMediaKind::Real;
  if (!played || (picturesOnly && type->Kind != TMediaKind::Picture)) {
    call.Error(415, picturesOnly ? "只接受 JPEG、PNG、GIF、BMP、WebP 或 HEIC 图片。"
                                 : "只接受图片或 Windows Media 文件。");
    return std::nullopt;
  }
  // The random folder name keeps two uploads of the same file name apart and lets the destructor
  // remove the folder whole.
  const fs::path folder =
      TAttachmentFolders(call.Program.WebFolder()).Scratch() / ("upload-" + NewRandomId());
  fs::create_directories(folder);
  const std::string stem = fs::path(name).stem().string();
  const fs::path file = folder / ((stem.empty() ? "upload" : stem) + type->Extension);
  std::error_code moved;
  if (streamed) fs::rename(streamed->Path, file, moved);  // the same folder's file system
  std::ofstream out;
  if (!streamed) {
    out.open(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
  }
  // The stream remembers a failure of open, write or close, so one test covers all three. No
  // TAdminUpload owns the folder yet, so it is removed by hand.
  if (moved || (!streamed && !out)) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    throw std::runtime_error("无法写入文件：" + file.string());
  }
  TAdminUpload upload(file, *type);
  if (type->ToJpeg && !upload.MakeJpeg(call)) return std::nullopt;
  return upload;
}

bool TAdminUpload::MakeJpeg(TAdminCall& call) {
  // Converts beside the original under another name, so input and output never share a file:
  // a.heic gives a.converted.jpg, then a.jpg.
  const fs::path jpeg = file_.parent_path() / (file_.stem().string() + ".converted.jpg");
  std::string error;
  if (!ConvertToJpeg(file_, jpeg, error)) {
    call.Error(415, error);
    return false;
  }
  std::error_code ec;
  fs::remove(file_, ec);
  const fs::path named = file_.parent_path() / (file_.stem().string() + ".jpg");
  fs::rename(jpeg, named, ec);
  // If the renaming failed, the JPEG is still good under its first name, so file_ keeps pointing
  // at a file that exists.
  file_ = ec ? jpeg : named;
  type_ = TUploadType{TMediaKind::Picture, ".jpg"};
  return true;
}

// Leaves the source with an empty path, which its destructor takes as nothing to remove. Otherwise
// returning the upload from Take could delete the file.
TAdminUpload::TAdminUpload(TAdminUpload&& other) noexcept
    : file_(std::exchange(other.file_, {})), type_(std::move(other.type_)) {}

TAdminUpload::~TAdminUpload() {
  if (file_.empty()) return;
  std::error_code ec;
  fs::remove_all(file_.parent_path(), ec);
}

}  // namespace quorin
