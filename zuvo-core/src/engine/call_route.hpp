#pragma once
// Where an outgoing call's INVITE goes. liblinphone sends a call through the account's registrar
// whenever the dialled host is the registrar's host, also when the dialled port is another one,
// so a second phone or a gateway on the registrar's machine is never reached. Calls go where the
// user dialled; through the registrar only when the registrar is what was dialled.

#include <linphone/core.h>

#include "linphone_handles.hpp"

namespace zuvo::core::engine {

// SRTP keys travel in the INVITE's SDP: an account that registers over TLS offers them only when
// the INVITE goes over TLS too (to a sips: or transport=tls URI, or through its registrar), so
// they are never readable on the wire. Other accounts offer them always.
bool srtp_keys_may_travel(LinphoneAccount* account, const LinphoneAddress* destination);

// Whether a call from `account` to `destination` is signalled over TLS: to a sips: or
// transport=tls URI, or through a registrar that the account reaches over TLS.
bool signalled_over_tls(LinphoneAccount* account, const LinphoneAddress* destination);

// Whether the account reaches its registrar over TLS (so calls it receives from there come over TLS).
bool registers_over_tls(LinphoneAccount* account);

// While it lives, the account routes its calls to `destination` itself when that is the
// registrar's host on another port; the account's own settings come back when it goes. It must
// live until the call is answered or ended: a retry after 488 builds its route again.
class DialledRoute {
 public:
  DialledRoute(LinphoneAccount* account, const LinphoneAddress* destination);
  ~DialledRoute();
  DialledRoute(const DialledRoute&) = delete;
  DialledRoute& operator=(const DialledRoute&) = delete;

  bool active() const { return account_ != nullptr; }
  LinphoneAccount* account() const { return account_.get(); }

 private:
  LinphoneAccountPtr account_;  // held: the account may be replaced while the call is set up
  LinphoneAccountParams* saved_ = nullptr;  // the account's own settings while overridden
};

}  // namespace zuvo::core::engine
