#pragma once
// Splits a SIP identity such as "Alice" <sip:alice@example.com>;tag=1 into name and URI.
// Total on every input: only ASCII delimiters are searched, so UTF-8 is never cut inside a character.

#include <string>
#include <string_view>

namespace zuvo::core {

struct SipIdentity {
  std::string name;
  std::string uri;
};

SipIdentity parse_sip_identity(std::string_view text);

}  // namespace zuvo::core
