#pragma once
// What happens to one /sync response: it goes into the store, its room messages and typing
// notices become events, and the room list is published when it changed (or after the first
// completed sync, so a first sign-in on an empty store still shows its rooms).

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuvo/matrix/api/events.hpp"
#include "zuvo/matrix/store/matrix_store.hpp"

namespace zuvo::matrix {

using EmitFn = std::function<void(MatrixEvent)>;

class SyncProcessor {
 public:
  SyncProcessor(std::shared_ptr<MatrixStore> store, std::string user_id, EmitFn emit);

  // Publishes the room list as the store knows it now and remembers it.
  void publish_rooms();

  // Error text when the response is malformed or the store cannot take it; nothing is emitted
  // then.
  std::expected<void, std::string> process(const nlohmann::json& body);

 private:
  std::shared_ptr<MatrixStore> store_;
  std::string user_id_;
  EmitFn emit_;
  std::optional<std::vector<RoomSummary>> published_;
  bool synced_once_ = false;
};

}  // namespace zuvo::matrix
