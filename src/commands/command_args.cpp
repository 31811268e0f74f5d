/*
 * Builds the error texts that page_arg and inject throw inside ArgError when an argument or a
 * state object cannot be resolved. The views are copied into owned strings, so a text does not
 * depend on the payload it describes.
 */
#include "commands/command_args.hpp"

namespace zuvo::app {

std::string missing_key_text(std::string_view command, std::string_view key) {
  const std::string c(command), k(key);
  return "invalid args `" + k + "` for command `" + c + "`: command " + c + " missing required key " + k;
}

std::string invalid_value_text(std::string_view command, std::string_view key, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

std::string state_missing_text(std::string_view command, std::string_view name) {
  return "state not managed for field `" + std::string(name) + "` on command `" + std::string(command) +
         "`: the state object is not registered";
}

}  // namespace zuvo::app
