/*
 * Finds the engine's shared module on disk, loads it and calls the factory it exports. The
 * program's own path gives the candidate places, which are tried in order; only a missing file
 * moves the search on, while a module that is there but unusable ends it with an error.
 */
#include "platform/linux/engine_module.hpp"

#include <dlfcn.h>

#include <system_error>

namespace zuvo::app {

std::vector<std::filesystem::path> engine_module_paths(const std::filesystem::path& program,
                                                       const std::filesystem::path& installed_dir) {
  const auto folder = program.parent_path();
  // With program /opt/app/bin/zuvo and installed_dir ../lib, the second path is
  // /opt/app/lib/zuvo-sip-engine.so. The ".." is resolved in the text alone, without reading the
  // disk.
  return {folder / kEngineModuleFile, (folder / installed_dir / kEngineModuleFile).lexically_normal()};
}

std::expected<std::shared_ptr<EnginePort>, std::string> load_engine_module(const std::vector<std::filesystem::path>& paths) {
  std::string looked;
  for (const auto& path : paths) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
      looked += (looked.empty() ? "" : ", ") + path.string();
      continue;
    }
    // Never unloaded: the engine's code runs until the process ends. Its symbols stay out of the
    // global scope, so nothing loaded later binds to the stack's copies by accident.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (module == nullptr) {
      const char* why = ::dlerror();
      return std::unexpected("cannot load " + path.string() + ": " + (why ? why : "unknown error"));
    }
    // The symbol is a variable holding the factory, not the function itself, so both its address
    // and its content are checked before the call.
    const auto* factory = static_cast<const EngineFactory*>(::dlsym(module, kEngineFactorySymbol));
    if (factory == nullptr || *factory == nullptr)
      return std::unexpected(path.string() + " has no " + kEngineFactorySymbol);
    return (*factory)();
  }
  return std::unexpected("no SIP engine module at " + looked);
}

std::expected<std::shared_ptr<EnginePort>, std::string> load_engine() {
  std::error_code ec;
  // The kernel's link names the running executable whatever the working directory or argv[0] says.
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot find the program's own path: " + ec.message());
  return load_engine_module(engine_module_paths(program, ZUVO_ENGINE_MODULE_FROM_PROGRAM));
}

}  // namespace zuvo::app
