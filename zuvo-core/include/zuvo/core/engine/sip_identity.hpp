#pragma once
// A remote party's identity as the page, the history, the notification, the server and the log
// receive it: the display name and the URI that the SIP stack parsed out of the message, each
// cleaned (see clean_outside_text) and bounded. Never re-parsed from text: a quoted display name
// may hold anything, "<sip:someone@else>" included.

#include <cstddef>
#include <string>
#include <string_view>

namespace zuvo::core {

inline constexpr std::size_t kMaxDisplayNameChars = 256;
inline constexpr std::size_t kMaxAddressBytes = 1024;

struct SipIdentity {
  std::string name;
  std::string uri;
};

SipIdentity clean_sip_identity(std::string_view display_name, std::string_view uri);

}  // namespace zuvo::core
