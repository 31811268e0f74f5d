#include "response_offers.hpp"

#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>

namespace zuvo::core::engine {

namespace {

// A few calls are set up at a time; an entry is taken while its 200 OK is handled.
constexpr std::size_t kRemembered = 8;
// SDP the stack takes is far smaller; a longer body is not looked into.
constexpr std::size_t kMaxBody = 64 * 1024;

struct Offers {
  std::mutex mutex;
  std::deque<std::string> call_ids;
};

Offers& offers() {
  static Offers instance;
  return instance;
}

struct ObjectUnref {
  void operator()(void* object) const { belle_sip_object_unref(object); }
};

bool equals_nocase(const char* a, const char* b) { return a && b && ::strcasecmp(a, b) == 0; }

// An audio m-line in RTP/AVP (or RTP/AVPF) with an a=crypto line of its own.
bool keys_in_avp(const std::string& sdp) {
  belle_sdp_session_description_t* parsed = belle_sdp_session_description_parse(sdp.c_str());
  if (!parsed) return false;
  std::unique_ptr<void, ObjectUnref> owner(belle_sip_object_ref(parsed));
  for (const belle_sip_list_t* it = belle_sdp_session_description_get_media_descriptions(parsed); it; it = it->next) {
    const auto* description = static_cast<const belle_sdp_media_description_t*>(it->data);
    const belle_sdp_media_t* media = belle_sdp_media_description_get_media(description);
    if (!media || !equals_nocase(belle_sdp_media_get_media_type(media), "audio")) continue;
    const char* profile = belle_sdp_media_get_protocol(media);
    if (!equals_nocase(profile, "RTP/AVP") && !equals_nocase(profile, "RTP/AVPF")) continue;
    if (belle_sdp_media_description_get_attribute(description, "crypto")) return true;
  }
  return false;
}

}  // namespace

void note_response_offer(const belle_sip_message_t* message) {
  if (!message || !BELLE_SIP_OBJECT_IS_INSTANCE_OF(message, belle_sip_response_t)) return;
  const int status = belle_sip_response_get_status_code(BELLE_SIP_RESPONSE(message));
  if (status < 200 || status > 299) return;
  const auto* cseq = belle_sip_message_get_header_by_type(message, belle_sip_header_cseq_t);
  const auto* call_id = belle_sip_message_get_header_by_type(message, belle_sip_header_call_id_t);
  // The top Via is ours: the transport the INVITE went over. Keys travel only over TLS.
  const auto* via = belle_sip_message_get_header_by_type(message, belle_sip_header_via_t);
  const auto* type = belle_sip_message_get_header_by_type(message, belle_sip_header_content_type_t);
  if (!cseq || !call_id || !via || !type || !equals_nocase(belle_sip_header_cseq_get_method(cseq), "INVITE") ||
      !equals_nocase(belle_sip_header_via_get_transport(via), "TLS") ||
      !equals_nocase(belle_sip_header_content_type_get_type(type), "application") ||
      !equals_nocase(belle_sip_header_content_type_get_subtype(type), "sdp")) {
    return;
  }
  const char* id = belle_sip_header_call_id_get_call_id(call_id);
  // The body getter is not const, but only reads.
  auto* writable = const_cast<belle_sip_message_t*>(message);
  const char* body = belle_sip_message_get_body(writable);
  const std::size_t size = belle_sip_message_get_body_size(message);
  if (!id || !body || size == 0 || size > kMaxBody || !keys_in_avp(std::string(body, ::strnlen(body, size)))) return;
  std::scoped_lock lock(offers().mutex);
  auto& ids = offers().call_ids;
  if (ids.size() == kRemembered) ids.pop_front();
  ids.emplace_back(id);
}

bool take_keys_in_avp_offer(const std::string& call_id) {
  std::scoped_lock lock(offers().mutex);
  auto& ids = offers().call_ids;
  bool found = false;
  for (auto it = ids.begin(); it != ids.end();) {
    if (*it == call_id) {
      it = ids.erase(it);
      found = true;
    } else {
      ++it;
    }
  }
  return found;
}

}  // namespace zuvo::core::engine
