#pragma once
// What the received messages of this sign-in said about each piece of media they point at: its
// stated size and type and, for an encrypted attachment, the key to open it with; the file of
// each media message as the client received it (decrypted), so a download saves exactly what
// the page showed and never takes a fresh copy of the event from the homeserver; and the media
// that went past its inline cap, which is not asked for again. The sync thread fills it as
// messages arrive; the page's media requests and downloads read it, so the key never has to
// travel through the page. Bounded: the oldest entries go first. Safe from any thread.

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "zuvo/matrix/api/media_content.hpp"

namespace zuvo::matrix {

// The file of one received message; no uri when it points at none (or not at a well-formed one).
struct HeldFile {
  std::optional<MxcUri> uri;
  MediaFacts facts;      // `facts.encryption` set for an encrypted attachment
  std::string name;      // what the sender called it (`filename`, else `body`), not yet made safe
  bool arrived_encrypted = false;  // the event itself came megolm-encrypted
};

class MediaIndex {
 public:
  explicit MediaIndex(std::size_t capacity = 20000) : capacity_(capacity) {}

  void remember(const MediaRef& ref);
  std::optional<MediaFacts> find(const MxcUri& uri) const;

  void hold(const std::string& room_id, const std::string& event_id, HeldFile file);
  std::optional<HeldFile> held(const std::string& room_id, const std::string& event_id) const;

  void mark_over_cap(const std::string& key);
  bool is_over_cap(const std::string& key) const;

 private:
  template <typename Map>
  static void trim(Map& map, std::deque<std::string>& order, std::size_t capacity);

  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::map<std::string, MediaFacts> facts_;
  std::deque<std::string> order_;  // oldest first
  std::map<std::string, HeldFile> held_;
  std::deque<std::string> held_order_;
  std::map<std::string, bool> over_cap_;
  std::deque<std::string> over_cap_order_;
};

}  // namespace zuvo::matrix
