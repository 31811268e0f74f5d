#pragma once
// The SIP engine lives in a module of its own: liblinphone pulls in about a hundred libraries, and
// binding them at exec held up every start before main() ran. The program loads the module once
// its window shows, on a thread of its own, and creates the engine through the module's factory.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/engine_port.hpp"

namespace zuvo::app {

inline constexpr const char* kEngineModuleFile = "zuvo-sip-engine.so";
// The module's one exported symbol: an EngineFactory (app/engine_module_entry.cpp).
inline constexpr const char* kEngineFactorySymbol = "zuvo_engine_factory";

// Where the module is looked for, in this order: beside the program (the build tree), then at
// `installed_dir` taken relative to the program's folder (an installed program).
std::vector<std::filesystem::path> engine_module_paths(const std::filesystem::path& program,
                                                       const std::filesystem::path& installed_dir);

// Loads the first module found and creates the engine with its factory; the error says which
// module failed and why, or where none was found.
std::expected<std::shared_ptr<EnginePort>, std::string> load_engine_module(const std::vector<std::filesystem::path>& paths);

// The program's own engine factory: the module beside it or where it was installed.
std::expected<std::shared_ptr<EnginePort>, std::string> load_engine();

}  // namespace zuvo::app
