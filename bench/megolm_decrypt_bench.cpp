// Decrypt throughput: 5,000 megolm room messages through the device's encryption state, with
// the replay record of every message written to the store as in a real sync.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuvo/matrix/api/message.hpp"
#include "zuvo/matrix/crypto/olm_machine.hpp"
#include "zuvo/matrix/store/matrix_store.hpp"

using nlohmann::json;
using namespace zuvo::matrix;

namespace {

constexpr int kMessages = 5000;
const std::string kMe = "@me:bench.example";
const std::string kRoom = "!room:bench.example";

}  // namespace

int main() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zuvo-megolm-bench-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so the pattern must be a writable string, and it
  // holds the real directory name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path dir = pattern;
  int rc = 0;
  {
    auto store = MatrixStore::open(dir, "bench-passphrase");
    if (!store) {
      std::fprintf(stderr, "store: %s\n", store.error().c_str());
      return 1;
    }
    auto machine = crypto::OlmMachine::open(*store, kMe, "BENCHDEV", "bench-passphrase",
                                            account_key("https://hs", kMe, "BENCHDEV"));
    if (!machine) {
      std::fprintf(stderr, "machine: %s\n", machine.error().c_str());
      return 1;
    }
    // Our own session, stored inbound too, is the same decrypt path as anybody else's.
    (*machine)->plan_room_key(kRoom, {kMe});
    // All messages are encrypted before the clock starts, so the measured part holds decryption
    // and not encryption.
    std::vector<json> events;
    events.reserve(kMessages);
    for (int i = 0; i < kMessages; ++i) {
      auto content = (*machine)->encrypt_room_event(
          kRoom, "m.room.message", json{{"msgtype", "m.text"}, {"body", "message number " + std::to_string(i)}});
      if (!content) {
        std::fprintf(stderr, "encrypt: %s\n", content.error().c_str());
        return 1;
      }
      // Wraps the encrypted content in the envelope a room event has in a sync. Each event gets
      // its own id, while the timestamp is the same for all.
      events.push_back(json{{"type", "m.room.encrypted"},
                            {"sender", kMe},
                            {"event_id", "$e" + std::to_string(i)},
                            {"origin_server_ts", 1700000000000},
                            {"content", std::move(*content)}});
    }

    const auto start = std::chrono::steady_clock::now();
    int delivered = 0;
    for (const auto& event : events) {
      auto plain = (*machine)->decrypt_room_event(kRoom, event);
      // A message counts only if it decrypts and also converts to a chat message, so the
      // conversion is part of the measured time.
      if (plain && convert_message(*plain, kRoom, kMe)) ++delivered;
    }
    // The flush comes before the clock is read, so writing out the replay records is charged to
    // the throughput. Moving it below the next statement would leave that cost out.
    if (auto flushed = (*machine)->flush_replay_records(); !flushed) {
      std::fprintf(stderr, "flush: %s\n", flushed.error().c_str());
      return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The rate uses the messages delivered, not those attempted: 5,000 in 0.5 s prints 10000
    // messages/s.
    std::printf("megolm decrypt: %d messages in %.3f s (%.0f messages/s); goal: %d in under 1 s\n", delivered, seconds,
                delivered / seconds, kMessages);
    // One undelivered message is enough to fail the run, but a slow run still exits with 0.
    if (delivered != kMessages) rc = 1;
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return rc;
}
