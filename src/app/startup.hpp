#pragma once
// The program's entry: logger, engine, shared state, the shell and its setup hook.

#include <expected>
#include <memory>
#include <string>

#include "base/engine_port.hpp"
#include "base/shared_state.hpp"
#include "platform/shell.hpp"

namespace zuvo::app {

// Does not return while the program runs; the process's exit status.
int run(int argc, char** argv, EngineFactory make_engine);

class Dispatcher;
class DeferredEngine;

// The setup hook, on the main thread once the window exists. Fills `state` with the three
// objects registered here and starts the chat bridge; `dispatcher` is created for the page's calls.
// Once the page has drawn, `engine` is created and the SIP bridge started.
std::expected<void, std::string> setup_app(ShellSetup& shell, const std::shared_ptr<SharedState>& state,
                                           std::shared_ptr<Dispatcher>& dispatcher,
                                           const std::shared_ptr<DeferredEngine>& engine);

}  // namespace zuvo::app
