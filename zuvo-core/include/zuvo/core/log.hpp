#pragma once
// One logger for the whole process. Every line names the module that wrote it (its target),
// e.g. "zuvo_lib" or "zuvo_core::engine". The level comes from ZUVO_LOG (trace, debug, info,
// warn, error, critical, off) and defaults to info.

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace zuvo::log {

// Installs the sink and level; safe to call more than once. Loggers made before it follow it.
void init();

// The logger of one target, created on first use.
std::shared_ptr<spdlog::logger> get(const std::string& target);

// Writes out anything buffered (before the process exits).
void flush();

}  // namespace zuvo::log
