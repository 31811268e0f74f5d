// The SIP engine module's one exported symbol (see platform/linux/engine_module.hpp): the program
// finds the engine factory here once the module is loaded.

#include "base/engine_port.hpp"

namespace zuvo::app {
std::expected<std::shared_ptr<EnginePort>, std::string> make_engine();
}

extern "C" {
extern const zuvo::app::EngineFactory zuvo_engine_factory;
const zuvo::app::EngineFactory zuvo_engine_factory = &zuvo::app::make_engine;
}
