/*
 * Turns text into a square grid of dark and light modules with libqrencode, and builds the web
 * address of a poll.
 */
#include "QrCode.h"

#include <qrencode.h>

#include <memory>

namespace quorin {

std::optional<TQrCode> EncodeQr(const std::string& text) {
  const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M), &QRcode_free);
  if (!code) return std::nullopt;
  TQrCode qr;
  qr.Width = code->width;
  qr.Dark.resize(static_cast<size_t>(qr.Width * qr.Width));
  // libqrencode gives one byte a module, row by row; only its lowest bit says dark.
  for (size_t i = 0; i < qr.Dark.size(); ++i) qr.Dark[i] = (code->data[i] & 1) != 0;
  return qr;
}

std::string PollAddress(const std::string& host, int port, int pollId) {
  return "http://" + host + (port == 80 ? "" : ":" + std::to_string(port)) +
         "/Poll.htm?PollID=" + std::to_string(pollId);
}

}  // namespace quorin
