/*
 * Hands out named spdlog loggers that share one colored stderr sink and take their level from
 * ZUVO_LOG. The registry's mutex covers both the first creation of the sink and the step from
 * looking up a name to registering it, so two threads asking for one target get the same logger. A
 * logger can be requested before init runs, since either call creates the sink.
 */
#include "zuvo/core/log.hpp"

#include <cstdlib>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace zuvo::log {

namespace {

spdlog::level::level_enum level_from_environment() {
  const char* text = std::getenv("ZUVO_LOG");
  if (text == nullptr || *text == '\0') return spdlog::level::info;
  auto level = spdlog::level::from_str(text);
  // from_str answers "off" for names it does not know; only an explicit "off" should silence.
  return (level == spdlog::level::off && std::string_view(text) != "off") ? spdlog::level::info : level;
}

struct Registry {
  std::mutex mutex;
  spdlog::sink_ptr sink;
};

Registry& registry() {
  static Registry r;
  return r;
}

// The caller must hold r.mutex, because the check and the creation are separate steps.
spdlog::sink_ptr sink_locked(Registry& r) {
  if (!r.sink) {
    r.sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    r.sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ %^%-5l%$ %n: %v",
                                                                      spdlog::pattern_time_type::utc));
  }
  return r.sink;
}

}  // namespace

void init() {
  auto& r = registry();
  std::scoped_lock lock(r.mutex);
  sink_locked(r);
  spdlog::set_level(level_from_environment());
}

std::shared_ptr<spdlog::logger> get(const std::string& target) {
  auto& r = registry();
  std::scoped_lock lock(r.mutex);
  // spdlog throws when a name is registered twice, so an existing logger is returned first.
  if (auto existing = spdlog::get(target)) return existing;
  auto logger = std::make_shared<spdlog::logger>(target, sink_locked(r));
  logger->set_level(level_from_environment());
  spdlog::register_logger(logger);
  return logger;
}

void flush() {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
}

}  // namespace zuvo::log
