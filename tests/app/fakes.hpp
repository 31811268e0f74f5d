#pragma once
// Test doubles for the engine and the shell handle.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "base/engine_port.hpp"
#include "platform/app_handle.hpp"

namespace zuvo::testing {

// Records every request; refuses them all once closed, like an engine whose worker has ended.
class RecordingEngine final : public app::EnginePort {
 public:
  std::expected<void, std::string> send(core::EngineCommand request) override {
    std::scoped_lock lock(mutex_);
    if (throw_on_send) throw std::runtime_error("engine queue corrupted");
    if (closed_) return std::unexpected(std::string("Channel send error: sending on a closed channel"));
    requests_.push_back(std::move(request));
    return {};
  }
  app::EngineEvents::Receiver subscribe() override { return events.subscribe(); }
  std::vector<app::AudioDeviceInfo> list_audio_devices() override { return devices; }
  void shutdown(std::chrono::milliseconds) override { shut_down = true; }

  std::vector<core::EngineCommand> requests() {
    std::scoped_lock lock(mutex_);
    return requests_;
  }
  void close() {
    std::scoped_lock lock(mutex_);
    closed_ = true;
  }

  app::EngineEvents events{256};
  std::vector<app::AudioDeviceInfo> devices;
  bool throw_on_send = false;  // a fault inside a command body, past argument resolution
  std::atomic<bool> shut_down = false;

 private:
  std::mutex mutex_;
  bool closed_ = false;
  std::vector<core::EngineCommand> requests_;
};

// Runs "main thread" work inline and records what the shell was asked to do.
class FakeAppHandle final : public app::AppHandle {
 public:
  struct Emitted {
    std::string name;
    nlohmann::ordered_json payload;
  };
  explicit FakeAppHandle(std::filesystem::path dir) : dir_(std::move(dir)) {}

  std::expected<std::filesystem::path, std::string> data_dir() const override {
    if (no_data_folder) return app::app_data_dir(nullptr, "com.zuvo.softphone");
    return dir_;
  }
  bool no_data_folder = false;  // as on a system that knows no home directory
  std::expected<std::filesystem::path, std::string> download_dir() const override { return dir_ / "Downloads"; }
  void emit(std::string name, nlohmann::ordered_json payload) override {
    if (on_emit) on_emit(name, payload);
    std::scoped_lock lock(mutex_);
    emitted_.push_back({std::move(name), std::move(payload)});
    changed_.notify_all();
  }
  void notify(std::string title, std::string body) override {
    std::scoped_lock lock(mutex_);
    notes_.emplace_back(std::move(title), std::move(body));
  }
  // Inline by default; with defer_main set, held until the test drains them like a main loop.
  void post_to_main(std::function<void()> fn) override {
    if (!defer_main) return fn();
    std::scoped_lock lock(mutex_);
    main_queue_.push_back(std::move(fn));
    changed_.notify_all();
  }
  bool drain_main(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::vector<std::function<void()>> ready;
    {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_for(lock, limit, [&] { return main_queue_.size() >= count; })) return false;
      ready.swap(main_queue_);
    }
    for (auto& fn : ready) fn();
    return true;
  }
  bool defer_main = false;
  void show_main_window() override {}
  void exit(int) override {}

  std::vector<Emitted> wait_for_emits(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return emitted_.size() >= count; });
    return emitted_;
  }
  std::vector<std::pair<std::string, std::string>> notes() {
    std::scoped_lock lock(mutex_);
    return notes_;
  }

  std::function<void(const std::string&, const nlohmann::ordered_json&)> on_emit;

 private:
  std::filesystem::path dir_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Emitted> emitted_;
  std::vector<std::pair<std::string, std::string>> notes_;
  std::vector<std::function<void()>> main_queue_;
};

}  // namespace zuvo::testing
