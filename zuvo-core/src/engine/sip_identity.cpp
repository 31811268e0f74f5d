#include "zuvo/core/engine/sip_identity.hpp"

#include "zuvo/core/utf8.hpp"

namespace zuvo::core {

SipIdentity clean_sip_identity(std::string_view display_name, std::string_view uri) {
  return SipIdentity{
      .name = clean_outside_text(display_name, kMaxDisplayNameChars),
      .uri = clean_outside_text(uri, kMaxAddressBytes, kMaxAddressBytes),
  };
}

}  // namespace zuvo::core
