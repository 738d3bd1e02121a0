/*
 * Turns a raw request target and form body into a decoded path and ordered parameters, and escapes
 * text going the other way into addresses and HTML. ParseRequestTarget cuts at the first '?';
 * ParseFormParams splits on & and = before UrlDecode runs, so an escaped & or = stays inside its
 * name or value.
 */
#include "UrlCodec.h"

#include "HttpTypes.h"
#include "core/Text.h"

namespace quorin {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the length of the sequence, and 0 marks a byte that cannot
    // start one. C3 A9 passes, while a lone E9, which announces three bytes, fails.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

// Adds a run of %XX bytes: as UTF-8 when it is valid UTF-8, else as Latin-1.
void FlushBytes(std::string& out, std::string& bytes) {
  // The run is judged as a whole: %C3%A9 keeps its two bytes, %E9 alone becomes U+00E9. An empty
  // run counts as valid and adds nothing, so UrlDecode can flush before every other character.
  if (IsValidUtf8(bytes)) {
    out += bytes;
  } else {
    for (unsigned char b : bytes) AppendUtf8(out, b);
  }
  bytes.clear();
}

}  // namespace

std::string UrlDecode(std::string_view s, bool plusIsSpace) {
  std::string out, bytes;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      bytes += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 3;
      continue;
    }
    // The run has ended and must go out before what follows it, or the order would change.
    FlushBytes(out, bytes);
    if (s[i] == '%' && i + 5 < s.size() && (s[i + 1] == 'u' || s[i + 1] == 'U')) {
      uint32_t cp = 0;
      bool ok = true;
      for (size_t k = 2; k < 6; ++k) {
        const int h = HexValue(s[i + k]);
        ok = ok && h >= 0;
        cp = cp * 16 + static_cast<uint32_t>(h < 0 ? 0 : h);
      }
      if (ok) {
        AppendUtf8(out, cp);
        i += 6;
        continue;
      }
    }
    out += (plusIsSpace && s[i] == '+') ? ' ' : s[i];
    ++i;
  }
  FlushBytes(out, bytes);
  return out;
}

void ParseFormParams(std::string_view text, TRequestParams& params) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view pair = text.substr(start, end - start);
    if (!pair.empty()) {
      const size_t eq = pair.find('=');
      if (eq == std::string_view::npos)
        params.Add(UrlDecode(pair, true), "");
      else
        params.Add(UrlDecode(pair.substr(0, eq), true), UrlDecode(pair.substr(eq + 1), true));
    }
    start = end + 1;
  }
}

void ParseRequestTarget(std::string_view target, std::string_view formBody, TRequest& r) {
  const size_t q = target.find('?');
  r.Path = UrlDecode(target.substr(0, q), false);
  ParseFormParams(formBody, r.Params);
  // Taken between the two calls, so the first BodyParams items are the body's and the rest the
  // query's, provided r.Params came in empty.
  r.BodyParams = r.Params.Items().size();
  if (q != std::string_view::npos) ParseFormParams(target.substr(q + 1), r.Params);
}

std::string UrlPathEscape(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    // Unsigned, because a negative char would give a negative index into kHex. A % is escaped too,
    // so a path escaped twice turns %20 into %2520.
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace quorin
