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

// The address of a poll under a site address ("https://vote.example.cn" or
// one with a path, without a trailing "/"): base + "/Poll.htm?PollID=N".
std::string PollAddressAt(const std::string& base, int64_t pollId);

// The name a poll's downloads get (its QR codes, its results): the title
// without line breaks, control characters and what file systems refuse
// (/ \ : * ? " < > |), cut to at most 80 bytes at a character's end;
// "Poll_N" when nothing is left.
std::string PollFileName(const std::string& title, int64_t pollId);

}  // namespace quorin
