// The gate between the SIP stack's parser and its request handling.
//
// Debian's liblinphone 5.1 copies the From and To of every new request through a 1,024-byte
// buffer (sal_address_as_string) and parses the copy again. A longer address comes back cut,
// fails that parse, and the stack goes on with an empty address: building an incoming call from
// it dereferences null and ends the process. An INVITE whose Contact carries the `text` feature
// tag takes the stack's group-chat path, where a non-numeric Ephemeral-Life-Time throws out of a
// C callback (std::terminate). Two INVITEs with one Call-ID both ring, one of them is never
// answered, and its transaction's end reports into a call that is gone (a segfault, at the latest
// when the stack stops). One or two packets from anyone did any of these.
//
// belle-sip checks each message it parsed with belle_sip_message_check_headers before it hands
// it on, and answers 400 to a request that fails; liblinphone and belle-sip call it through the
// dynamic linker. The engine defines that function too, so the stack calls this one: it runs
// belle-sip's own checks, then refuses every request that would take one of those paths. This
// holds on every transport (UDP, TCP and TLS meet here after parsing) and needs no rebuilt
// library. If a future stack stopped calling through the linker, the hostile-message suite
// would fail, not the users' phones silently.

#include "request_gate.hpp"

#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <string_view>

#include <belle-sip/belle-sip.h>

#include "invite_call_ids.hpp"
#include "response_offers.hpp"
#include "zuvo/core/log.hpp"

namespace zuvo::core::engine {

namespace {

using CheckHeaders = int (*)(const belle_sip_message_t*);

// What the stack's copy holds: 1,024 bytes with the terminating NUL.
constexpr std::size_t kStackAddressBuffer = 1024;

CheckHeaders stack_check_headers() {
  static const auto real = reinterpret_cast<CheckHeaders>(::dlsym(RTLD_NEXT, "belle_sip_message_check_headers"));
  return real;
}

// Whether the stack's own copy of this address would come back whole: written as the stack
// writes it (display name and URI, no parameters) into a buffer of the stack's size, then parsed
// as the stack parses it.
bool stack_keeps_address(belle_sip_header_address_t* header) {
  const char* display = belle_sip_header_address_get_displayname(header);
  belle_sip_header_address_t* copy = nullptr;
  if (belle_sip_uri_t* uri = belle_sip_header_address_get_uri(header)) {
    copy = belle_sip_header_address_create(display, uri);
  } else if (belle_generic_uri_t* absolute = belle_sip_header_address_get_absolute_uri(header)) {
    copy = belle_sip_header_address_create2(display, absolute);
  } else {
    return false;
  }
  belle_sip_object_ref(copy);
  char text[kStackAddressBuffer] = {};
  std::size_t offset = 0;
  const belle_sip_error_code written = belle_sip_object_marshal(BELLE_SIP_OBJECT(copy), text, sizeof(text), &offset);
  belle_sip_object_unref(copy);
  if (written != BELLE_SIP_OK || offset >= sizeof(text) - 1) return false;
  belle_sip_header_address_t* parsed = belle_sip_header_address_fast_parse(text);
  if (!parsed) return false;
  belle_sip_object_unref(belle_sip_object_ref(parsed));
  return true;
}

// A missing header is belle-sip's own check's to judge.
bool address_ok(belle_sip_header_address_t* header) { return !header || stack_keeps_address(header); }

bool joins_group_chat(const belle_sip_message_t* message) {
  if (std::strcmp(belle_sip_request_get_method(BELLE_SIP_REQUEST(message)), "INVITE") != 0) return false;
  for (const belle_sip_list_t* it = belle_sip_message_get_headers(message, BELLE_SIP_CONTACT); it; it = it->next) {
    if (belle_sip_parameters_has_parameter(BELLE_SIP_PARAMETERS(it->data), "text")) return true;
  }
  return false;
}

// A new INVITE (no To tag) whose Call-ID another INVITE started a call with lately is refused
// (see invite_call_ids.hpp).
bool admitted_call_id(const belle_sip_message_t* message) {
  if (std::strcmp(belle_sip_request_get_method(BELLE_SIP_REQUEST(message)), "INVITE") != 0) return true;
  const auto* to = belle_sip_message_get_header_by_type(message, belle_sip_header_to_t);
  const auto* from = belle_sip_message_get_header_by_type(message, belle_sip_header_from_t);
  const auto* call_id = belle_sip_message_get_header_by_type(message, belle_sip_header_call_id_t);
  const auto* via = belle_sip_message_get_header_by_type(message, belle_sip_header_via_t);
  const auto* cseq = belle_sip_message_get_header_by_type(message, belle_sip_header_cseq_t);
  if (!to || !from || !call_id || !via || !cseq) return true;  // belle-sip's own check refuses these
  if (belle_sip_header_to_get_tag(to)) return true;            // within a dialog: the stack matches it
  auto text = [](const char* value) { return std::string_view(value ? value : ""); };
  static std::mutex mutex;
  static InviteCallIds seen;
  std::scoped_lock lock(mutex);
  return seen.admit(text(belle_sip_header_call_id_get_call_id(call_id)), text(belle_sip_header_from_get_tag(from)),
                    text(belle_sip_header_via_get_branch(via)), belle_sip_header_cseq_get_seq_number(cseq),
                    InviteCallIds::Clock::now());
}

}  // namespace

const char* request_refusal(const belle_sip_message_t* message) {
  if (!BELLE_SIP_OBJECT_IS_INSTANCE_OF(message, belle_sip_request_t)) return nullptr;
  // The identities the stack copies through its fixed buffer (transfers carry the last two).
  auto address = [](auto* header) { return reinterpret_cast<belle_sip_header_address_t*>(header); };
  const bool addresses_ok =
      address_ok(address(belle_sip_message_get_header_by_type(message, belle_sip_header_from_t))) &&
      address_ok(address(belle_sip_message_get_header_by_type(message, belle_sip_header_to_t))) &&
      address_ok(address(belle_sip_message_get_header_by_type(message, belle_sip_header_refer_to_t))) &&
      address_ok(address(belle_sip_message_get_header_by_type(message, belle_sip_header_referred_by_t)));
  if (!addresses_ok) return "an address the SIP stack cannot hold";
  if (joins_group_chat(message)) return "an invitation to a group chat";
  if (!admitted_call_id(message)) return "a Call-ID already in use";
  return nullptr;
}

}  // namespace zuvo::core::engine

// Called by belle-sip for every message it parsed, on the stack's thread ("pjsip-worker").
extern "C" __attribute__((visibility("default"))) int belle_sip_message_check_headers(
    const belle_sip_message_t* message) {
  using namespace zuvo::core::engine;
  const auto real = stack_check_headers();
  if (!real || !real(message)) return 0;  // without the stack's own checks, nothing passes
  note_response_offer(message);           // the stack shows a 200 OK's offer only once answered
  if (const char* why = request_refusal(message)) {
    static const auto log = zuvo::log::get("zuvo_core::engine");
    log->warn("Refused a SIP {} request carrying {}", belle_sip_request_get_method(BELLE_SIP_REQUEST(message)), why);
    return 0;
  }
  return 1;
}
