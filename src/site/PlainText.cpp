/*
 * Turns an HTML fragment into one line of text in a single pass, and cuts text to a length counted
 * in characters. Tags, blank references and white space all go through AddBlank, so runs collapse
 * while they are written and at most one blank is left at the end to remove. ShortText knows
 * nothing of markup, so PlainText has to run first.
 */
#include "PlainText.h"

#include <array>
#include <utility>

namespace quorin {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

// Appends one blank unless the text is empty or ends in one.
void AddBlank(std::string& out) {
  if (!out.empty() && out.back() != ' ') out += ' ';
}

}  // namespace

std::string PlainText(std::string_view html) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kReferences{{
      {"&amp;", "&"},
      {"&lt;", "<"},
      {"&gt;", ">"},
      {"&quot;", "\""},
      {"&#39;", "'"},
      {"&nbsp;", " "},
      {"&#160;", " "},
  }};
  std::string out;
  for (size_t i = 0; i < html.size();) {
    const char c = html[i];
    if (c == '<') {
      // A comment ends at "-->", a tag at ">"; an unclosed one ends the text.
      const bool comment = html.substr(i, 4) == "<!--";
      const size_t end = comment ? html.find("-->", i + 4) : html.find('>', i + 1);
      if (end == std::string_view::npos) break;
      i = end + (comment ? 3 : 1);
      AddBlank(out);
      continue;
    }
    if (c == '&') {
      bool read = false;
      for (const auto& [name, text] : kReferences)
        if (html.substr(i, name.size()) == name) {
          if (text == " ")
            AddBlank(out);
          else
            out += text;
          // What a reference gives is not read again: "&amp;lt;" becomes "&lt;", not "<". An
          // unknown one such as "&copy;" stays as written.
          i += name.size();
          read = true;
          break;
        }
      if (read) continue;
    }
    if (IsBlank(c))
      AddBlank(out);
    else
      out += c;
    ++i;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string ShortText(std::string_view text, size_t maxChars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // With maxChars 1 and "éa", the second byte of "é" is skipped and the cut falls before "a".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
    if (chars == maxChars) return std::string(text.substr(0, i)) + "…";
    ++chars;
  }
  return std::string(text);
}

}  // namespace quorin
