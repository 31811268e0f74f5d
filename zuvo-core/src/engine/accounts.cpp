// Accounts: adding, replacing and removing them, and what their registrars answer.

#include <algorithm>
#include <cstdint>
#include <random>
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

const char* user_of(const LinphoneAccountParams* params) {
  const LinphoneAddress* identity = params ? linphone_account_params_get_identity_address(params) : nullptr;
  return identity ? linphone_address_get_username(identity) : nullptr;
}

std::string identity_text(const LinphoneAccountParams* params) {
  const LinphoneAddress* identity = linphone_account_params_get_identity_address(params);
  char* text = identity ? linphone_address_as_string(identity) : nullptr;
  std::string out = text ? text : "";
  bctbx_free(text);
  return out;
}

// The stack registers afresh by itself when the identity, the registrar or the expiry of an
// account changes (and un-REGISTERs the old contact first when the registrar's address or
// transport changed); for anything else it keeps the registration it has.
bool stack_registers_afresh(const LinphoneAccountParams* before, const LinphoneAccountParams* after) {
  const char* server_before = linphone_account_params_get_server_addr(before);
  const char* server_after = linphone_account_params_get_server_addr(after);
  return identity_text(before) != identity_text(after) ||
         std::string_view(server_before ? server_before : "") != std::string_view(server_after ? server_after : "") ||
         linphone_account_params_get_expires(before) != linphone_account_params_get_expires(after);
}

// New settings for an account, and a REGISTER that carries them either way: a refresh of the
// current registration (same Call-ID and contact, so the registrar's binding is updated, never
// removed) when the stack would not register by itself.
void apply_account_params(LinphoneAccount* account, LinphoneAccountParams* params) {
  const bool afresh = stack_registers_afresh(linphone_account_get_params(account), params);
  linphone_account_set_params(account, params);
  if (!afresh) linphone_account_refresh_register(account);
}

// Registrars tell bindings apart by the contact's instance id, or else by its URI. Every
// account of the stack shares one instance id and, for one transport, one contact URI, so the
// un-REGISTER of an account leaving would also remove the binding of an account of the same URI
// that replaces it (should both registrar addresses be the same registrar after all), and so
// would the un-REGISTER that the stack sends for the old contact when an account's transport
// changes. A contact of its own (instance id and URI parameter) keeps such a binding apart.
void give_contact_of_its_own(LinphoneAccountParams* params) {
  static std::mt19937_64 generator(std::random_device{}());
  auto hex = [](std::uint64_t value, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < digits; ++i, value >>= 4) out += kHex[value & 15];
    return out;
  };
  const std::uint64_t high = generator(), low = generator();
  // A random (version 4) UUID.
  const std::string uuid = hex(high, 8) + "-" + hex(high >> 32, 4) + "-4" + hex(high >> 48, 3) + "-" +
                           hex(8 | (low & 3), 1) + hex(low >> 2, 3) + "-" + hex(low >> 16, 12);
  const std::string instance = "+sip.instance=\"<urn:uuid:" + uuid + ">\"";
  linphone_account_params_set_contact_parameters(params, instance.c_str());
  linphone_account_params_set_contact_uri_parameters(params, ("line=" + hex(low >> 20, 12)).c_str());
}

LinphoneTransportType transport_of(const LinphoneAccountParams* params) {
  return linphone_account_params_get_transport(params);
}

struct AccountForm {
  std::string account_uri;
  std::string registrar_host;
  std::string identity;
  std::string reg_uri;
};

AccountForm account_form(const SipAccountConfig& config) {
  AccountForm form;
  form.account_uri = with_sip_scheme(config.sip_uri);
  form.registrar_host = host_part(config.registrar_uri);
  form.identity = "\"" + config.display_name + "\" <" + form.account_uri + ">";
  switch (config.transport) {
    case Transport::Udp: form.reg_uri = with_sip_scheme(config.registrar_uri); break;
    case Transport::Tcp: form.reg_uri = "sip:" + form.registrar_host + ";transport=tcp"; break;
    case Transport::Tls: form.reg_uri = "sips:" + form.registrar_host; break;
  }
  return form;
}

