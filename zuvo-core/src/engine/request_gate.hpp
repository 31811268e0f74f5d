#pragma once
// Requests the engine refuses before the SIP stack handles them (see request_gate.cpp).

#include <cstdint>

#include <belle-sip/belle-sip.h>

namespace zuvo::core::engine {

// Why the stack must not handle this request, or null when it may.
const char* request_refusal(const belle_sip_message_t* message);

// How many requests the gate refused in this process.
std::uint64_t refused_requests();

}  // namespace zuvo::core::engine
