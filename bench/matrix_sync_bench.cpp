// Time and peak memory of processing one initial sync: 500 joined rooms with 10,000 timeline
// events, from the response text to the store, the message events and the room list.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "zuvo/matrix/store/matrix_store.hpp"
#include "zuvo/matrix/sync/sync_processor.hpp"

using nlohmann::json;
using namespace zuvo::matrix;

namespace {

constexpr int kRooms = 500;
constexpr int kEvents = 10000;
constexpr int kMembersPerRoom = 6;
const std::string kMe = "@me:bench.example";

// Written as text directly: building it as a JSON tree first would set the memory high-water
// mark before the measured part even starts. Every id here is plain ASCII, so nothing needs escaping.
std::string initial_sync_text() {
  std::string out;
  // Reserves 3 MiB up front, so appending does not keep reallocating and copying the text, which
  // would raise the memory high-water mark before the baseline is read.
  out.reserve(3 << 20);
  // One counter numbers state and timeline events alike, so no event id repeats across the whole
  // response. Room 0 uses 0 to 7 for its state and 8 to 27 for its messages; room 1 starts at 28.
  int n = 0;
  auto ev = [&](const std::string& type, const std::string& key, const std::string& content) {
    const int id = n++;
    out += R"({"type":")" + type + R"(","state_key":")" + key + R"(","sender":")" + kMe + R"(","content":)" + content +
           R"(,"event_id":"$s)" + std::to_string(id) + R"(","origin_server_ts":1700000000000})";
  };
  std::string direct;
  out += R"({"next_batch":"s1","rooms":{"join":{)";
  for (int r = 0; r < kRooms; ++r) {
    const std::string room_id = "!room" + std::to_string(r) + ":bench.example";
    // The peer is the room's member number 1, so each message sender below is also joined in the
    // room's state. In room 3 that is @user31.
    const std::string peer = "@user" + std::to_string(r * 10 + 1) + ":bench.example";
    if (r > 0) out += ',';
    out += '"' + room_id + R"(":{"state":{"events":[)";
    ev("m.room.create", "", R"({"creator":")" + kMe + R"("})");
    // Only even rooms carry a name; odd ones offer just their members and heroes to identify them,
    // so the run covers both kinds.
    if (r % 2 == 0) {
      out += ',';
      ev("m.room.name", "", R"({"name":"Room )" + std::to_string(r) + R"("})");
    }
    std::string heroes;
    for (int m = 0; m < kMembersPerRoom; ++m) {
      // Member 0 is this account in every room. The others are numbered r * 10 + m with m at most
      // 5, so no two rooms share a peer: room 2 has @user21 to @user25.
      const std::string member = m == 0 ? kMe : "@user" + std::to_string(r * 10 + m) + ":bench.example";
      out += ',';
      ev("m.room.member", member, R"({"membership":"join","displayname":"User )" + std::to_string(r * 10 + m) + R"("})");
      // Heroes leave out this account and stop at five, which with six members per room means
      // everybody else.
      if (m > 0 && m <= 5) heroes += (heroes.empty() ? "\"" : ",\"") + member + '"';
    }
    out += R"(]},"timeline":{"limited":true,"prev_batch":"p0","events":[)";
    // 10,000 / 500 gives 20 messages per room. The division must come out even: a remainder would
    // be dropped, and the message count checked at the end of main would no longer match.
    for (int e = 0; e < kEvents / kRooms; ++e) {
      if (e > 0) out += ',';
      const int id = n++;
      // The timestamp grows with the id, so messages run forward in time within a room and from
      // one room to the next. The first message of room 0, id 8, is stamped 1700000000008.
      out += R"({"type":"m.room.message","sender":")" + peer + R"(","event_id":"$e)" + std::to_string(id) +
             R"(","origin_server_ts":)" + std::to_string(1700000000000LL + id) +
             R"(,"content":{"msgtype":"m.text","body":"message number )" + std::to_string(e) + R"("}})";
    }
    out += R"(]},"ephemeral":{"events":[]},"unread_notifications":{"notification_count":)" + std::to_string(r % 7) +
           R"(,"highlight_count":0},"summary":{"m.heroes":[)" + heroes + R"(],"m.joined_member_count":)" +
           std::to_string(kMembersPerRoom) + R"(,"m.invited_member_count":0}})";
    // Every fifth room is a direct chat, 100 in all. Since peers differ between rooms, each key
    // occurs once in the m.direct object.
    if (r % 5 == 0) direct += (direct.empty() ? "\"" : ",\"") + peer + R"(":[")" + room_id + R"("])";
  }
  out += R"(}},"account_data":{"events":[{"type":"m.direct","content":{)" + direct + "}}]}}";
  return out;
}

// Linux reports ru_maxrss in KiB. It is a high-water mark that does not fall when memory is freed,
// so a reading covers everything the process has done so far.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main() {
  const std::string text = initial_sync_text();
  // Read after the text is built, so the baseline already includes the response itself and the
  // growth seen later comes from opening the store, parsing and processing.
  const long rss_before = peak_rss_kib();

  std::string pattern = (std::filesystem::temp_directory_path() / "zuvo-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path dir = pattern;
  int status = 0;
  {
    auto store = MatrixStore::open(dir, "bench-passphrase");
    if (!store) {
      std::fprintf(stderr, "cannot open store: %s\n", store.error().c_str());
      return 1;
    }
    std::size_t messages = 0;
    std::size_t rooms_listed = 0;
    // The callback counts message events one by one, but keeps only the size of the latest room
    // list, so repeated list updates do not add up.
    SyncProcessor processor(*store, account_key("https://hs", kMe, "BENCHDEV"), kMe, [&](MatrixEvent event) {
      if (std::holds_alternative<matrix_event::Message>(event)) ++messages;
      if (auto* list = std::get_if<matrix_event::RoomListUpdated>(&event)) rooms_listed = list->rooms.size();
    });

    const auto start = std::chrono::steady_clock::now();
    // Parsing is inside the timed part on purpose: the figure runs from response text to finished
    // events.
    auto processed = processor.process(json::parse(text));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!processed) {
      std::fprintf(stderr, "sync failed: %s\n", processed.error().c_str());
      status = 1;
    }
    const double ms = std::chrono::duration<double, std::milli>(elapsed).count();
    std::printf("matrix initial sync: %d rooms, %d timeline events, response %.1f MiB\n", kRooms, kEvents,
                static_cast<double>(text.size()) / (1024.0 * 1024.0));
    std::printf("  processed in %.1f ms (goal: under 1000 ms): %zu message events, %zu rooms listed\n", ms, messages,
                rooms_listed);
    std::printf("  peak memory: %.1f MiB (%.1f MiB before processing)\n", static_cast<double>(peak_rss_kib()) / 1024.0,
                static_cast<double>(rss_before) / 1024.0);
    // Missing or surplus messages or rooms fail the run through the exit status; missing the time
    // goal only shows in the printed figures.
    if (messages != kEvents || rooms_listed != kRooms) status = 1;
  }
  std::error_code ignored;
  // Runs after the inner block has ended, so the processor and this function's hold on the store
  // are gone before the directory is deleted.
  std::filesystem::remove_all(dir, ignored);
  return status;
}