// Writes the form into `params`; false when the stack cannot use its identity or registrar.
bool fill_account_params(LinphoneAccountParams* params, const AccountForm& form, std::uint32_t expiry) {
  LinphoneAddressPtr address(linphone_factory_create_address(linphone_factory_get(), form.identity.c_str()));
  const bool usable = address && linphone_address_get_username(address.get()) != nullptr &&
                      linphone_account_params_set_identity_address(params, address.get()) == 0 &&
                      linphone_account_params_set_server_addr(params, form.reg_uri.c_str()) == 0;
  if (!usable) return false;
  linphone_account_params_set_expires(params, static_cast<int>(std::min<std::uint32_t>(expiry, INT32_MAX)));
  linphone_account_params_enable_register(params, TRUE);
  linphone_account_params_enable_publish(params, FALSE);
  // The registrar is not an outbound proxy: calls go to their own destination.
  linphone_account_params_enable_outbound_proxy(params, FALSE);
  linphone_account_params_set_routes_addresses(params, nullptr);
  return true;
}

// Any realm: the user part of the account URI, the authentication name as the user id.
void add_auth(LinphoneCore* core, const char* user, const SipAccountConfig& config) {
  LinphoneAuthInfoPtr auth(linphone_factory_create_auth_info_2(linphone_factory_get(), user,
                                                               config.auth_username.c_str(),
                                                               config.auth_password.c_str(), nullptr, nullptr,
                                                               nullptr, nullptr));
  linphone_core_add_auth_info(core, auth.get());
}

}  // namespace

void Worker::handle_add_account(SipAccountConfig config) {
  const AccountForm form = account_form(config);

  // Re-saving the account form adds the same URI again: it saves into that account's slot,
  // changing the account in place while the registrar stays the same.
  std::optional<int> id;
  for (int i = 0; i < kAccountSlots; ++i) {
    if (accounts_[i].account && accounts_[i].sip_uri == form.account_uri) id = i;
  }
  if (id && accounts_[*id].registrar_host == form.registrar_host) return update_account(*id, config);
  const bool replacing = id.has_value();
  for (int i = 0; i < kAccountSlots && !id; ++i) {
    if (!accounts_[i].account) id = i;
  }
  if (!id) {
    error_event("Failed to add account: status=" + std::to_string(kStatusTooMany));
    return;
  }

  LinphoneCore* core = core_.get();
  LinphoneAccountParamsPtr params(linphone_core_create_account_params(core));
  if (!fill_account_params(params.get(), form, config.reg_expiry)) {
    error_event("Failed to add account: status=" + std::to_string(kStatusInvalidArgument));
    return;
  }
  if (replacing) give_contact_of_its_own(params.get());
  LinphoneAccountPtr account(linphone_core_create_account(core, params.get()));
  if (!account) {
    error_event("Failed to add account: status=-1");
    return;
  }

  auto& slot = accounts_[*id];
  const char* user = user_of(params.get());
  std::vector<LinphoneAuthInfoPtr> working_auth;
  if (replacing) {
    if (slot.working_params) restore_working_settings(*id);  // an unconfirmed change in place gives way
    working_auth = take_auth(core, user);
    if (slot.replacement) {
      // Saved again before the last save registered: that one is superseded, and what was
      // taken out just now is its password, not the working one.
      working_auth = std::move(slot.working_auth);
      linphone_core_remove_account(core, slot.replacement.get());
      slot.replacement.reset();
    }
  }
  add_auth(core, user, config);

  const int status = linphone_core_add_account(core, account.get());
  if (status != 0) {
    take_auth(core, user);
    put_back_auth(core, working_auth);
    error_event("Failed to add account: status=" + std::to_string(status));
    return;
  }
  linphone_core_set_default_account(core, account.get());
  if (replacing) {
    // The working account keeps the slot until this one registers.
    slot.replacement = std::move(account);
    slot.replacement_registrar_host = form.registrar_host;
    slot.working_auth = std::move(working_auth);
  } else {
    slot = AccountSlot{};
    slot.account = std::move(account);
    slot.sip_uri = form.account_uri;
    slot.registrar_host = form.registrar_host;
  }
  log_->info("Account added with id={}", *id);
}

