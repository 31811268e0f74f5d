#pragma once
// liblinphone reports a TLS server whose certificate it refused only as "io error"; its TLS layer
// logs why. The log callback feeds each line here, and the registration callback asks for a text
// that tells the user what to fix.

#include <optional>
#include <string>
#include <string_view>

namespace zuvo::core::engine {

// Any thread: the stack's log callback.
void note_stack_log_line(std::string_view message);

// The last certificate refusal not yet reported, as "The server's certificate was not trusted
// (unknown authority)"; nothing when the last TLS failure was no certificate refusal.
std::optional<std::string> take_certificate_refusal();

}  // namespace zuvo::core::engine
