// What a SIP peer sends over TLS reaches the engine's reading of the TLS layer's trace whole (any
// bytes): it must neither crash nor keep more than a few dialogs, and a dialog it noted is taken
// once.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "offer_trace.hpp"

namespace engine = zuvo::core::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  engine::note_sip_trace(raw);
  engine::note_sip_trace("channel [0x1]: received [1] new bytes from [tls://proxy.example.com:5061]:\n" +
                         std::string(raw));
  // Whatever was noted under the input's first line as a Call-ID, it is taken at most once.
  const std::string call_id(raw.substr(0, raw.find('\n')));
  engine::take_keys_in_avp_offer(call_id);
  if (engine::take_keys_in_avp_offer(call_id)) std::abort();
  return 0;
}
