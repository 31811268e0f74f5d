#pragma once
// What the shell needs of the SIP engine: the program plugs in the engine of zuvo-core (see
// make_engine in app/engine_factory.cpp); the window tests plug in a scripted stand-in.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "zuvo/core/broadcast.hpp"
#include "zuvo/core/engine/audio_device.hpp"
#include "zuvo/core/engine/engine_command.hpp"
#include "zuvo/core/events.hpp"
#include "zuvo/core/types.hpp"

namespace zuvo::app {

using core::AudioDeviceInfo;

using EngineEvents = core::Broadcast<core::ZuvoEvent>;

class EnginePort {
 public:
  virtual ~EnginePort() = default;
  // Queues one command; never blocks. The error is the text the page receives.
  virtual std::expected<void, std::string> send(core::EngineCommand command) = 0;
  virtual EngineEvents::Receiver subscribe() = 0;
  // Read on the calling thread from the sound-device table; empty while the stack is not up.
  virtual std::vector<AudioDeviceInfo> list_audio_devices() = 0;
  // Ends calls, withdraws registrations and closes recordings, waiting at most `limit`.
  virtual void shutdown(std::chrono::milliseconds limit) = 0;
};

// The engine, or the text of why it could not be created.
using EngineFactory = std::expected<std::shared_ptr<EnginePort>, std::string> (*)();

}  // namespace zuvo::app
