#include "Uploads.h"

#include <array>

#include "core/Text.h"

namespace quorin {

namespace {

struct TSignature {
  std::string_view Magic;
  TMediaKind Kind;
  std::array<std::string_view, 3> Extensions;  // the first is the default
};

// clang-format off
constexpr TSignature kSignatures[] = {
    {"\xFF\xD8\xFF", TMediaKind::Picture, {".jpg", ".jpeg", ".jpe"}},
    {"GIF87a", TMediaKind::Picture, {".gif"}},
    {"GIF89a", TMediaKind::Picture, {".gif"}},
    {"\x89PNG\r\n\x1A\n", TMediaKind::Picture, {".png"}},
    {"BM", TMediaKind::Picture, {".bmp"}},
    {"FWS", TMediaKind::Flash, {".swf"}},
    {"CWS", TMediaKind::Flash, {".swf"}},
    {"ZWS", TMediaKind::Flash, {".swf"}},
    {std::string_view("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16),
     TMediaKind::WindowsMedia, {".wmv", ".asf", ".wma"}},
    {".RMF", TMediaKind::Real, {".rm", ".rmvb"}},
};
// clang-format on

// A BMP's header must also say how long the file is and where its pixels
// start, or "BM" alone would let a text through.
bool SoundBitmap(std::string_view bytes) {
  if (bytes.size() < 26) return false;
  const auto at = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 3])) << 24;
  };
  const uint32_t offset = at(10), header = at(14);
  return offset >= 26 && offset <= bytes.size() && (header == 12 || header >= 40);
}

// The photo formats of phones that browsers and the site's visitors may not
// all show: WebP (a RIFF file of form "WEBP") and the ISO media files of
// HEIF (an "ftyp" box naming one of their brands).
std::optional<TUploadType> PhonePhoto(std::string_view bytes) {
  if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP")
    return TUploadType{TMediaKind::Picture, ".webp", true};
  if (bytes.size() < 12 || bytes.substr(4, 4) != "ftyp") return std::nullopt;
  const std::string_view brand = bytes.substr(8, 4);
  if (brand == "avif" || brand == "avis") return TUploadType{TMediaKind::Picture, ".avif", true};
  for (const std::string_view heif :
       {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"})
    if (brand == heif) return TUploadType{TMediaKind::Picture, ".heic", true};
  return std::nullopt;
}

}  // namespace

std::string SafeFileName(std::string_view name) {
  const size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  std::string safe;
  for (const char c : name)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) safe += c;
  safe = Trim(safe);
  if (safe.empty() || safe == "." || safe == "..") return "upload";
  return safe;
}

std::optional<TUploadType> SniffUpload(std::string_view bytes, std::string_view name) {
  for (const TSignature& s : kSignatures) {
    if (bytes.substr(0, s.Magic.size()) != s.Magic) continue;
    if (s.Magic == "BM" && !SoundBitmap(bytes)) return std::nullopt;
    TUploadType type{s.Kind, std::string(s.Extensions[0])};
    const std::string given = ExtensionOf(SafeFileName(name));
    for (const std::string_view e : s.Extensions)
      if (!e.empty() && EqualsNoCase(given, e)) type.Extension = given;
    return type;
  }
  return PhonePhoto(bytes);
}

}  // namespace quorin
