/*
 * Converts between picture and thumbnail paths by their text alone, without a look at the disk.
 * ThumbnailPath wants its prefix in the exact case, while PictureOfThumbnail takes any.
 */
#include "ThumbnailName.h"

#include "core/Text.h"

namespace quorin {

namespace {

constexpr std::string_view kPictures = "Attachment/Poll/";
// PictureOfThumbnail cuts by position and counts on this text: "Attachment/" is 11 characters and
// "Thumb/" 6, so "Poll/" starts at 17.
constexpr std::string_view kThumbnails = "Attachment/Thumb/Poll/";
constexpr std::string_view kSuffix = ".jpg";

bool StartsWithNoCase(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && EqualsNoCase(text.substr(0, start.size()), start);
}

}  // namespace

bool IsPictureName(std::string_view name) {
  const size_t dot = name.rfind('.');
  // A slash after the last point puts that point in a folder's name: "a.jpg/b" has no extension.
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return false;
  const std::string extension = AsciiLower(name.substr(dot));
  return extension == ".jpg" || extension == ".jpeg" || extension == ".png" ||
         extension == ".gif" || extension == ".bmp";
}

std::string ThumbnailPath(std::string_view stored) {
  if (!stored.starts_with(kPictures) || stored.size() == kPictures.size()) return {};
  const std::string_view rest = stored.substr(kPictures.size());
  if (!IsPictureName(rest) || rest.starts_with('/')) return {};
  return std::string(kThumbnails) + std::string(rest) + std::string(kSuffix);
}

std::string PictureOfThumbnail(std::string_view thumbnail) {
  const std::string_view t = thumbnail;
  // Strictly longer than prefix and suffix together, so the lengths subtracted below cannot wrap
  // around.
  if (t.size() <= kThumbnails.size() + kSuffix.size() || !StartsWithNoCase(t, kThumbnails) ||
      !EqualsNoCase(t.substr(t.size() - kSuffix.size()), kSuffix))
    return {};
  const std::string_view rest =
      t.substr(kThumbnails.size(), t.size() - kThumbnails.size() - kSuffix.size());
  if (!IsPictureName(rest)) return {};
  // "Attachment/" and "Poll/" in the case the thumbnail's path has them.
  return std::string(t.substr(0, 11)) + std::string(t.substr(17, 5)) + std::string(rest);
}

}  // namespace quorin
