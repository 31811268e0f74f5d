#pragma once
// A signed-in connection to the homeserver: the HTTP API with its access token, the store, and
// who we are, and the device's encryption. Shared: the client object, the sync thread and the
// operations each hold a shared_ptr to the same session. Nothing in it changes after sign-in
// except `ended`.

#include <atomic>
#include <memory>
#include <string>

#include "zuvo/matrix/crypto/e2ee.hpp"
#include "zuvo/matrix/http/http_client.hpp"
#include "zuvo/matrix/media/media_api.hpp"
#include "zuvo/matrix/media/media_index.hpp"
#include "zuvo/matrix/store/matrix_store.hpp"

namespace zuvo::matrix {

struct Session {
  http::MatrixHttp api;
  std::shared_ptr<MatrixStore> store;
  std::string user_id;
  std::string device_id;
  // The key of this sign-in's rows in the store (homeserver, user id, device).
  std::string account;
  // The device's encryption; internally locked, shared by the sync thread and the operations.
  std::shared_ptr<crypto::E2ee> e2ee;
  // What received messages said about their media (keys of encrypted attachments included);
  // internally locked, filled by the sync thread, read by the page's media requests.
  std::shared_ptr<MediaIndex> media = std::make_shared<MediaIndex>();
  // Set by the sync thread when the homeserver refuses the access token: the sign-in is over
  // and the client counts as signed out from then on (its media transfers stop too).
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
  // The media API the homeserver speaks: read at sign-in and after the sync reconnects, and
  // narrowed when the homeserver turns out not to know the authenticated one.
  std::shared_ptr<MediaApi> media_api = std::make_shared<MediaApi>();
};

}  // namespace zuvo::matrix
