// An upload of the administration taken from the request body: checked
// (size, type by content) and written to a file of its own under the
// scratch folder, named as the client named it (no folders) with the
// extension of its real type; a phone's photo (WebP, HEIC) is converted to
// a JPEG first. The file and its folder go with the object.
#pragma once

#include <filesystem>
#include <optional>

#include "program/editing/Uploads.h"

namespace quorin {

struct TAdminCall;

class TAdminUpload {
 public:
  // Nothing, with the reply set (413 over the upload limit, 400 for an
  // empty body, 415 for a type not accepted or a photo that could not be
  // converted), when it cannot be taken.
  // picturesOnly: only the picture types.
  static std::optional<TAdminUpload> Take(TAdminCall& call, bool picturesOnly);
  TAdminUpload(TAdminUpload&& other) noexcept;
  TAdminUpload& operator=(TAdminUpload&&) = delete;
  ~TAdminUpload();
  const std::filesystem::path& File() const { return file_; }
  const TUploadType& Type() const { return type_; }

 private:
  TAdminUpload(std::filesystem::path file, TUploadType type)
      : file_(std::move(file)), type_(std::move(type)) {}
  // Replaces the file by its JPEG; false with the reply set when it fails.
  bool MakeJpeg(TAdminCall& call);
  std::filesystem::path file_;
  TUploadType type_;
};

}  // namespace quorin
