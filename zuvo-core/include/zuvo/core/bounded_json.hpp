#pragma once
// JSON that came from outside (a server's reply, a homeserver's sync, a peer, the page): its
// nesting is measured on the text before any value is built, so nothing that later walks the
// value recursively (a copy, a dump, a comparison) can run off the stack, whatever was sent.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zuvo::core {

// Deeper than any honest reply or event this program reads.
inline constexpr std::size_t kMaxJsonDepth = 128;

enum class JsonReadError { kNone, kMalformed, kTooDeep };

struct BoundedJson {
  nlohmann::json value;  // null unless error is kNone
  JsonReadError error = JsonReadError::kNone;
  explicit operator bool() const { return error == JsonReadError::kNone; }
};

// Deepest nesting of arrays and objects in the text, counted without building anything and
// without recursion; stops at `limit + 1`. Text that is not JSON is measured as far as it goes.
std::size_t json_text_depth(std::string_view text, std::size_t limit);

// Deepest nesting of a value already built (iteratively); stops at `limit + 1`.
std::size_t json_value_depth(const nlohmann::json& value, std::size_t limit);

// Parses text from outside: kTooDeep when it nests deeper than max_depth (checked first),
// kMalformed when it is not one JSON value.
BoundedJson parse_json_bounded(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// "Malformed JSON", "JSON nested too deeply" (empty for kNone).
std::string_view json_read_error_text(JsonReadError error);

}  // namespace zuvo::core
