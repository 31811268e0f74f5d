#pragma once
// How a command reads its arguments: injected state by type, then page arguments by key, in the
// command's declared order. The first failure stops the command with the exact text the page sees.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/shared_state.hpp"
#include "platform/app_handle.hpp"
#include "zuvo/core/json_decode.hpp"

namespace zuvo::app {

using Json = nlohmann::json;
using CommandOutcome = std::expected<nlohmann::ordered_json, std::string>;

// Thrown by argument resolution only; the dispatcher turns it into the call's answer.
struct ArgError {
  std::string text;
};

struct CommandCall {
  std::string_view name;
  const Json& payload;
  const SharedState& state;
  const std::shared_ptr<AppHandle>& app;
};

// Decodes one page argument's value; records specialise it with their own readers.
template <class T>
struct ArgDecode {
  static T decode(const Json& value) { return core::JsonDecode<T>::decode(value); }
};

std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_value_text(std::string_view command, std::string_view key, std::string_view detail);
std::string state_missing_text(std::string_view command, std::string_view name);

template <class T>
T page_arg(const CommandCall& call, std::string_view key) {
  if (!call.payload.is_object()) throw ArgError{missing_key_text(call.name, key)};
  auto it = call.payload.find(key);
  if (it == call.payload.end()) throw ArgError{missing_key_text(call.name, key)};
  try {
    return ArgDecode<T>::decode(*it);
  } catch (const core::JsonDecodeError& e) {
    throw ArgError{invalid_value_text(call.name, key, e.what())};
  } catch (const nlohmann::json::exception& e) {
    throw ArgError{invalid_value_text(call.name, key, e.what())};
  }
}

template <class T>
T& inject(const CommandCall& call, std::string_view name) {
  T* found = call.state.find<T>();
  if (found == nullptr) throw ArgError{state_missing_text(call.name, name)};
  return *found;
}

}  // namespace zuvo::app
