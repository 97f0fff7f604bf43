// token.h: PINs, token keys and key pairs of the software token, on top of
// the store. Each application has a random 32-byte token key; it is kept
// only wrapped (AES-256-GCM) under a key derived from the user PIN and,
// separately, from the SO PIN (PBKDF2-HMAC-SHA256, per-PIN salt). Private
// keys are sealed under the token key. A PIN is right exactly when its
// derived key opens the wrapped token key.
#pragma once

#include <string>

#include "crypto.h"
#include "store.h"

namespace softkey {

constexpr unsigned kDefaultIterations = 100000;
constexpr unsigned kMinIterations = 1000;
constexpr ULONG kDefaultRetries = 10;
constexpr std::size_t kMinPinLen = 4;
constexpr std::size_t kMaxPinLen = 64;

// IterationsFromEnv: MIROL_SOFTKEY_PBKDF2_ITER (at least kMinIterations),
// else kDefaultIterations. Only new PINs use it: each application keeps the
// count its PINs were wrapped with.
unsigned IterationsFromEnv();

// ValidNewPin: the length rule for PINs being set.
bool ValidNewPin(const SecretString &pin);

// NewApplication: an application with a fresh token key wrapped under both PINs.
Application NewApplication(const std::string &name, const SecretString &userPin,
                           const SecretString &soPin, ULONG userRetries, ULONG soRetries,
                           unsigned iterations, SecureBytes *tokenKey = nullptr);

// VerifyPin: checks the PIN of type (USER_TYPE / ADMIN_TYPE) under the store
// lock, counting a failure or resetting the counter on success. Returns SAR_OK
// (tokenKey filled), SAR_PIN_INCORRECT, SAR_PIN_LOCKED or throws SkfError.
ULONG VerifyPin(const Store &store, const std::string &dev, const std::string &app, ULONG type,
                const SecretString &pin, SecureBytes &tokenKey, ULONG &remain);
// ChangePin: as VerifyPin with the old PIN, then wraps the key under the new one.
ULONG ChangePin(const Store &store, const std::string &dev, const std::string &app, ULONG type,
                const SecretString &oldPin, const SecretString &newPin, ULONG &remain);
// UnblockPin: as VerifyPin with the SO PIN, then sets a new user PIN and
// restores the user PIN's tries.
ULONG UnblockPin(const Store &store, const std::string &dev, const std::string &app,
                 const SecretString &soPin, const SecretString &newUserPin, ULONG &remain);

// KeyAad: binds a sealed private key to its place in the token.
std::string KeyAad(const std::string &app, const std::string &container, bool sign);
// SealKeyPair: the stored form of a key pair (type CONTAINER_TYPE_RSA / _ECC).
KeyPair SealKeyPair(const SecureBytes &tokenKey, const std::string &aad, EVP_PKEY *key, ULONG type);
// OpenPrivateKey: SAR_FILEERR when the sealed key does not open.
PkeyPtr OpenPrivateKey(const SecureBytes &tokenKey, const std::string &aad, const KeyPair &kp,
                       ULONG type);
PkeyPtr PublicKeyOf(const KeyPair &kp, ULONG type);
// PrivateKeyBytes: the clear private key bytes (SM2 scalar or RSA DER), for
// the storage tests that look for them in the files.
SecureBytes PrivateKeyBytes(const SecureBytes &tokenKey, const std::string &aad, const KeyPair &kp);

}  // namespace softkey
