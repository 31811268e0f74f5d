#pragma once
// The program's entry: logger, engine, shared state, the shell and its setup hook.

#include <expected>
#include <memory>
#include <string>

#include "app/engine_port.hpp"
#include "app/shared_state.hpp"
#include "platform/shell.hpp"

namespace zuvo::shell {

// Does not return while the program runs; the process's exit status.
int run(int argc, char** argv, EngineFactory make_engine);

class Dispatcher;

// The setup hook, on the main thread once the window exists. Fills `state` with the three
// objects registered here and starts both bridges; `dispatcher` is created for the page's calls.
std::expected<void, std::string> setup_app(ShellSetup& shell, const std::shared_ptr<SharedState>& state,
                                           std::shared_ptr<Dispatcher>& dispatcher);

}  // namespace zuvo::shell
