/*
 * Checks a file sent as a request body and writes it to a scratch folder of its own, which the
 * returned object deletes with all its contents when it is destroyed. A refused upload sets the
 * error reply and gives nullopt, while a failed write throws.
 */
#include "AdminUpload.h"

#include <fstream>

#include "AdminCall.h"
#include "Program.h"
#include "web/Session.h"

namespace quorin {

namespace fs = std::filesystem;

std::optional<TAdminUpload> TAdminUpload::Take(TAdminCall& call, bool picturesOnly) {
  const std::string& bytes = call.Body();
  const int64_t limit = call.Program.Config().AdminUploadBytes();
  if (static_cast<int64_t>(bytes.size()) > limit) {
    // Shifting by 20 turns bytes into whole megabytes: 20971520 gives 20.
    call.Error(413, "上传的文件超过 " + std::to_string(limit >> 20) + " MB。");
    return std::nullopt;
  }
  if (bytes.empty()) {
    call.Error(400, "没有上传文件。");
    return std::nullopt;
  }
  const std::string name = SafeFileName(call.Param("name"));
  const auto type = SniffUpload(bytes, name);
  if (!type || (picturesOnly && type->Kind != TMediaKind::Picture)) {
    call.Error(415, picturesOnly ? "只接受 JPEG、GIF、PNG 或 BMP 图片。"
                                 : "只接受图片、Flash、Windows Media 或 Real 文件。");
    return std::nullopt;
  }
  // The random folder name keeps uploads of the same file name apart and lets the destructor
  // remove the whole folder.
  const fs::path folder =
      TAttachmentFolders(call.Program.WebFolder()).Scratch() / ("upload-" + NewRandomId());
  fs::create_directories(folder);
  const std::string stem = fs::path(name).stem().string();
  // The extension comes from the type found, not from the name sent.
  const fs::path file = folder / ((stem.empty() ? "upload" : stem) + type->Extension);
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed before the test, since buffered bytes may fail only when they are flushed.
  out.close();
  if (!out) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    throw std::runtime_error("无法写入文件：" + file.string());
  }
  return TAdminUpload(file, *type);
}

// The source's path is emptied, so its destructor leaves the folder to the new owner.
TAdminUpload::TAdminUpload(TAdminUpload&& other) noexcept
    : file_(std::exchange(other.file_, {})), type_(std::move(other.type_)) {}

TAdminUpload::~TAdminUpload() {
  if (file_.empty()) return;
  std::error_code ec;
  fs::remove_all(file_.parent_path(), ec);
}

}  // namespace quorin
