#include "PgDialect.h"

#include "core/Text.h"
#include "data/SqliteError.h"

namespace quorin {

namespace {

bool IsWordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A string literal from `body` (the text between the quotes, with SQLite's
// doubled quote characters already undone by the caller).
std::string Literal(std::string_view body) {
  std::string out = "'";
  for (char c : body) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// A name as PostgreSQL would fold it, quoted where the name is reserved.
std::string Name(std::string_view word) {
  const std::string lower = AsciiLower(std::string(word));
  if (lower == "user") return "\"user\"";
  return lower;
}

// Reads a quoted run starting at s[i] (quote q) and returns its body; i ends
// past the closing quote.
std::string QuotedBody(std::string_view s, size_t& i, char q) {
  std::string body;
  for (++i; i < s.size(); ++i) {
    if (s[i] != q) {
      body += s[i];
    } else if (i + 1 < s.size() && s[i + 1] == q) {
      body += q;
      ++i;
    } else {
      ++i;
      break;
    }
  }
  return body;
}

// group_concat(x) and group_concat(x, separator) as string_agg, whose
// separator is not optional and whose values must be text.
std::string GroupConcat(std::string out) {
  for (size_t at = out.find("group_concat("); at != std::string::npos;
       at = out.find("group_concat(", at)) {
    const size_t open = at + 12;
    int depth = 0;
    bool quoted = false;
    size_t comma = std::string::npos, close = std::string::npos;
    for (size_t i = open; i < out.size() && close == std::string::npos; ++i) {
      const char c = out[i];
      if (c == '\'') quoted = !quoted;
      if (quoted) continue;
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) close = i;
      if (c == ',' && depth == 1 && comma == std::string::npos) comma = i;
    }
    if (close == std::string::npos) break;
    const size_t valueEnd = comma == std::string::npos ? close : comma;
    const std::string value = out.substr(open + 1, valueEnd - open - 1);
    const std::string separator =
        comma == std::string::npos ? "','" : out.substr(comma + 1, close - comma - 1);
    const std::string call = "string_agg((" + value + ")::text," + separator + ")";
    out.replace(at, close - at + 1, call);
    at += call.size();
  }
  return out;
}

}  // namespace

std::string ToPostgresSql(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  int nextParam = 1;
  bool anyNumbered = false, anyBare = false;
  bool ignoreConflicts = false;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '\'') {
      out += Literal(QuotedBody(s, i, '\''));
    } else if (c == '"') {
      out += Literal(QuotedBody(s, i, '"'));
    } else if (c == '[') {
      const size_t end = s.find(']', i);
      const size_t stop = end == std::string_view::npos ? s.size() : end;
      out += Name(s.substr(i + 1, stop - i - 1));
      i = stop == s.size() ? stop : stop + 1;
    } else if (c == '?') {
      size_t j = i + 1;
      while (j < s.size() && IsDigit(s[j])) ++j;
      const bool numbered = j > i + 1;
      (numbered ? anyNumbered : anyBare) = true;
      // SQLite numbers a bare ? after the highest number so far; mixing
      // the forms is refused rather than numbered one way or the other.
      if (anyNumbered && anyBare)
        throw ESqliteException("A statement mixes ? and ?N parameters: " + std::string(s));
      out += '$';
      out += numbered ? std::string(s.substr(i + 1, j - i - 1)) : std::to_string(nextParam);
      ++nextParam;
      i = j;
    } else if (IsWordChar(c) && !IsDigit(c)) {
      size_t j = i;
      while (j < s.size() && IsWordChar(s[j])) ++j;
      const std::string word = AsciiLower(std::string(s.substr(i, j - i)));
      i = j;
      if (word == "ifnull") {
        out += "coalesce";
      } else if (word == "like") {
        out += "ilike";
      } else if (word == "or" && out.size() >= 7 &&
                 AsciiLower(out.substr(out.size() - 7)) == "insert ") {
        // insert or ignore: the conflict clause goes last. (insert or
        // replace has no such general form: it is left for PostgreSQL to
        // refuse, and the caller writes the engine's own statement.)
        size_t k = i;
        while (k < s.size() && s[k] == ' ') ++k;
        size_t e = k;
        while (e < s.size() && IsWordChar(s[e])) ++e;
        if (AsciiLower(s.substr(k, e - k)) == "ignore") {
          ignoreConflicts = true;
          i = e;
          while (i < s.size() && s[i] == ' ') ++i;
        } else {
          out += word;
        }
      } else {
        out += Name(word);
      }
    } else if (IsDigit(c)) {
      size_t j = i;
      while (j < s.size() && (IsWordChar(s[j]) || s[j] == '.')) ++j;
      out.append(s.substr(i, j - i));
      i = j;
    } else {
      out += c;
      ++i;
    }
  }
  if (ignoreConflicts) {
    while (!out.empty() && (out.back() == ';' || out.back() == ' ')) out.pop_back();
    out += " on conflict do nothing";
  }
  return GroupConcat(std::move(out));
}

}  // namespace quorin
