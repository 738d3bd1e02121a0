// QR codes of poll addresses (libqrencode): the module matrix, which the
// console draws and saves as a picture. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorin {

struct TQrCode {
  int Width = 0;           // modules per side
  std::vector<bool> Dark;  // Width * Width, row by row
  bool At(int x, int y) const { return Dark[static_cast<size_t>(y * Width + x)]; }
};

// The smallest code (error correction level M, 8-bit mode) holding `text`;
// nothing when it does not fit or the encoder failed.
std::optional<TQrCode> EncodeQr(const std::string& text);

// The code as a picture: `scale` pixels a module, a quiet zone of `quiet`
// modules around it, black on white. PNG: 1-bit grayscale, stored without
// compression (a few kilobytes); SVG: one path, in modules.
std::string QrPng(const TQrCode& code, int scale = 8, int quiet = 4);
std::string QrSvg(const TQrCode& code, int quiet = 4);

// The address of a poll on the site: "http://HOST[:PORT]/Poll.htm?PollID=N"
// (no port for 80).
std::string PollAddress(const std::string& host, int port, int pollId);

}  // namespace quorin
