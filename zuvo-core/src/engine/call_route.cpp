/*
 * Decides whether a call's signalling travels over TLS and, for a port other than the registrar's
 * on the registrar's host, points the account's route at the dialled address. The free functions
 * compare the account's registrar with the destination and change nothing. DialledRoute uses the
 * same comparison, then swaps the account's settings in its constructor and puts the saved ones
 * back in its destructor, so its lifetime is the span of the override.
 */
#include "call_route.hpp"

#include <strings.h>

#include <string>


namespace zuvo::core::engine {

namespace {

bool uses_tls(const LinphoneAddress* address) {
  return linphone_address_get_secure(address) || linphone_address_get_transport(address) == LinphoneTransportTls;
}

// A URI without a port still has one for comparison: plain sip counts as 5060, and with
// transport=tls as 5061.
int effective_port(const LinphoneAddress* address) {
  if (const int port = linphone_address_get_port(address); port > 0) return port;
  return uses_tls(address) ? 5061 : 5060;
}

// Compares text only: a name and its IP address count as different hosts, and a missing host
// matches nothing.
bool same_host(const LinphoneAddress* a, const LinphoneAddress* b) {
  const char* host_a = linphone_address_get_domain(a);
  const char* host_b = linphone_address_get_domain(b);
  return host_a && host_b && ::strcasecmp(host_a, host_b) == 0;
}

const LinphoneAddress* registrar_of(LinphoneAccount* account) {
  const LinphoneAccountParams* params = linphone_account_get_params(account);
  return params ? linphone_account_params_get_server_address(params) : nullptr;
}

}  // namespace

bool registers_over_tls(LinphoneAccount* account) {
  const LinphoneAddress* registrar = registrar_of(account);
  return registrar && uses_tls(registrar);
}

bool signalled_over_tls(LinphoneAccount* account, const LinphoneAddress* destination) {
  if (uses_tls(destination)) return true;
  if (!registers_over_tls(account)) return false;
  // The stack routes a call to the registrar's own address through it, over its transport.
  const LinphoneAddress* registrar = registrar_of(account);
  // The registrar is not null here, as registers_over_tls has just checked it.
  return same_host(registrar, destination) && effective_port(registrar) == effective_port(destination);
}

bool srtp_keys_may_travel(LinphoneAccount* account, const LinphoneAddress* destination) {
  return !registers_over_tls(account) || signalled_over_tls(account, destination);
}

DialledRoute::DialledRoute(LinphoneAccount* account, const LinphoneAddress* destination) {
  const LinphoneAddress* registrar = registrar_of(account);
  // Another host is reached directly anyway, and the registrar's own address through it.
  if (!registrar || !same_host(registrar, destination) || effective_port(registrar) == effective_port(destination)) {
    // account_ stays null, so active() is false and the destructor restores nothing.
    return;
  }
  std::string route = linphone_address_get_secure(destination) ? "sips:" : "sip:";
  route += linphone_address_get_domain(destination);
  route += ":" + std::to_string(effective_port(destination));
  if (const char* transport = linphone_address_get_uri_param(destination, "transport")) {
    route += ";transport=";
    route += transport;
  }
  LinphoneAddressPtr route_address(linphone_address_new(route.c_str()));
  if (!route_address) return;
  const LinphoneAccountParams* params = linphone_account_get_params(account);
  LinphoneAccountParamsPtr routed(linphone_account_params_clone(params));
  bctbx_list_t* routes = bctbx_list_append(nullptr, route_address.get());
  linphone_account_params_set_routes_addresses(routed.get(), routes);
  bctbx_list_free(routes);
  // Copied before the next call replaces the settings that params points at.
  saved_ = linphone_account_params_clone(params);
  linphone_account_set_params(account, routed.get());
  account_.reset(linphone_account_ref(account));
}

DialledRoute::~DialledRoute() {
  if (!account_) return;
  linphone_account_set_params(account_.get(), saved_);
  linphone_account_params_unref(saved_);
}

}  // namespace zuvo::core::engine
