// crypto.h: the OpenSSL 3 operations of the software token, on plain byte
// vectors and owned EVP_PKEY objects. Every function reports failure by
// throwing CryptoError; nothing here knows of SKF handles or files.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "skf/secret.h"

namespace softkey {

using Bytes = std::vector<std::uint8_t>;

// CryptoError: an OpenSSL call failed; what() names the step.
class CryptoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PkeyFree {
  void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX *p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX *p) const { EVP_MD_CTX_free(p); }
};
struct X509Free {
  void operator()(X509 *p) const { X509_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Secrets (token keys, private key bytes, plaintexts, PINs) live in the
// self-wiping types of skf/secret.h.
using SecureBytes = skf::SecretBuffer;
using skf::SecretString;

// RandomBytes: n bytes from RAND_bytes.
Bytes RandomBytes(std::size_t n);

// Pbkdf2: PBKDF2-HMAC-SHA256 of the PIN into a 32-byte key.
SecureBytes Pbkdf2(const SecretString &pin, const Bytes &salt, unsigned iterations);

// AeadSeal: AES-256-GCM; returns iv(12) || ciphertext || tag(16).
Bytes AeadSeal(const SecureBytes &key, const std::uint8_t *plain, std::size_t n,
               const std::string &aad);
// AeadOpen: the reverse; returns false when the tag does not match (wrong key).
bool AeadOpen(const SecureBytes &key, const Bytes &sealed, const std::string &aad,
              SecureBytes &plain);

// Digest algorithm by SKF identifier (1 SM3, 2 SHA-1, 4 SHA-256); null if none.
const EVP_MD *DigestByAlg(std::uint32_t alg);

// SM2 keys. Public points are 65 bytes (04 || X || Y); private scalars 32 bytes.
PkeyPtr Sm2Generate();
PkeyPtr Sm2FromPublic(const std::uint8_t x[32], const std::uint8_t y[32]);
PkeyPtr Sm2FromPrivate(const SecureBytes &scalar, const Bytes &point);
Bytes Sm2PublicPoint(EVP_PKEY *key);
SecureBytes Sm2PrivateScalar(EVP_PKEY *key);
// Sm2Z: SM3(ENTL || id || a || b || xG || yG || xA || yA), id used as given.
Bytes Sm2Z(const std::uint8_t x[32], const std::uint8_t y[32], const std::uint8_t *id,
           std::size_t idLen);
// Sm2SignDigest: signs the 32 bytes as e (no hashing); r and s 32 bytes each.
void Sm2SignDigest(EVP_PKEY *key, const std::uint8_t *e, std::size_t n, std::uint8_t r[32],
                   std::uint8_t s[32]);
bool Sm2VerifyDigest(EVP_PKEY *key, const std::uint8_t *e, std::size_t n, const std::uint8_t r[32],
                     const std::uint8_t s[32]);

// Sm2Cipher: the parts of an SM2 ciphertext (C1 = x, y; C3 = hash; C2 = cipher).
struct Sm2Cipher {
  std::uint8_t x[32];
  std::uint8_t y[32];
  std::uint8_t hash[32];
  Bytes cipher;
};
Sm2Cipher Sm2Encrypt(EVP_PKEY *key, const std::uint8_t *plain, std::size_t n);
// Sm2Decrypt: false when the ciphertext does not decrypt (bad point, bad C3).
bool Sm2Decrypt(EVP_PKEY *key, const Sm2Cipher &c, SecureBytes &plain);
// Sm2CipherToDer / Sm2CipherFromDer: OpenSSL's ASN.1 form
// SEQUENCE { INTEGER x, INTEGER y, OCTET STRING C3, OCTET STRING C2 }.
Bytes Sm2CipherToDer(const Sm2Cipher &c);
bool Sm2CipherFromDer(const Bytes &der, Sm2Cipher &c);

// RSA keys.
PkeyPtr RsaGenerate(unsigned bits);
PkeyPtr RsaFromPublic(const Bytes &modulus, const Bytes &exponent);
PkeyPtr RsaFromPrivateDer(const SecureBytes &der);
SecureBytes RsaPrivateDer(EVP_PKEY *key);
void RsaPublicParts(EVP_PKEY *key, Bytes &modulus, Bytes &exponent);
std::size_t RsaSize(EVP_PKEY *key);
// RsaSignRaw: PKCS#1 v1.5 type 1 over the given bytes (no DigestInfo).
Bytes RsaSignRaw(EVP_PKEY *key, const std::uint8_t *data, std::size_t n);
bool RsaVerifyRaw(EVP_PKEY *key, const std::uint8_t *data, std::size_t n, const std::uint8_t *sig,
                  std::size_t sigLen);
// RsaPublicRaw: raw public operation on one modulus-sized block; false if the
// block is not below the modulus.
bool RsaPublicRaw(EVP_PKEY *key, const std::uint8_t *in, std::size_t n, Bytes &out);
// RsaDecryptPkcs1: private operation then type-2 unpadding; false on bad padding.
bool RsaDecryptPkcs1(EVP_PKEY *key, const std::uint8_t *in, std::size_t n, SecureBytes &plain);

// Public key as DER SubjectPublicKeyInfo and back (for the stored form).
Bytes PublicDer(EVP_PKEY *key);

// SelfSignedCert: a DER X.509 v3 certificate for the key, signed by itself
// (SM3withSM2 with the default id for SM2, sha256WithRSAEncryption for RSA).
Bytes SelfSignedCert(EVP_PKEY *key, bool sm2, const std::string &commonName, bool signing);

// Hex helpers for the token file.
std::string ToHex(const std::uint8_t *p, std::size_t n);
inline std::string ToHex(const Bytes &b) { return ToHex(b.data(), b.size()); }
bool FromHex(const std::string &s, Bytes &out);

}  // namespace softkey
