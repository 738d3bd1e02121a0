/*
 * Reads one flat JSON object into a map and writes JSON text piece by piece. The reader is a
 * recursive descent over a single forward-moving position: each step consumes what it accepts, and
 * the first failure ends the parse with the byte where it stood. The writer appends to one string
 * and keeps a stack of open levels to decide where commas go. Both sides share the UTF-8 check,
 * which the reader uses to refuse bad input and the quoting to replace it.
 */
#include "Json.h"

#include <cmath>
#include <cstdlib>

#include "Text.h"

namespace quorin {

namespace {

// The length of the UTF-8 sequence at `at`, 0 when it is not a valid one
// (overlong forms, surrogates and code points past U+10FFFF are not).
size_t Utf8Length(std::string_view s, size_t at) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[at + i]); };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  size_t n = 0;
  uint32_t cp = 0;
  if ((c & 0xE0) == 0xC0)
    n = 2, cp = c & 0x1F;
  else if ((c & 0xF0) == 0xE0)
    n = 3, cp = c & 0x0F;
  else if ((c & 0xF8) == 0xF0)
    n = 4, cp = c & 0x07;
  else
    return 0;
  if (at + n > s.size()) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // Indexed by the sequence length: the smallest code point that needs that many bytes. C0 AF, for
  // example, decodes to 0x2F, which is below Least[2] = 0x80, and is refused.
  static constexpr uint32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < Least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Serves for one parse, since at_ is never set back. It keeps a view, so the text must outlive it.
class TParser {
 public:
  explicit TParser(std::string_view text) : s_(text) {}

  bool Object(TJsonObject& out, std::string& error) {
    Space();
    if (!Eat('{')) return Fail(error, "an object expected");
    Space();
    if (Eat('}')) return End(error);
    for (;;) {
      Space();
      std::string name;
      if (!String(name)) return Fail(error, "a name expected");
      Space();
      if (!Eat(':')) return Fail(error, "':' expected");
      Space();
      TJsonScalar value;
      if (!Scalar(value))
        return Fail(error, "a value expected (no objects, no arrays but of numbers)");
      // The map refuses a second entry of the same name, which shows as false in the pair's second
      // member. Members stored before an error stay in `out`, so it is complete only when the
      // result is true.
      if (!out.emplace(std::move(name), std::move(value)).second)
        return Fail(error, "a name given twice");
      Space();
      if (Eat('}')) return End(error);
      if (!Eat(',')) return Fail(error, "',' or '}' expected");
    }
  }