void Worker::update_account(int id, const SipAccountConfig& config) {
  auto& slot = accounts_[id];
  LinphoneCore* core = core_.get();
  LinphoneAccount* account = slot.account.get();
  // Saved back to the working registrar before the other one answered: that save is void.
  if (slot.replacement) discard_replacement(id);
  // A call being set up may have lent the account a route: its own settings come back first.
  for (auto& call : calls_) {
    if (call.route && call.route->account() == account) call.route.reset();
  }

  LinphoneAccountParamsPtr params(linphone_account_params_clone(linphone_account_get_params(account)));
  if (!fill_account_params(params.get(), account_form(config), config.reg_expiry)) {
    error_event("Failed to add account: status=" + std::to_string(kStatusInvalidArgument));
    return;
  }
  if (transport_of(params.get()) != transport_of(linphone_account_get_params(account))) {
    give_contact_of_its_own(params.get());
  }
  // A working registration is kept until the registrar accepts the new settings; an account
  // that was not registered has nothing to keep.
  auto taken = take_auth(core, user_of(params.get()));
  if (!slot.working_params && linphone_account_get_state(account) == LinphoneRegistrationOk) {
    slot.working_params.reset(linphone_account_params_clone(linphone_account_get_params(account)));
    slot.working_auth = std::move(taken);
  }
  add_auth(core, user_of(params.get()), config);
  apply_account_params(account, params.get());
  linphone_core_set_default_account(core, account);
  log_->info("Account added with id={}", id);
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
  slot.registrar_host = std::move(slot.replacement_registrar_host);
  slot.working_auth.clear();
  // Its un-REGISTER is no news to the page; it names the old contact only.
  LinphoneAccount* retired = old.get();
  retiring_.emplace(retired, std::make_pair(id, std::move(old)));
  linphone_core_remove_account(core_.get(), retired);
}

void Worker::discard_replacement(int id) {
  auto& slot = accounts_[id];
  LinphoneAccountPtr discarded = std::move(slot.replacement);
  linphone_core_remove_account(core_.get(), discarded.get());
  take_auth(core_.get(), user_of(linphone_account_get_params(discarded.get())));
  put_back_auth(core_.get(), slot.working_auth);
  slot.working_auth.clear();
  linphone_core_set_default_account(core_.get(), slot.account.get());
}

void Worker::restore_working_settings(int id) {
  auto& slot = accounts_[id];
  LinphoneAccountParamsPtr working = std::move(slot.working_params);
  take_auth(core_.get(), user_of(working.get()));
  put_back_auth(core_.get(), slot.working_auth);
  slot.working_auth.clear();
  apply_account_params(slot.account.get(), working.get());
}

void Worker::report_refused_save(int id, const std::string& reason, int code) {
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

  const int code = info ? linphone_error_info_get_protocol_code(info) : 0;
  std::optional<int> id;
  bool departing = false;
  for (int i = 0; i < kAccountSlots; ++i) {
    auto& slot = accounts_[i];
    if (slot.account.get() == account) {
      id = i;
      if (slot.working_params && state == LinphoneRegistrationOk) {
        slot.working_params.reset();
        slot.working_auth.clear();
      } else if (slot.working_params && state == LinphoneRegistrationFailed) {
        // The registrar refused the changed settings: the account goes back to those it
        // worked with, and the page keeps hearing that it is registered.
        restore_working_settings(i);
        report_refused_save(i, reason, code != 0 ? code : -1);
        return;
      }
    }
    if (slot.replacement && slot.replacement.get() == account) {
      if (state == LinphoneRegistrationOk) {
        promote_replacement(i);
        id = i;
      } else if (state == LinphoneRegistrationFailed) {
        discard_replacement(i);
        report_refused_save(i, reason, code != 0 ? code : -1);
        return;
      } else {
        return;  // still registering
      }
    }
  }
  // Replaced by a later add of the same URI: its un-REGISTER is no news.
  if (auto it = retiring_.find(account); it != retiring_.end()) {
    if (state != LinphoneRegistrationOk && state != LinphoneRegistrationProgress) retiring_.erase(it);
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
