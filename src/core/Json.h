// JSON for the administration's API: the flat objects its requests carry,
// and a writer for its replies. Texts are UTF-8.
//
// A request body is one object whose values are null, true, false, numbers,
// strings or arrays of numbers (lists of ids); other arrays and nested
// objects are refused (no request needs them), and so is a body over
// MaxJsonBytes, a duplicate name, invalid UTF-8, or anything after the
// object. Pure; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorin {

struct TJsonScalar {
  enum class TKind { Null, Bool, Number, String, Numbers };
  TKind Kind = TKind::Null;
  bool Bool = false;
  double Number = 0;
  std::string Text;
  std::vector<double> Numbers;  // an array of numbers
};

using TJsonObject = std::map<std::string, TJsonScalar>;

inline constexpr size_t MaxJsonBytes = 4u << 20;

// Parses `text` as one flat object into `out`; false with `error` (English,
// for the log and tests) when it is not one.
bool ParseJsonObject(std::string_view text, TJsonObject& out, std::string& error);

// `text` as a JSON string, quoted; control characters, quotes and
// backslashes escaped, and "<" too (a reply is never taken for markup).
// Bytes that are not UTF-8 become U+FFFD.
std::string JsonQuote(std::string_view text);

// Builds one JSON text: values in objects follow a Key. Not checked beyond
// the commas; the caller nests correctly.
class TJsonWriter {
 public:
  TJsonWriter& BeginObject() { return Open('{'); }
  TJsonWriter& EndObject() { return Close('}'); }
  TJsonWriter& BeginArray() { return Open('['); }
  TJsonWriter& EndArray() { return Close(']'); }
  TJsonWriter& Key(std::string_view name);
  TJsonWriter& Value(std::string_view text);
  TJsonWriter& Value(const char* text) { return Value(std::string_view(text)); }
  TJsonWriter& Value(const std::string& text) { return Value(std::string_view(text)); }
  TJsonWriter& Value(int64_t number);
  TJsonWriter& Value(int number) { return Value(static_cast<int64_t>(number)); }
  TJsonWriter& Value(bool value);
  TJsonWriter& Null();
  // Key and Value in one.
  template <typename T>
  TJsonWriter& Field(std::string_view name, const T& value) {
    return Key(name).Value(value);
  }
  const std::string& Text() const { return out_; }

 private:
  TJsonWriter& Open(char c);
  TJsonWriter& Close(char c);
  void Separate();
  std::string out_;
  std::vector<bool> empty_;  // per open level: nothing written in it yet
  bool afterKey_ = false;
};

}  // namespace quorin
