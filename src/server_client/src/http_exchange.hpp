#pragma once
// One HTTP exchange on a fresh libcurl easy handle: nothing (connections, cookies) outlives it.

#include <expected>
#include <string>
#include <vector>

#include "zuvo/app/zuvo_server_client.hpp"

namespace zuvo::app::detail {

struct HttpCall {
  std::string method;  // "GET", "POST", "PUT" or "DELETE"
  std::string url;     // absolute http or https URL, already checked and encoded
  std::vector<std::string> headers;  // "Name: value", values already checked
  std::optional<std::string> body;
};

struct HttpReply {
  long status = 0;
  std::string content_type;  // empty when the reply has none
  std::string body;
  bool body_complete = true;  // false when the transfer broke off after the head
  std::string body_error;     // the client's text when it did
};

struct HttpFailure {
  // TooLarge: the reply's body outgrew ZuvoHttpOptions::max_body_bytes and was dropped.
  enum class Kind { ClientBuild, Network, TooLarge } kind;
  std::string message;
};

std::expected<HttpReply, HttpFailure> perform_http(const HttpCall& call, const ZuvoHttpOptions& options);

}  // namespace zuvo::app::detail
