// Accounts: adding, replacing and removing them, and what their registrars answer.

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "event_tx.hpp"
#include "status.hpp"
#include "tls_refusal.hpp"
#include "worker.hpp"
#include "zuvo/core/utf8.hpp"

namespace zuvo::core::engine {

namespace {

std::string with_sip_scheme(const std::string& uri) {
  if (uri.starts_with("sip:") || uri.starts_with("sips:")) return uri;
  return "sip:" + uri;
}

std::string host_part(const std::string& registrar) {
  if (registrar.starts_with("sips:")) return registrar.substr(5);
  if (registrar.starts_with("sip:")) return registrar.substr(4);
  return registrar;
}

// Credentials are kept per user name for the whole stack, and once used they also hold the
// realm, which makes them win over a new password given for any realm. Take them out (the caller
// keeps them, to put back when the new password turns out wrong).
std::vector<LinphoneAuthInfoPtr> take_auth(LinphoneCore* core, const char* user) {
  std::vector<LinphoneAuthInfoPtr> taken;
  for (const bctbx_list_t* it = linphone_core_get_auth_info_list(core); it; it = bctbx_list_next(it)) {
    const auto* info = static_cast<const LinphoneAuthInfo*>(bctbx_list_get_data(it));
    const char* name = linphone_auth_info_get_username(info);
    if (name && std::string_view(name) == user) taken.emplace_back(linphone_auth_info_clone(info));
  }
  for (const auto& info : taken) linphone_core_remove_auth_info(core, info.get());
  return taken;
}

void put_back_auth(LinphoneCore* core, const std::vector<LinphoneAuthInfoPtr>& infos) {
  for (const auto& info : infos) linphone_core_add_auth_info(core, info.get());
}

}  // namespace

void Worker::handle_add_account(SipAccountConfig config) {
  const std::string account_uri = with_sip_scheme(config.sip_uri);

  // Re-saving the account form adds the same URI again: it takes over that account's slot.
  std::optional<int> id;
  for (int i = 0; i < kAccountSlots; ++i) {
    if (accounts_[i].account && accounts_[i].sip_uri == account_uri) id = i;
  }
  const bool replacing = id.has_value();
  for (int i = 0; i < kAccountSlots && !id; ++i) {
    if (!accounts_[i].account) id = i;
  }
  if (!id) {
    error_event("Failed to add account: status=" + std::to_string(kStatusTooMany));
    return;
  }

  const std::string identity = "\"" + config.display_name + "\" <" + account_uri + ">";
  const std::string registrar = with_sip_scheme(config.registrar_uri);
  std::string reg_uri;
  switch (config.transport) {
    case Transport::Udp: reg_uri = registrar; break;
    case Transport::Tcp: reg_uri = "sip:" + host_part(config.registrar_uri) + ";transport=tcp"; break;
    case Transport::Tls: reg_uri = "sips:" + host_part(config.registrar_uri); break;
  }

  LinphoneCore* core = core_.get();
  LinphoneFactory* factory = linphone_factory_get();
  LinphoneAddressPtr address(linphone_factory_create_address(factory, identity.c_str()));
  LinphoneAccountParamsPtr params(linphone_core_create_account_params(core));
  const bool usable = address && linphone_address_get_username(address.get()) != nullptr &&
                      linphone_account_params_set_identity_address(params.get(), address.get()) == 0 &&
                      linphone_account_params_set_server_addr(params.get(), reg_uri.c_str()) == 0;
  if (!usable) {
    error_event("Failed to add account: status=" + std::to_string(kStatusInvalidArgument));
    return;
  }
  linphone_account_params_set_expires(params.get(),
                                      static_cast<int>(std::min<std::uint32_t>(config.reg_expiry, INT32_MAX)));
  linphone_account_params_enable_register(params.get(), TRUE);
  linphone_account_params_enable_publish(params.get(), FALSE);
  // The registrar is not an outbound proxy: calls go to their own destination.
  linphone_account_params_enable_outbound_proxy(params.get(), FALSE);
  linphone_account_params_set_routes_addresses(params.get(), nullptr);

  LinphoneAccountPtr account(linphone_core_create_account(core, params.get()));
  if (!account) {
    error_event("Failed to add account: status=-1");
    return;
  }

  auto& slot = accounts_[*id];
  const char* user = linphone_address_get_username(address.get());
  std::vector<LinphoneAuthInfoPtr> working_auth;
  if (replacing) {
    working_auth = take_auth(core, user);
    if (slot.replacement) {
      // Saved again before the last save registered: that one is superseded, and what was
      // taken out just now is its password, not the working one.
      working_auth = std::move(slot.working_auth);
      linphone_core_remove_account(core, slot.replacement.get());
      slot.replacement.reset();
    }
  }
  // Any realm: the user part of the account URI, the authentication name as the user id.
  LinphoneAuthInfoPtr auth(linphone_factory_create_auth_info_2(factory, user, config.auth_username.c_str(),
                                                               config.auth_password.c_str(), nullptr, nullptr,
                                                               nullptr, nullptr));
  linphone_core_add_auth_info(core, auth.get());

  const int status = linphone_core_add_account(core, account.get());
  if (status != 0) {
    put_back_auth(core, working_auth);
    error_event("Failed to add account: status=" + std::to_string(status));
    return;
  }
  linphone_core_set_default_account(core, account.get());
  if (replacing) {
    // The working account keeps the slot until this one registers.
    slot.replacement = std::move(account);
    slot.working_auth = std::move(working_auth);
  } else {
    slot = AccountSlot{std::move(account), account_uri, nullptr, {}};
  }
  log_->info("Account added with id={}", *id);
}

void Worker::handle_remove_account(std::int32_t account_id) {
  if (!account_id_in_range(account_id) || !accounts_[account_id].account) {
    const auto status = account_id_in_range(account_id) ? kStatusInvalidOperation : kStatusInvalidArgument;
    error_event("Failed to remove account " + std::to_string(account_id) + ": status=" + std::to_string(status));
    return;
  }
  auto& slot = accounts_[account_id];
  if (slot.replacement) linphone_core_remove_account(core_.get(), slot.replacement.get());
  LinphoneAccount* account = slot.account.get();
  departing_.emplace(account, std::make_pair(account_id, std::move(slot.account)));
  slot = AccountSlot{};
  linphone_core_remove_account(core_.get(), account);
}

void Worker::promote_replacement(int id) {
  auto& slot = accounts_[id];
  LinphoneAccountPtr old = std::move(slot.account);
  slot.account = std::move(slot.replacement);
  slot.working_auth.clear();
  // Its un-REGISTER is no news to the page. Both name the same contact, so the registrar drops
  // the binding the successor has just made: the successor registers again once it is gone.
  LinphoneAccount* retired = old.get();
  retiring_.emplace(retired, std::make_pair(id, std::move(old)));
  linphone_core_remove_account(core_.get(), retired);
}

void Worker::drop_replacement(int id, const std::string& reason, int code) {
  auto& slot = accounts_[id];
  LinphoneAccountPtr failed = std::move(slot.replacement);
  linphone_core_remove_account(core_.get(), failed.get());
  take_auth(core_.get(), linphone_address_get_username(linphone_account_params_get_identity_address(
                             linphone_account_get_params(failed.get()))));
  put_back_auth(core_.get(), slot.working_auth);
  slot.working_auth.clear();
  linphone_core_set_default_account(core_.get(), slot.account.get());
  log_->warn("Account {} saved again but not registered ({}); the working registration stays", id, reason);
  error_event("Failed to add account: status=" + std::to_string(code));
}

void Worker::on_registration_state(LinphoneAccount* account, LinphoneRegistrationState state, const char* message) {
  const LinphoneErrorInfo* info = linphone_account_get_error_info(account);
  const char* phrase = info ? linphone_error_info_get_phrase(info) : nullptr;
  std::string reason = phrase ? lossy_utf8(phrase) : "";
  if (reason.empty() && message && state == LinphoneRegistrationFailed) reason = lossy_utf8(message);
  if (state == LinphoneRegistrationFailed) {
    // The stack says only "io error" when it refused a TLS server's certificate.
    if (auto refusal = take_certificate_refusal()) reason = std::move(*refusal);
  }

  std::optional<int> id;
  bool departing = false;
  for (int i = 0; i < kAccountSlots; ++i) {
    if (accounts_[i].account.get() == account) id = i;
    if (accounts_[i].replacement && accounts_[i].replacement.get() == account) {
      if (state == LinphoneRegistrationOk) {
        promote_replacement(i);
        id = i;
      } else if (state == LinphoneRegistrationFailed) {
        const int code = info ? linphone_error_info_get_protocol_code(info) : 0;
        drop_replacement(i, reason, code != 0 ? code : -1);
        return;
      } else {
        return;  // still registering
      }
    }
  }
  if (auto it = retiring_.find(account); it != retiring_.end()) {
    if (state == LinphoneRegistrationOk || state == LinphoneRegistrationProgress) return;
    const int successor = it->second.first;
    retiring_.erase(it);
    if (auto& slot = accounts_[successor]; slot.account) linphone_account_refresh_register(slot.account.get());
    return;
  }
  if (auto it = departing_.find(account); !id && it != departing_.end()) {
    id = it->second.first;
    departing = true;
  }
  if (!id) return;  // replaced by a later add of the same URI

  switch (state) {
    case LinphoneRegistrationOk:
      if (departing) return;
      emit_event(event::RegistrationState{*id, RegState::Registered, reason.empty() ? "OK" : reason});
      break;
    case LinphoneRegistrationCleared:
      emit_event(event::RegistrationState{*id, RegState::Unregistered, reason.empty() ? "OK" : reason});
      if (departing) departing_.erase(account);
      break;
    case LinphoneRegistrationFailed:
      emit_event(event::RegistrationState{*id, RegState::Unregistered, reason});
      if (departing) departing_.erase(account);
      break;
    default:
      break;  // progress: the registrar has not answered yet
  }
}

}  // namespace zuvo::core::engine
