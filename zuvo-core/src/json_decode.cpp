/*
 * Parses JSON text under stricter rules than the library's own and words the errors for values
 * that do not fit. Text is checked for a byte-order mark, then for nesting depth, and only then
 * parsed; a failure at any of these steps is thrown as JsonDecodeError.
 */
#include "zuvo/core/json_decode.hpp"

#include "zuvo/core/bounded_json.hpp"

#include <set>

namespace zuvo::core {

namespace {
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
}

Json parse_json_strict(std::string_view text) {
  if (text.starts_with(kUtf8Bom)) throw JsonDecodeError("expected value at line 1 column 1 (byte-order mark)");
  // Measured before parsing, so text nested too deeply is refused before a value tree is built; a
  // depth equal to the limit still passes.
  if (json_text_depth(text, kMaxJsonDepth) > kMaxJsonDepth) {
    throw JsonDecodeError(std::string(json_read_error_text(JsonReadError::kTooDeep)));
  }

  // The library keeps the last of repeated keys; a record must refuse them instead.
  std::vector<std::set<std::string>> open_objects;
  // Keeps one key set per open object, innermost last: {"a":{"a":1}} passes, while {"a":1,"a":2}
  // throws at the second key. Returning true keeps the parsed value.
  auto on_event = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      case Json::parse_event_t::key: {
        auto key = parsed.get<std::string>();
        if (!open_objects.back().insert(key).second) throw JsonDecodeError("duplicate field `" + key + "`");
        break;
      }
      default:
        break;
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), on_event, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const Json::exception& e) {
    throw JsonDecodeError(e.what());
  }
}

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string:
      return "string " + value.dump();
    case Json::value_t::number_integer:
    // The parser stores 5 as unsigned and -5 as signed; both are reported as an integer.
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

void throw_invalid_type(const Json& value, std::string_view expected) {
  throw JsonDecodeError("invalid type: " + describe_json_value(value) + ", expected " + std::string(expected));
}

void throw_out_of_range(const Json& value, std::string_view expected) {
  throw JsonDecodeError("invalid value: " + describe_json_value(value) + ", expected " + std::string(expected));
}

std::string integer_type_name(bool is_signed, int bits) { return (is_signed ? "i" : "u") + std::to_string(bits); }

JsonObjectReader::JsonObjectReader(const Json& object, std::string_view record) : object_(object) {
  // An array given for record `Foo` yields "invalid type: sequence, expected struct Foo".
  if (!object.is_object()) throw_invalid_type(object, "struct " + std::string(record));
}

const Json* JsonObjectReader::find(std::string_view key) const {
  auto it = object_.find(key);
  // Null means the key is absent; a key holding JSON null gives a valid pointer to a null value,
  // so callers can tell the two apart.
  return it == object_.end() ? nullptr : &*it;
}

}  // namespace zuvo::core
