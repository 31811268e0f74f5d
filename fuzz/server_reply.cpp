// Whatever a Zuvo server answers (any status line, headers and body, cut anywhere), the two
// server commands give the page a JSON value or an error text it can show, never a crash.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "isolation.hpp"
#include "raw_reply_server.hpp"
#include "zuvo/core/utf8.hpp"
#include "zuvo/app/zuvo_server_client.hpp"

namespace app = zuvo::app;

namespace {

zuvo::testing::RawReplyServer& server() {
  static zuvo::testing::RawReplyServer s;
  return s;
}

void check(const app::ZuvoServerResult& result) {
  if (result) {
    // As the command hands it to the page: a recursive copy, then a dump.
    (void)nlohmann::ordered_json(*result).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } else if (!zuvo::core::is_valid_utf8(result.error())) {
    std::fprintf(stderr, "error text the page cannot show: \"%s\"\n", result.error().c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zuvo::fuzz::isolate_process();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  server().set_reply(std::string(reinterpret_cast<const char*>(data), size));
  app::ZuvoHttpOptions options;
  options.connect_timeout = std::chrono::seconds(2);
  options.total_timeout = std::chrono::seconds(3);
  check(app::zuvo_server_request({server().url(), "PUT", "/v1/presence?x=1", "token", nlohmann::json{{"status", "online"}}},
                                   options));
  check(app::zuvo_server_login({server().url(), "sip:alice@zuvo.test", "secret"}, options));
  return 0;
}
