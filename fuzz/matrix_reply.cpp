// Whatever a homeserver answers (any status line, headers and body, cut anywhere), a chat client
// call ends in a JSON object or a MatrixError whose text the page can show.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "isolation.hpp"
#include "raw_reply_server.hpp"
#include "zuvo/matrix/http/http_client.hpp"

namespace http = zuvo::matrix::http;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zuvo::fuzz::isolate_process();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static zuvo::testing::RawReplyServer server;
  server.set_reply(std::string(reinterpret_cast<const char*>(data), size));
  http::MatrixHttp api(server.url());
  api.set_access_token("token");
  http::CallOptions options;
  options.deadline = std::chrono::seconds(3);
  auto reply = api.call("POST", http::client_path({"rooms", "!r:x", "send", "m.room.message", "1"}),
                        nlohmann::json{{"body", "hi"}}, options);
  if (reply) {
    if (!reply->is_object()) std::abort();
    (void)reply->dump();
  } else {
    (void)nlohmann::json(reply.error().to_string()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return 0;
}
