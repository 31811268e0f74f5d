#pragma once
// Strict JSON reading shared by every record the core decodes: the settings file, the page's
// command arguments and the call-history records.
//
// Rules: keys match exactly; unknown keys are skipped; a missing required key, a value of the
// wrong JSON kind or a number outside its type's range fails the whole record. Parsing text
// additionally refuses a repeated key and a leading byte-order mark, which the JSON library
// itself would accept.

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zuvo::core {

using Json = nlohmann::json;

class JsonDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses one JSON value; only white space may follow it. Throws JsonDecodeError.
Json parse_json_strict(std::string_view text);

// "string \"x\"", "integer `5`", "boolean `true`", "null", "map", "sequence", "floating point `1.5`".
std::string describe_json_value(const Json& value);

// Throws JsonDecodeError "invalid type: <value>, expected <expected>".
[[noreturn]] void throw_invalid_type(const Json& value, std::string_view expected);

template <class T>
struct JsonDecode;  // decode(const Json&) -> T, specialised per type

template <>
struct JsonDecode<bool> {
  static bool decode(const Json& v) {
    if (!v.is_boolean()) throw_invalid_type(v, "a boolean");
    return v.get<bool>();
  }
};

template <>
struct JsonDecode<std::string> {
  static std::string decode(const Json& v) {
    if (!v.is_string()) throw_invalid_type(v, "a string");
    return v.get<std::string>();
  }
};

std::string integer_type_name(bool is_signed, int bits);
[[noreturn]] void throw_out_of_range(const Json& value, std::string_view expected);

// Integers must be JSON integers (no fraction, no exponent) within the type's range.
template <std::integral T>
  requires(!std::same_as<T, bool>)
struct JsonDecode<T> {
  static T decode(const Json& v) {
    const std::string expected = integer_type_name(std::is_signed_v<T>, sizeof(T) * 8);
    if (v.is_number_unsigned()) {
      const auto n = v.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) throw_out_of_range(v, expected);
      return static_cast<T>(n);
    }
    if (v.is_number_integer()) {
      const auto n = v.get<std::int64_t>();
      if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          (n > 0 && static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
        throw_out_of_range(v, expected);
      return static_cast<T>(n);
    }
    throw_invalid_type(v, expected);
  }
};

template <class T>
struct JsonDecode<std::vector<T>> {
  static std::vector<T> decode(const Json& v) {
    if (!v.is_array()) throw_invalid_type(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) out.push_back(JsonDecode<T>::decode(item));
    return out;
  }
};

template <class T>
struct JsonDecode<std::optional<T>> {
  static std::optional<T> decode(const Json& v) {
    if (v.is_null()) return std::nullopt;
    return JsonDecode<T>::decode(v);
  }
};

// Reads the fields of one JSON object that stands for the record named `record`.
class JsonObjectReader {
 public:
  JsonObjectReader(const Json& object, std::string_view record);

  // Missing: "missing field `key`".
  template <class T>
  T required(std::string_view key) const {
    const Json* v = find(key);
    if (v == nullptr) throw JsonDecodeError("missing field `" + std::string(key) + "`");
    return JsonDecode<T>::decode(*v);
  }

  // Missing or null gives nullopt.
  template <class T>
  std::optional<T> optional(std::string_view key) const {
    const Json* v = find(key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    return JsonDecode<T>::decode(*v);
  }

  // Missing gives `fallback`; present values (null included) must decode as T.
  template <class T>
  T or_default(std::string_view key, T fallback) const {
    const Json* v = find(key);
    if (v == nullptr) return fallback;
    return JsonDecode<T>::decode(*v);
  }

  const Json* find(std::string_view key) const;

 private:
  const Json& object_;
};

}  // namespace zuvo::core
