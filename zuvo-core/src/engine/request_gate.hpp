#pragma once
// Requests the engine refuses before the SIP stack handles them (see request_gate.cpp).

#include <belle-sip/belle-sip.h>

namespace zuvo::core::engine {

// Why the stack must not handle this request, or null when it may.
const char* request_refusal(const belle_sip_message_t* message);

}  // namespace zuvo::core::engine
