#pragma once
// The bridge from liblinphone's callbacks into the worker, and the one guard that keeps
// exceptions from crossing into C.

#include <exception>

#include <linphone/core.h>
#include <spdlog/spdlog.h>

namespace zuvo::core::engine {

template <class F>
void guarded(spdlog::logger& log, const char* where, F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    try {
      log.error("unexpected failure in {}: {}", where, e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      log.error("unexpected failure in {}", where);
    } catch (...) {
    }
  }
}

// Routes the stack's own log lines into ours (once per process).
void install_stack_logging();

void install_core_callbacks(LinphoneCoreCbs* cbs);

}  // namespace zuvo::core::engine
