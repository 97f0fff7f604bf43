// token.cpp: PIN checks, token-key wrapping and sealed key pairs.
#include "token.h"

#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <functional>
#include <string_view>
#include <utility>

namespace softkey {
namespace {

constexpr std::size_t kSaltLen = 16;

// The associated data differs by PIN type, so a token key wrapped for the SO PIN fails to open
// when checked as the user wrap, and the reverse.
std::string WrapAad(ULONG type) {
  return type == ADMIN_TYPE ? "mirol-softkey token key so" : "mirol-softkey token key user";
}

// Each call draws a new 16-byte salt, so setting the same PIN again still produces a different
// wrapped blob. Wrap copies max into remain, so max must already be set, as NewApplication does
// before calling it.
void Wrap(PinState &ps, const SecureBytes &tokenKey, const SecretString &pin, unsigned iterations,
          ULONG type) {
  ps.salt = RandomBytes(kSaltLen);
  SecureBytes kek = Pbkdf2(pin, ps.salt, iterations);
  ps.wrapped = AeadSeal(kek, tokenKey.data(), tokenKey.size(), WrapAad(type));
  // Rewrapping also restores the tries. UnblockPin relies on this to unlock the user PIN.
  ps.remain = ps.max;
  ps.isDefault = false;
}

Application &FindApp(Device &d, const std::string &app) {
  Application *a = d.FindApp(app);
  // A missing application is thrown as an error rather than returned as null, so callers inside
  // Edit never see a null Application.
  if (a == nullptr) throw SkfError(SAR_APPLICATION_NOT_EXISTS, "no application " + app);
  return *a;
}

// Check: the counted PIN test shared by verify, change and unblock, inside
// Store::Edit. The try is counted on disk before the PIN is tested: when
// that write fails (read-only folder, full disk) save throws and the PIN is
// never tested, so a token that cannot count cannot be guessed against. A
// right PIN restores the tries; the caller saves that with its own change.
ULONG Check(Application &a, ULONG type, const SecretString &pin, SecureBytes &tokenKey,
            ULONG &remain, const std::function<void()> &save) {
  if (type != USER_TYPE && type != ADMIN_TYPE) throw SkfError(SAR_USER_TYPE_INVALID);
  PinState &ps = type == USER_TYPE ? a.user : a.so;
  // A locked PIN returns before any key derivation and without saving, so further tries leave the
  // file untouched.
  if (ps.remain == 0) {
    remain = 0;
    return SAR_PIN_LOCKED;
  }
  --ps.remain;
  save();
  remain = ps.remain;
  // The key is derived with the application's own iteration count, so applications made under
  // different MIROL_SOFTKEY_PBKDF2_ITER values still verify.
  SecureBytes kek = Pbkdf2(pin, ps.salt, a.iterations);
  // With max 10 and remain 10, a wrong PIN leaves 9 already saved and reports 9. A right PIN puts
  // 10 back, in memory only.
  if (!AeadOpen(kek, ps.wrapped, WrapAad(type), tokenKey)) return SAR_PIN_INCORRECT;
  ps.remain = ps.max;
  remain = ps.max;
  return SAR_OK;
}

}  // namespace

// Example: "5000" gives 5000. "5000x" (trailing text), "500" (below kMinIterations) and anything
// above 100000000 all fall back to kDefaultIterations.
unsigned IterationsFromEnv() {
  const char *env = std::getenv("MIROL_SOFTKEY_PBKDF2_ITER");
  if (env == nullptr || *env == '\0') return kDefaultIterations;
  char *end = nullptr;
  unsigned long v = std::strtoul(env, &end, 10);
  if (*end != '\0' || v < kMinIterations || v > 100000000UL) return kDefaultIterations;
  return static_cast<unsigned>(v);
}

bool ValidNewPin(const SecretString &pin) {
  // Length is counted in bytes, 4 to 64, and any embedded NUL byte is refused.
  return pin.size() >= kMinPinLen && pin.size() <= kMaxPinLen &&
         pin.view().find('\0') == std::string_view::npos;
}

Application NewApplication(const std::string &name, const SecretString &userPin,
                           const SecretString &soPin, ULONG userRetries, ULONG soRetries,
                           unsigned iterations, SecureBytes *tokenKeyOut) {
  Application a;
  a.name = name;
  a.iterations = iterations;
  a.user.max = userRetries;
  a.so.max = soRetries;
  // A failed RAND_bytes throws rather than leaving an unfilled token key to be wrapped.
  SecureBytes tokenKey(32);
  if (RAND_bytes(tokenKey.data(), static_cast<int>(tokenKey.size())) != 1)
    throw CryptoError("RAND_bytes");
  Wrap(a.user, tokenKey, userPin, iterations, USER_TYPE);
  Wrap(a.so, tokenKey, soPin, iterations, ADMIN_TYPE);
  // The key is moved out only after both wraps have read it. The caller can then seal key pairs
  // without a PIN check.
  if (tokenKeyOut != nullptr) *tokenKeyOut = std::move(tokenKey);
  return a;
}

ULONG VerifyPin(const Store &store, const std::string &dev, const std::string &app, ULONG type,
                const SecretString &pin, SecureBytes &tokenKey, ULONG &remain) {
  ULONG rv = SAR_FAIL;
  store.Edit(dev, [&](Device &d, const std::function<void()> &save) {
    rv = Check(FindApp(d, app), type, pin, tokenKey, remain, save);
    // Check has already saved a failed try. This save stores the counter it restored on success.
    if (rv == SAR_OK) save();
  });
  return rv;
}

ULONG ChangePin(const Store &store, const std::string &dev, const std::string &app, ULONG type,
                const SecretString &oldPin, const SecretString &newPin, ULONG &remain) {
  // The new PIN is checked before Edit, so a bad new PIN costs no try.
  if (!ValidNewPin(newPin)) throw SkfError(SAR_PIN_LEN_RANGE, "PIN length");
  ULONG rv = SAR_FAIL;
  store.Edit(dev, [&](Device &d, const std::function<void()> &save) {
    Application &a = FindApp(d, app);
    SecureBytes tokenKey;
    rv = Check(a, type, oldPin, tokenKey, remain, save);
    if (rv != SAR_OK) return;
    Wrap(type == USER_TYPE ? a.user : a.so, tokenKey, newPin, a.iterations, type);
    // One save stores both the restored counter and the new wrap.
    save();
  });
  return rv;
}

ULONG UnblockPin(const Store &store, const std::string &dev, const std::string &app,
                 const SecretString &soPin, const SecretString &newUserPin, ULONG &remain) {
  if (!ValidNewPin(newUserPin)) throw SkfError(SAR_PIN_LEN_RANGE, "PIN length");
  ULONG rv = SAR_FAIL;
  store.Edit(dev, [&](Device &d, const std::function<void()> &save) {
    Application &a = FindApp(d, app);
    SecureBytes tokenKey;
    // remain reports the SO PIN's tries. The user counter is restored by the rewrap below.
    rv = Check(a, ADMIN_TYPE, soPin, tokenKey, remain, save);
    if (rv != SAR_OK) return;
    Wrap(a.user, tokenKey, newUserPin, a.iterations, USER_TYPE);
    save();
  });
  return rv;
}

// Example: app "MIROL_APP", container "sm2", sign gives "mirol-softkey key\nMIROL_APP\nsm2\nsign".
// A sealed key copied to another container or swapped between sign and enc fails to open.
std::string KeyAad(const std::string &app, const std::string &container, bool sign) {
  std::string aad = "mirol-softkey key\n";
  aad += app;
  aad += '\n';
  aad += container;
  aad += sign ? "\nsign" : "\nenc";
  return aad;
}

KeyPair SealKeyPair(const SecureBytes &tokenKey, const std::string &aad, EVP_PKEY *key,
                    ULONG type) {
  KeyPair kp;
  kp.present = true;
  // Every type other than CONTAINER_TYPE_ECC takes the RSA branch.
  if (type == CONTAINER_TYPE_ECC) {
    kp.pub = Sm2PublicPoint(key);
    SecureBytes d = Sm2PrivateScalar(key);
    kp.sealed = AeadSeal(tokenKey, d.data(), d.size(), aad);
  } else {
    kp.pub = PublicDer(key);
    SecureBytes der = RsaPrivateDer(key);
    kp.sealed = AeadSeal(tokenKey, der.data(), der.size(), aad);
  }
  return kp;
}

SecureBytes PrivateKeyBytes(const SecureBytes &tokenKey, const std::string &aad,
                            const KeyPair &kp) {
  SecureBytes clear;
  // An absent key and a key that fails to open both give SAR_FILEERR.
  if (!kp.present || !AeadOpen(tokenKey, kp.sealed, aad, clear))
    throw SkfError(SAR_FILEERR, "sealed key does not open");
  return clear;
}

PkeyPtr OpenPrivateKey(const SecureBytes &tokenKey, const std::string &aad, const KeyPair &kp,
                       ULONG type) {
  SecureBytes clear = PrivateKeyBytes(tokenKey, aad, kp);
  // The SM2 key is rebuilt from the opened scalar together with the stored public point.
  if (type == CONTAINER_TYPE_ECC) return Sm2FromPrivate(clear, kp.pub);
  return RsaFromPrivateDer(clear);
}

PkeyPtr PublicKeyOf(const KeyPair &kp, ULONG type) {
  if (!kp.present) throw SkfError(SAR_KEYNOTFOUNTERR, "no key");
  if (type == CONTAINER_TYPE_ECC) {
    // A 65-byte point is required. The first byte is skipped, and the two 32-byte halves that
    // follow are passed as separate coordinates.
    if (kp.pub.size() != 65) throw SkfError(SAR_FILEERR, "bad SM2 public key");
    return Sm2FromPublic(kp.pub.data() + 1, kp.pub.data() + 33);
  }
  // d2i_PUBKEY advances the pointer it is given, so a copy is passed and kp.pub is left as it was.
  const std::uint8_t *p = kp.pub.data();
  EVP_PKEY *key = d2i_PUBKEY(nullptr, &p, static_cast<long>(kp.pub.size()));
  if (key == nullptr) throw SkfError(SAR_FILEERR, "bad RSA public key");
  return PkeyPtr(key);
}

}  // namespace softkey
