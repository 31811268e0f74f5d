/*
 * Pairs liblinphone's reference-counted C types with deleters, so that a unique_ptr gives back one
 * reference on reset, reassignment or scope exit. A handle owns that reference, not the object,
 * which lives on while others hold one. Build a handle only from a reference you own: a borrowed
 * pointer needs a ref call first, or the count drops once too often.
 */
#pragma once
// Owners for the liblinphone objects the worker keeps.

#include <memory>

#include <linphone/core.h>

namespace zuvo::core::engine {

struct CoreUnref {
  // unique_ptr does not call its deleter on a null pointer, so none of these operators checks for
  // one.
  void operator()(LinphoneCore* core) const { linphone_core_unref(core); }
};
using LinphoneCorePtr = std::unique_ptr<LinphoneCore, CoreUnref>;

struct CallUnref {
  void operator()(LinphoneCall* call) const { linphone_call_unref(call); }
};
using LinphoneCallPtr = std::unique_ptr<LinphoneCall, CallUnref>;

struct AccountUnref {
  void operator()(LinphoneAccount* account) const { linphone_account_unref(account); }
};
using LinphoneAccountPtr = std::unique_ptr<LinphoneAccount, AccountUnref>;

struct AddressUnref {
  void operator()(LinphoneAddress* address) const { linphone_address_unref(address); }
};
using LinphoneAddressPtr = std::unique_ptr<LinphoneAddress, AddressUnref>;

// Parameters from a create or copy call come with a reference to own; a call's current parameters
// are borrowed and must not be wrapped as they are.
struct CallParamsUnref {
  void operator()(LinphoneCallParams* params) const { linphone_call_params_unref(params); }
};
using LinphoneCallParamsPtr = std::unique_ptr<LinphoneCallParams, CallParamsUnref>;

struct AccountParamsUnref {
  void operator()(LinphoneAccountParams* params) const { linphone_account_params_unref(params); }
};
using LinphoneAccountParamsPtr = std::unique_ptr<LinphoneAccountParams, AccountParamsUnref>;

struct AuthInfoUnref {
  void operator()(LinphoneAuthInfo* info) const { linphone_auth_info_unref(info); }
};
using LinphoneAuthInfoPtr = std::unique_ptr<LinphoneAuthInfo, AuthInfoUnref>;

struct ConfigUnref {
  void operator()(LinphoneConfig* config) const { linphone_config_unref(config); }
};
using LinphoneConfigPtr = std::unique_ptr<LinphoneConfig, ConfigUnref>;

struct CoreCbsUnref {
  void operator()(LinphoneCoreCbs* cbs) const { linphone_core_cbs_unref(cbs); }
};
using LinphoneCoreCbsPtr = std::unique_ptr<LinphoneCoreCbs, CoreCbsUnref>;

struct CallCbsUnref {
  void operator()(LinphoneCallCbs* cbs) const { linphone_call_cbs_unref(cbs); }
};
using LinphoneCallCbsPtr = std::unique_ptr<LinphoneCallCbs, CallCbsUnref>;

struct ErrorInfoUnref {
  void operator()(LinphoneErrorInfo* info) const { linphone_error_info_unref(info); }
};
using LinphoneErrorInfoPtr = std::unique_ptr<LinphoneErrorInfo, ErrorInfoUnref>;

}  // namespace zuvo::core::engine
