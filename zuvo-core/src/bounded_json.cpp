/*
 * Turns text into JSON only when its nesting stays within the caller's limit. A scan of the raw
 * characters measures the depth first, so over-deep text is turned away before the parser builds
 * anything from it. Parse failures come back as an error value beside a null JSON value, not as
 * exceptions. The same limit can be applied to a value that is already built.
 */
#include "zuvo/core/bounded_json.hpp"

#include <utility>
#include <vector>

namespace zuvo::core {

// Stops at the first bracket past the limit and returns limit + 1. The text [{"a":"]"}] gives 2,
// because a bracket inside a string does not count.
std::size_t json_text_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > deepest) deepest = depth;
        if (deepest > limit) return limit + 1;
        break;
      case ']':
      case '}':
        // Without the check a stray closing bracket would wrap the unsigned depth to a huge
        // number.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

std::size_t json_value_depth(const nlohmann::json& value, std::size_t limit) {
  // An explicit stack instead of recursion, so a deep value cannot exhaust the call stack. A plain
  // 5 gives 0 and an empty array gives 1.
  std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&value, 0}};
  std::size_t deepest = 0;
  while (!pending.empty()) {
    const auto [node, above] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    const std::size_t depth = above + 1;
    if (depth > deepest) deepest = depth;
    if (deepest > limit) return limit + 1;
    for (const auto& child : *node) pending.emplace_back(&child, depth);
  }
  return deepest;
}

BoundedJson parse_json_bounded(std::string_view text, std::size_t max_depth) {
  if (json_text_depth(text, max_depth) > max_depth) return {nullptr, JsonReadError::kTooDeep};
  auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return {nullptr, JsonReadError::kMalformed};
  return {std::move(value), JsonReadError::kNone};
}

std::string_view json_read_error_text(JsonReadError error) {
  switch (error) {
    case JsonReadError::kNone:
      return "";
    case JsonReadError::kMalformed:
      return "Malformed JSON";
    case JsonReadError::kTooDeep:
      return "JSON nested too deeply";
  }
  return "";
}

}  // namespace zuvo::core
