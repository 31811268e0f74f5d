// Any /sync response a homeserver sends — room timelines and state, to-device messages, account
// data, device lists, encrypted events and room keys — is taken or refused cleanly: no crash, no
// leak, no exception, and every page event it produces serialises.
//
// Inputs may name "$SESSION", "$SENDER_KEY", "$CIPHERTEXT" and "$DEVICE": they are replaced by a
// real megolm session of this device and one message encrypted in it, so mutations reach the
// decryption and replay checks instead of stopping at an unknown session.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "isolation.hpp"
#include "zuvo/core/log.hpp"
#include "zuvo/matrix/api/events.hpp"
#include "zuvo/matrix/crypto/e2ee.hpp"
#include "zuvo/matrix/store/matrix_store.hpp"
#include "zuvo/matrix/sync/sync_processor.hpp"

namespace matrix = zuvo::matrix;
namespace fs = std::filesystem;

namespace {

constexpr const char* kUser = "@me:fuzz.test";
constexpr const char* kRoom = "!room:fuzz.test";

struct Harness {
  fs::path dir;
  std::shared_ptr<matrix::MatrixStore> store;
  std::shared_ptr<matrix::crypto::E2ee> e2ee;
  std::unique_ptr<matrix::SyncProcessor> processor;
  std::string session, sender_key, ciphertext, device;

  Harness() {
    char pattern[] = "/tmp/zuvo-fuzz-sync-XXXXXX";
    dir = mkdtemp(pattern);
    auto opened = matrix::MatrixStore::open(dir, "fuzz-passphrase");
    if (!opened) std::abort();
    store = *opened;
    auto machine = matrix::crypto::OlmMachine::open(store, kUser, "FUZZDEVICE", "fuzz-passphrase",
                                                    matrix::account_key("https://hs", kUser, "FUZZDEVICE"));
    if (!machine) std::abort();
    (*machine)->plan_room_key(kRoom, {kUser});
    if (auto content = (*machine)->encrypt_room_event(kRoom, "m.room.message", {{"msgtype", "m.text"}, {"body", "hi"}})) {
      session = (*content)["session_id"];
      sender_key = (*content)["sender_key"];
      ciphertext = (*content)["ciphertext"];
      device = (*content)["device_id"];
    }
    // Key queries go to a port that refuses at once.
    e2ee = std::make_shared<matrix::crypto::E2ee>(matrix::http::MatrixHttp("http://127.0.0.1:9"), store, std::move(*machine));
    processor = std::make_unique<matrix::SyncProcessor>(
        store, matrix::account_key("https://hs", kUser, "FUZZDEVICE"), kUser, [](matrix::MatrixEvent event) { (void)matrix::to_json(event).dump(); }, e2ee);
  }
  ~Harness() {
    processor.reset();
    e2ee.reset();
    store.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

Harness& harness() {
  static Harness h;
  return h;
}

void substitute(std::string& text, const std::string& name, const std::string& value) {
  for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
    text.replace(at, name.size(), value);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zuvo::fuzz::isolate_process();
  spdlog::set_level(spdlog::level::off);
  harness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& h = harness();
  std::string text(reinterpret_cast<const char*>(data), size);
  substitute(text, "$SESSION", h.session);
  substitute(text, "$SENDER_KEY", h.sender_key);
  substitute(text, "$CIPHERTEXT", h.ciphertext);
  substitute(text, "$DEVICE", h.device);
  // Read as the sync loop reads a reply: deep parts cut, so one deep event is dropped alone.
  const auto body = matrix::http::parse_reply_body(text, /*cut_deep_parts=*/true);
  if (!body) return 0;
  (void)h.processor->process(*body);
  return 0;
}
