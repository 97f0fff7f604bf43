// skf_access.cpp: the access control: PIN information, verification, change and unblock, logout.
#include "blobs.h"
#include "handles.h"
#include "params.h"
#include "skf_functions.h"
#include "store.h"
#include "token.h"

namespace softkey {
namespace impl {

ULONG SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG *pulMaxRetryCount,
                     ULONG *pulRemainRetryCount, BOOL *pbDefaultPin) {
  // The handle is checked before the pointer arguments, so an invalid handle is reported ahead of
  // a null pointer.
  auto app = GetApp(hApplication);
  Need(pulMaxRetryCount != nullptr && pulRemainRetryCount != nullptr && pbDefaultPin != nullptr);
  if (ulPINType != USER_TYPE && ulPINType != ADMIN_TYPE) throw SkfError(SAR_USER_TYPE_INVALID);
  // The PIN state is read from the stored device on every call rather than from the handle, so it
  // reflects changes made through other handles.
  auto device = app->dev->store.Load(app->dev->name);
  const Application &a = AppData(*device, *app);
  // ADMIN_TYPE selects the so state and USER_TYPE the user state. Any other type was already
  // refused above.
  const PinState &ps = ulPINType == USER_TYPE ? a.user : a.so;
  *pulMaxRetryCount = ps.max;
  *pulRemainRetryCount = ps.remain;
  *pbDefaultPin = ps.isDefault ? 1 : 0;
  return SAR_OK;
}

ULONG SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG *pulRetryCount) {
  auto app = GetApp(hApplication);
  Need(pulRetryCount != nullptr);
  if (ulPINType != USER_TYPE && ulPINType != ADMIN_TYPE) throw SkfError(SAR_USER_TYPE_INVALID);
  SecretString pin = PinArg(szPIN);
  SecureBytes tokenKey;
  ULONG remain = 0;
  ULONG rv =
      VerifyPin(app->dev->store, app->dev->name, app->name, ulPINType, pin, tokenKey, remain);
  *pulRetryCount = remain;
  // The result and the token key returned by VerifyPin are both passed to RecordPinResult. The key
  // is moved, so tokenKey is not used after this call.
  RecordPinResult(*app, ulPINType, rv, std::move(tokenKey));
  return rv;
}

ULONG SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin, LPSTR szNewPin,
                    ULONG *pulRetryCount) {
  auto app = GetApp(hApplication);
  Need(pulRetryCount != nullptr);
  if (ulPINType != USER_TYPE && ulPINType != ADMIN_TYPE) throw SkfError(SAR_USER_TYPE_INVALID);
  SecretString oldPin = PinArg(szOldPin);
  SecretString newPin = PinArg(szNewPin);
  ULONG remain = 0;
  // The old PIN is passed to ChangePin for checking. The new PIN goes only through PinArg here,
  // without the ValidNewPin check that CreateApplication applies.
  ULONG rv =
      ChangePin(app->dev->store, app->dev->name, app->name, ulPINType, oldPin, newPin, remain);
  *pulRetryCount = remain;
  return rv;
}

ULONG SKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN,
                     ULONG *pulRetryCount) {
  auto app = GetApp(hApplication);
  Need(pulRetryCount != nullptr);
  SecretString soPin = PinArg(szAdminPIN);
  SecretString newPin = PinArg(szNewUserPIN);
  ULONG remain = 0;
  // No PIN type is taken: the admin PIN is checked and the new PIN is handed to UnblockPin, which
  // reports the retries through remain.
  ULONG rv = UnblockPin(app->dev->store, app->dev->name, app->name, soPin, newPin, remain);
  *pulRetryCount = remain;
  return rv;
}

ULONG SKF_ClearSecureState(HAPPLICATION hApplication) {
  // The unchecked lookup is used here, unlike GetApp in the other PIN functions. Logout then works
  // from the store directory and the device and application names.
  auto app = GetAppUnchecked(hApplication);
  Logout(app->dev->store.dir(), app->dev->name, app->name);
  return SAR_OK;
}

}  // namespace impl
}  // namespace softkey
