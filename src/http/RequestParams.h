// The name=value parameters of one request (form body first, then the query
// string), in order, as UTF-8. Names match without regard to ASCII case; the
// first match wins. Owned by the request; not thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorin {

struct TRequestParam {
  std::string Name;
  std::string Value;
};

class TRequestParams {
 public:
  TRequestParams() = default;
  TRequestParams(std::initializer_list<TRequestParam> items) : items_(items) {}

  void Add(std::string name, std::string value) {
    items_.push_back({std::move(name), std::move(value)});
  }
  // Replaces the value of the first parameter of that name, or adds one.
  void Set(std::string_view name, std::string value);
  std::optional<std::string> Value(std::string_view name) const;
  // The value as a 32-bit integer; 0 when missing or not an integer.
  int32_t Integer(std::string_view name) const;

  // Keeps the first `count` parameters only.
  void KeepFirst(size_t count) {
    if (count < items_.size()) items_.resize(count);
  }
  bool Empty() const { return items_.empty(); }
  const std::vector<TRequestParam>& Items() const { return items_; }

 private:
  std::vector<TRequestParam> items_;
};

}  // namespace quorin
