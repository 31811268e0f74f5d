#include "app/engine_port.hpp"

namespace zuvo::shell {

// Seam: replace with an adapter over the SIP engine (PjsipEngine) that maps each EngineRequest
// onto its EngineCommand and forwards subscribe, list_audio_devices and shutdown. A failure to
// create the engine returns nullptr ("Failed to initialize PJSIP engine").
std::shared_ptr<EnginePort> make_engine() { return std::make_shared<UnavailableEngine>(); }

}  // namespace zuvo::shell
