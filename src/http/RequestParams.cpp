/*
 * Searches the parameters by linear scan in insertion order, so among entries of the same name the
 * first answers reads and takes replacements.
 */
#include "RequestParams.h"

#include "core/Text.h"

namespace quorin {

void TRequestParams::Set(std::string_view name, std::string value) {
  for (auto& p : items_)
    if (EqualsNoCase(p.Name, name)) {
      p.Value = std::move(value);
      return;
    }
  items_.push_back({std::string(name), std::move(value)});
}

std::optional<std::string> TRequestParams::Value(std::string_view name) const {
  for (const auto& p : items_)
    if (EqualsNoCase(p.Name, name)) return p.Value;
  return std::nullopt;
}

int32_t TRequestParams::Integer(std::string_view name) const {
  auto v = Value(name);
  if (!v) return 0;
  auto n = ParseInteger(*v);
  // Checked before the cast, which would turn 4294967297 into 1.
  if (!n || *n < INT32_MIN || *n > INT32_MAX) return 0;
  return static_cast<int32_t>(*n);
}

}  // namespace quorin