 private:
  bool End(std::string& error) {
    Space();
    return at_ == s_.size() || Fail(error, "text after the object");
  }
  bool Fail(std::string& error, const char* what) {
    error = std::string(what) + " at byte " + std::to_string(at_);
    return false;
  }
  void Space() {
    while (at_ < s_.size() &&
           (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r'))
      ++at_;
  }
  bool Eat(char c) {
    if (at_ < s_.size() && s_[at_] == c) return ++at_, true;
    return false;
  }
  bool Word(std::string_view w) {
    if (s_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }
  bool Scalar(TJsonScalar& v) {
    using K = TJsonScalar::TKind;
    if (at_ >= s_.size()) return false;
    // The comma operator sets the kind first and then returns whether the text itself parsed.
    if (s_[at_] == '"') return v.Kind = K::String, String(v.Text);
    if (Word("null")) return v.Kind = K::Null, true;
    if (Word("true")) return v.Kind = K::Bool, v.Bool = true, true;
    if (Word("false")) return v.Kind = K::Bool, v.Bool = false, true;
    if (Eat('[')) return v.Kind = K::Numbers, NumberList(v.Numbers);
    v.Kind = K::Number;
    return Number(v.Number);
  }
  bool NumberList(std::vector<double>& out) {
    Space();
    // The empty list is accepted here alone; after a comma the loop demands a number, so "[1,]"
    // fails.
    if (Eat(']')) return true;
    for (;;) {
      Space();
      double n = 0;
      if (!Number(n)) return false;
      out.push_back(n);
      Space();
      if (Eat(']')) return true;
      if (!Eat(',')) return false;
    }
  }
  bool Digits() {
    const size_t from = at_;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
    return at_ > from;
  }
  bool Number(double& n) {
    const size_t from = at_;
    Eat('-');
    // A leading zero must be the whole integer part: "0" and "-0.5" pass, "01" is refused.
    if (Eat('0')) {
      if (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') return false;
    } else if (!Digits()) {
      return false;
    }
    if (Eat('.') && !Digits()) return false;
    if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
      ++at_;
      if (!Eat('+')) Eat('-');
      if (!Digits()) return false;
    }
    // The grammar was checked above, so strtod sees nothing it would read differently from JSON,
    // such as hex or "inf". The copy supplies the ending NUL that a view lacks.
    n = std::strtod(std::string(s_.substr(from, at_ - from)).c_str(), nullptr);
    // A number too large for a double, such as 1e999, becomes infinity and is refused.
    return std::isfinite(n);
  }
  bool Hex4(uint32_t& v) {
    if (at_ + 4 > s_.size()) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[at_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<uint32_t>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }
  bool Escape(std::string& out) {
    if (at_ >= s_.size()) return false;
    const char c = s_[at_++];
    static constexpr std::string_view From = "\"\\/bfnrt", To = "\"\\/\b\f\n\r\t";
    // From and To run in parallel: 'n' is found at index 5, and To[5] is the line feed.
    if (const size_t i = From.find(c); i != std::string_view::npos && c != 'u')
      return out += To[i], true;
    if (c != 'u') return false;
    uint32_t cp = 0;
    if (!Hex4(cp)) return false;
    // A low surrogate has no meaning without a high one before it.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t low = 0;
      if (!Word("\\u") || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    AppendUtf8(out, cp);
    return true;
  }
  bool String(std::string& out) {
    if (!Eat('"')) return false;
    while (at_ < s_.size()) {
      const unsigned char c = static_cast<unsigned char>(s_[at_]);
      if (c == '"') return ++at_, true;
      // Control characters must come escaped; a raw line feed within a string ends the parse.
      if (c < 0x20) return false;
      if (c == '\\') {
        ++at_;
        if (!Escape(out)) return false;
        continue;
      }
      const size_t n = Utf8Length(s_, at_);
      if (n == 0) return false;
      out.append(s_.substr(at_, n));
      at_ += n;
    }
    return false;
  }

  std::string_view s_;
  size_t at_ = 0;
};

}  // namespace

bool ParseJsonObject(std::string_view text, TJsonObject& out, std::string& error) {
  out.clear();
  if (text.size() > MaxJsonBytes) {
    error = "the text is too long";
    return false;
  }
  return TParser(text).Object(out, error);
}

std::string JsonQuote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t n = Utf8Length(text, i);
      if (n == 0) {
        // One U+FFFD stands for one bad byte. Moving on by a single byte lets a valid character
        // right after it be kept.
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == '<' || c == 0x7F) {
          static constexpr char Hex[] = "0123456789abcdef";
          out += "\\u00";
          out += Hex[c >> 4];
          out += Hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Runs before each key, value or opening bracket. A value right after its key takes no comma;
// otherwise one is written unless the item is the level's first. In {"a":1,"b":2} only the key "b"
// gets one. Outside any level nothing is written.
void TJsonWriter::Separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!empty_.empty()) {
    if (!empty_.back()) out_ += ',';
    empty_.back() = false;
  }
}

TJsonWriter& TJsonWriter::Open(char c) {
  Separate();
  out_ += c;
  // Separate has already marked the enclosing level as used, so Close only has to pop this one.
  empty_.push_back(true);
  return *this;
}

TJsonWriter& TJsonWriter::Close(char c) {
  out_ += c;
  if (!empty_.empty()) empty_.pop_back();
  return *this;
}

TJsonWriter& TJsonWriter::Key(std::string_view name) {
  Separate();
  out_ += JsonQuote(name);
  out_ += ':';
  afterKey_ = true;
  return *this;
}

TJsonWriter& TJsonWriter::Value(std::string_view text) {
  Separate();
  out_ += JsonQuote(text);
  return *this;
}

TJsonWriter& TJsonWriter::Value(int64_t number) {
  Separate();
  out_ += std::to_string(number);
  return *this;
}

TJsonWriter& TJsonWriter::Value(bool value) {
  Separate();
  out_ += value ? "true" : "false";
  return *this;
}

TJsonWriter& TJsonWriter::Null() {
  Separate();
  out_ += "null";
  return *this;
}

}  // namespace quorin
