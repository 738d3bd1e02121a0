// Where the thumbnail of a site picture lives (paths relative to the web
// folder, "/" separated). Polls' intro pictures and targets' photos under
// Attachment/Poll/ have one, a JPEG named after the whole picture name:
//   Attachment/Poll/P.png    -> Attachment/Thumb/Poll/P.png.jpg
//   Attachment/Poll/P/N.jpg  -> Attachment/Thumb/Poll/P/N.jpg.jpg
// so the picture is found again from its thumbnail's name (a page may name
// a thumbnail before it has been made; the picture is sent then).
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace quorin {

// Whether the name ends in an extension of a picture the site shows
// (.jpg, .jpeg, .png, .gif, .bmp, in any case).
bool IsPictureName(std::string_view name);

// The thumbnail's path for a picture's stored path; empty for a path that
// is no picture under Attachment/Poll/.
std::string ThumbnailPath(std::string_view stored);

// The picture's path for a thumbnail's path as ThumbnailPath gives it, in
// the case of the one given (request paths arrive lower-cased); empty for
// any other path.
std::string PictureOfThumbnail(std::string_view thumbnail);

}  // namespace quorin
