// What an upload of the administration is, judged by its first bytes and
// never by its name: the picture types the editors accept (JPEG, GIF, PNG,
// BMP), the photos phones take (WebP, HEIC/HEIF, AVIF), which are stored
// as JPEG (ConvertToJpeg, Thumbnails.h), and the media the media buttons
// insert (Flash, Windows Media, Real). Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Attachments.h"

namespace quorin {

struct TUploadType {
  TMediaKind Kind = TMediaKind::Picture;
  std::string Extension;  // with its dot, as the file came (".jpg", ".webp")
  bool ToJpeg = false;    // a phone's photo, kept as JPEG once converted
};

// The type `bytes` begin with; nothing when they are none of the accepted.
// `name`, the file name the client gave (any path in it ignored), only
// picks among the extensions of that type (".jpeg" for a JPEG named so,
// ".wma" for Windows Media audio), as the editors keep the chosen file's.
std::optional<TUploadType> SniffUpload(std::string_view bytes, std::string_view name = {});

// The last part of a client's file name: no folders ("/" or "\"), no
// control characters; "upload" when nothing is left.
std::string SafeFileName(std::string_view name);

}  // namespace quorin
