/*
 * Turns a poll address into a QR module matrix and renders the matrix as PNG or SVG text, and also
 * builds the addresses and download names. EncodeQr copies the library's result into a TQrCode,
 * which QrPng and QrSvg then read through At. The PNG is put together by hand from the helpers
 * here: pixel rows go through StoredZlib, and Chunk frames each part with its length and checksum.
 */
#include "QrCode.h"

#include <qrencode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace quorin {

std::optional<TQrCode> EncodeQr(const std::string& text) {
  // Version 0 lets the library pick the smallest size that fits. The unique_ptr releases the code
  // on each way out.
  const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M), &QRcode_free);
  if (!code) return std::nullopt;
  TQrCode qr;
  qr.Width = code->width;
  qr.Dark.resize(static_cast<size_t>(qr.Width * qr.Width));
  // Only the lowest bit of a module byte says dark or light; libqrencode uses the others to
  // describe the module's role.
  for (size_t i = 0; i < qr.Dark.size(); ++i) qr.Dark[i] = (code->data[i] & 1) != 0;
  return qr;
}

std::string PollAddress(const std::string& host, int port, int pollId) {
  return "http://" + host + (port == 80 ? "" : ":" + std::to_string(port)) +
         "/Poll.htm?PollID=" + std::to_string(pollId);
}

std::string PollAddressAt(const std::string& base, int64_t pollId) {
  return base + "/Poll.htm?PollID=" + std::to_string(pollId);
}

std::string PollFileName(const std::string& title, int64_t pollId) {
  constexpr size_t kMaxBytes = 80;
  std::string name;
  for (const char c : title) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos)
      continue;
    name += c;
  }
  if (name.size() > kMaxBytes) {
    // Steps back while the first byte to be dropped is a UTF-8 continuation byte, so no character
    // is split. For 27 three-byte characters (81 bytes), end goes from 80 to 78 and 26 whole
    // characters remain.
    size_t end = kMaxBytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    name.resize(end);
  }
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  while (!name.empty() && name.front() == ' ') name.erase(0, 1);
  return name.empty() ? "Poll_" + std::to_string(pollId) : name;
}

}  // namespace quorin

namespace quorin {

namespace {

uint32_t Crc32(std::string_view bytes, uint32_t crc = 0) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  // Inverting on entry and on return lets an earlier result be passed as crc to continue over
  // further bytes.
  crc = ~crc;
  for (const char b : bytes) crc = table[(crc ^ static_cast<uint8_t>(b)) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void Put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void Chunk(std::string& png, std::string_view type, std::string_view data) {
  Put32(png, static_cast<uint32_t>(data.size()));
  // The checksum covers type and data but not the length written before them.
  const std::string body = std::string(type) + std::string(data);
  png += body;
  Put32(png, Crc32(body));
}

// A zlib stream of `raw` in stored (uncompressed) blocks.
std::string StoredZlib(std::string_view raw) {
  std::string z = "\x78\x01";
  size_t at = 0;
  do {
    // A stored block gives its length in 16 bits, hence at most 65535 bytes each. The length is
    // followed by its complement, low bytes first: 6960 (0x1B30) becomes 30 1B CF E4. The do-while
    // writes a final block even for empty input.
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    const bool last = at + n == raw.size();
    z += static_cast<char>(last ? 1 : 0);
    z += static_cast<char>(n & 0xFF);
    z += static_cast<char>(n >> 8);
    z += static_cast<char>(~n & 0xFF);
    z += static_cast<char>((~n >> 8) & 0xFF);
    z.append(raw.substr(at, n));
    at += n;
  } while (at < raw.size());
  // The Adler-32 checksum of the uncompressed bytes, which closes a zlib stream high byte first.
  uint32_t a = 1, b = 0;
  for (const char c : raw) {
    a = (a + static_cast<uint8_t>(c)) % 65521;
    b = (b + a) % 65521;
  }
  Put32(z, (b << 16) | a);
  return z;
}

}  // namespace

std::string QrPng(const TQrCode& code, int scale, int quiet) {
  const int side = (code.Width + 2 * quiet) * scale;
  // Rounded up to whole bytes. A code 21 modules wide at scale 8 with quiet 4 gives side 232 and
  // 29 bytes a row.
  const size_t rowBytes = (static_cast<size_t>(side) + 7) / 8;
  std::string raw;
  raw.reserve((rowBytes + 1) * static_cast<size_t>(side));
  for (int py = 0; py < side; ++py) {
    raw += '\0';  // filter: none
    std::string row(rowBytes, '\0');
    for (int px = 0; px < side; ++px) {
      // The division maps pixels to modules: with scale 8 and quiet 4, pixels 0 to 31 give -4 to
      // -1, the quiet zone, and pixel 32 starts module 0.
      const int x = px / scale - quiet, y = py / scale - quiet;
      const bool dark = x >= 0 && y >= 0 && x < code.Width && y < code.Width && code.At(x, y);
      // In grayscale a set bit is white, so the light pixels are the ones marked. Pixel 10 is bit
      // 0x20 of byte 1.
      if (!dark) row[static_cast<size_t>(px / 8)] |= static_cast<char>(0x80 >> (px % 8));
    }
    raw += row;
  }
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  Put32(header, static_cast<uint32_t>(side));
  Put32(header, static_cast<uint32_t>(side));
  header +=
      std::string("\x01\x00\x00\x00\x00", 5);  // 1 bit, grayscale, deflate, no filter, no interlace
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", StoredZlib(raw));
  Chunk(png, "IEND", "");
  return png;
}

std::string QrSvg(const TQrCode& code, int quiet) {
  const std::string side = std::to_string(code.Width + 2 * quiet);
  const std::string pixels = std::to_string((code.Width + 2 * quiet) * 8);
  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 ";
  svg += side + " " + side + "\" width=\"" + pixels + "\" height=\"" + pixels;
  svg += "\" shape-rendering=\"crispEdges\"><rect width=\"" + side + "\" height=\"" + side;
  svg += "\" fill=\"#fff\"/><path fill=\"#000\" d=\"";
  for (int y = 0; y < code.Width; ++y)
    for (int x = 0; x < code.Width; ++x)
      if (code.At(x, y)) {
        svg += 'M';
        svg += std::to_string(x + quiet);
        svg += ' ';
        svg += std::to_string(y + quiet);
        svg += "h1v1h-1z";
      }
  svg += "\"/></svg>\n";
  return svg;
}

}  // namespace quorin
