// crypto.cpp: OpenSSL 3 implementations behind crypto.h.
#include "crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <cstring>

namespace softkey {
namespace {

// These deleters let unique_ptr release OpenSSL objects on every exit path, including thrown
// CryptoErrors. BN_clear_free zeroes a number before freeing it, which matters for private
// scalars.
struct BnFree {
  void operator()(BIGNUM *p) const { BN_clear_free(p); }
};
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD *p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
  void operator()(OSSL_PARAM *p) const { OSSL_PARAM_free(p); }
};
struct EcdsaSigFree {
  void operator()(ECDSA_SIG *p) const { ECDSA_SIG_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX *p) const { EVP_CIPHER_CTX_free(p); }
};
struct EcGroupFree {
  void operator()(EC_GROUP *p) const { EC_GROUP_free(p); }
};
struct ExtFree {
  void operator()(X509_EXTENSION *p) const { X509_EXTENSION_free(p); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, ParamFree>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, EcdsaSigFree>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using EcGroupPtr = std::unique_ptr<EC_GROUP, EcGroupFree>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, ExtFree>;

// Sealed data is laid out as IV (12 bytes), then the ciphertext (the same length as the plaintext,
// since GCM adds no padding), then the tag (16 bytes).
constexpr std::size_t kGcmIv = 12;
constexpr std::size_t kGcmTag = 16;

// The error queue is cleared before throwing, so stale OpenSSL errors do not show up in later,
// unrelated calls.
[[noreturn]] void Fail(const char *step) {
  ERR_clear_error();
  throw CryptoError(step);
}

// OpenSSL returns 1 on success and 0 or a negative value on failure, so any value of zero or below
// counts as failure.
void Check(int ok, const char *step) {
  if (ok <= 0) Fail(step);
}

template <typename T>
T *CheckPtr(T *p, const char *step) {
  if (p == nullptr) Fail(step);
  return p;
}

PkeyCtxPtr CtxFor(EVP_PKEY *key) {
  return PkeyCtxPtr(
      CheckPtr(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr), "EVP_PKEY_CTX_new"));
}

// BN_bn2binpad left-pads with zeros to exactly n bytes. It fails when the number needs more than n
// bytes, and Check turns that into a CryptoError.
void BnTo(const BIGNUM *bn, std::uint8_t *out, std::size_t n) {
  Check(BN_bn2binpad(bn, out, static_cast<int>(n)), "BN_bn2binpad");
}

BnPtr BnFrom(const std::uint8_t *p, std::size_t n) {
  return BnPtr(CheckPtr(BN_bin2bn(p, static_cast<int>(n), nullptr), "BN_bin2bn"));
}

// OpenSSL allocates a new BIGNUM when bn starts null, and the returned pointer owns it. The
// parameter name doubles as the error step.
BnPtr GetBn(EVP_PKEY *key, const char *name) {
  BIGNUM *bn = nullptr;
  Check(EVP_PKEY_get_bn_param(key, name, &bn), name);
  return BnPtr(bn);
}

// The selection argument decides whether a public key or a full keypair is built from the
// builder's parameters.
PkeyPtr FromData(const char *type, OSSL_PARAM_BLD *bld, int selection) {
  ParamPtr params(CheckPtr(OSSL_PARAM_BLD_to_param(bld), "OSSL_PARAM_BLD_to_param"));
  PkeyCtxPtr ctx(CheckPtr(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr), "CTX_new_from_name"));
  Check(EVP_PKEY_fromdata_init(ctx.get()), "EVP_PKEY_fromdata_init");
  EVP_PKEY *key = nullptr;
  Check(EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()), "EVP_PKEY_fromdata");
  return PkeyPtr(key);
}

// DER length of the content, appended in minimal form.
void PutLen(Bytes &out, std::size_t n) {
  // Short form: one byte holds lengths 0..127.
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
    return;
  }
  std::uint8_t tmp[4];
  int k = 0;
  // Length bytes are collected low byte first, then emitted high byte first after the 0x80|count
  // prefix. For example, n = 300 gives 0x82 0x01 0x2C.
  for (std::size_t v = n; v != 0; v >>= 8) tmp[k++] = static_cast<std::uint8_t>(v);
  out.push_back(static_cast<std::uint8_t>(0x80 | k));
  while (k > 0) out.push_back(tmp[--k]);
}

void PutTlv(Bytes &out, std::uint8_t tag, const std::uint8_t *p, std::size_t n) {
  out.push_back(tag);
  PutLen(out, n);
  out.insert(out.end(), p, p + n);
}

// Leading zero bytes are stripped, but i stops at 31, so a zero value still emits one byte. A 0x00
// is prepended when the top bit is set, so the INTEGER stays positive. For example, 00 00 80 ...
// becomes 02 len 00 80 ...
void PutInteger(Bytes &out, const std::uint8_t v[32]) {
  std::size_t i = 0;
  while (i < 31 && v[i] == 0) ++i;
  Bytes body;
  if (v[i] & 0x80) body.push_back(0);
  body.insert(body.end(), v + i, v + 32);
  PutTlv(out, 0x02, body.data(), body.size());
}

// DerReader: a bounds-checked walk over definite-length DER.
struct DerReader {
  // p and n describe the unread remainder. A successful Take moves past exactly one TLV, while a
  // failed Take leaves both unchanged.
  const std::uint8_t *p;
  std::size_t n;
  bool Take(std::uint8_t tag, const std::uint8_t *&body, std::size_t &len) {
    if (n < 2 || p[0] != tag) return false;
    std::size_t pos = 2;
    std::size_t l = p[1];
    if (l & 0x80) {
      std::size_t k = l & 0x7f;
      // The long form accepts 1 to 4 length bytes and rejects indefinite length (k == 0).
      if (k == 0 || k > 4 || n < 2 + k) return false;
      l = 0;
      for (std::size_t i = 0; i < k; ++i) l = (l << 8) | p[2 + i];
      pos += k;
    }
    // pos never exceeds n here, so n - pos cannot wrap. The body must fit in what remains.
    if (l > n - pos) return false;
    body = p + pos;
    len = l;
    p += pos + l;
    n -= pos + l;
    return true;
  }
};

bool TakeInteger(DerReader &r, std::uint8_t out[32]) {
  const std::uint8_t *b;
  std::size_t len;
  // Empty INTEGERs and negative INTEGERs (top bit set) are rejected.
  if (!r.Take(0x02, b, len) || len == 0 || (b[0] & 0x80)) return false;
  // Padding zeros are stripped, so a 33-byte 00||X with X's top bit set still fits the 32-byte
  // output.
  while (len > 1 && b[0] == 0) {
    ++b;
    --len;
  }
  if (len > 32) return false;
  std::memset(out, 0, 32);
  // The value is written right-aligned and zero-padded to 32 bytes.
  std::memcpy(out + 32 - len, b, len);
  return true;
}

}  // namespace

Bytes RandomBytes(std::size_t n) {
  Bytes out(n);
  // When n is zero, RAND_bytes is not called and an empty buffer is returned.
  if (n > 0) Check(RAND_bytes(out.data(), static_cast<int>(n)), "RAND_bytes");
  return out;
}

// The derivation is deterministic: the same PIN, salt and iteration count always give the same
// 32-byte key.
SecureBytes Pbkdf2(const SecretString &pin, const Bytes &salt, unsigned iterations) {
  SecureBytes key(32);
  Check(PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), salt.data(),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                          32, key.data()),
        "PKCS5_PBKDF2_HMAC");
  return key;
}

// Returns IV||ciphertext||tag with a fresh random IV. The aad string is authenticated but not
// stored, so AeadOpen must be given the same aad. For example, 10 plaintext bytes give 38 output
// bytes.
Bytes AeadSeal(const SecureBytes &key, const std::uint8_t *plain, std::size_t n,
               const std::string &aad) {
  Bytes out = RandomBytes(kGcmIv);
  // The resize keeps the 12 random IV bytes and makes room for the ciphertext and tag.
  out.resize(kGcmIv + n + kGcmTag);
  CipherCtxPtr ctx(CheckPtr(EVP_CIPHER_CTX_new(), "EVP_CIPHER_CTX_new"));
  int len = 0;
  Check(EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), out.data()),
        "EncryptInit");
  Check(EVP_EncryptUpdate(ctx.get(), nullptr, &len,
                          reinterpret_cast<const unsigned char *>(aad.data()),
                          static_cast<int>(aad.size())),
        "EncryptUpdate aad");
  // With n == 0 no data update is made, and the output then holds only the IV and the tag.
  if (n > 0)
    Check(EVP_EncryptUpdate(ctx.get(), out.data() + kGcmIv, &len, plain, static_cast<int>(n)),
          "EncryptUpdate");
  // GCM writes no bytes at Final. The tag is fetched only after Final and stored right after the
  // ciphertext.
  Check(EVP_EncryptFinal_ex(ctx.get(), out.data() + kGcmIv + n, &len), "EncryptFinal");
  Check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTag, out.data() + kGcmIv + n),
        "GET_TAG");
  return out;
}

bool AeadOpen(const SecureBytes &key, const Bytes &sealed, const std::string &aad,
              SecureBytes &plain) {
  // Input too short to hold an IV and a tag, or a key of the wrong length, returns false instead
  // of throwing.
  if (sealed.size() < kGcmIv + kGcmTag || key.size() != 32) return false;
  std::size_t n = sealed.size() - kGcmIv - kGcmTag;
  plain = SecureBytes(n);
  CipherCtxPtr ctx(CheckPtr(EVP_CIPHER_CTX_new(), "EVP_CIPHER_CTX_new"));
  int len = 0;
  Check(EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()),
        "DecryptInit");
  Check(EVP_DecryptUpdate(ctx.get(), nullptr, &len,
                          reinterpret_cast<const unsigned char *>(aad.data()),
                          static_cast<int>(aad.size())),
        "DecryptUpdate aad");
  if (n > 0)
    Check(EVP_DecryptUpdate(ctx.get(), plain.data(), &len, sealed.data() + kGcmIv,
                            static_cast<int>(n)),
          "DecryptUpdate");
  // The tag must be set before DecryptFinal, because Final is where GCM compares it.
  Bytes tag(sealed.end() - kGcmTag, sealed.end());
  Check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTag, tag.data()), "SET_TAG");
  std::uint8_t tail[16];
  // A tag mismatch, caused by wrong key, wrong aad or altered data, returns false. The plaintext
  // already written is discarded so unauthenticated output never reaches the caller.
  if (EVP_DecryptFinal_ex(ctx.get(), tail, &len) <= 0) {
    ERR_clear_error();
    plain = SecureBytes();
    return false;
  }
  return true;
}

// Unknown ids give nullptr, which callers must check before use.
const EVP_MD *DigestByAlg(std::uint32_t alg) {
  switch (alg) {
    case 1:
      return EVP_sm3();
    case 2:
      return EVP_sha1();
    case 4:
      return EVP_sha256();
    default:
      return nullptr;
  }
}

PkeyPtr Sm2Generate() {
  PkeyCtxPtr ctx(CheckPtr(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr), "SM2 ctx"));
  Check(EVP_PKEY_keygen_init(ctx.get()), "keygen_init");
  EVP_PKEY *key = nullptr;
  Check(EVP_PKEY_generate(ctx.get(), &key), "SM2 keygen");
  return PkeyPtr(key);
}

// The coordinates are joined into the uncompressed 0x04||X||Y form. If OpenSSL rejects the point,
// fromdata fails and a CryptoError is thrown.
PkeyPtr Sm2FromPublic(const std::uint8_t x[32], const std::uint8_t y[32]) {
  std::uint8_t point[65];
  point[0] = 0x04;
  std::memcpy(point + 1, x, 32);
  std::memcpy(point + 33, y, 32);
  ParamBldPtr bld(CheckPtr(OSSL_PARAM_BLD_new(), "OSSL_PARAM_BLD_new"));
  Check(OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0), "group");
  Check(OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point),
        "pub");
  return FromData("SM2", bld.get(), EVP_PKEY_PUBLIC_KEY);
}

// The point must be the encoded public point belonging to the scalar. Both are pushed so a full
// keypair is built.
PkeyPtr Sm2FromPrivate(const SecureBytes &scalar, const Bytes &point) {
  BnPtr d = BnFrom(scalar.data(), scalar.size());
  ParamBldPtr bld(CheckPtr(OSSL_PARAM_BLD_new(), "OSSL_PARAM_BLD_new"));
  Check(OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0), "group");
  Check(OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                         point.size()),
        "pub");
  Check(OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()), "priv");
  return FromData("SM2", bld.get(), EVP_PKEY_KEYPAIR);
}

Bytes Sm2PublicPoint(EVP_PKEY *key) {
  Bytes point(65);
  point[0] = 0x04;
  // Each coordinate is padded to 32 bytes, so the point is always 65 bytes even when X or Y has
  // leading zeros.
  BnTo(GetBn(key, OSSL_PKEY_PARAM_EC_PUB_X).get(), point.data() + 1, 32);
  BnTo(GetBn(key, OSSL_PKEY_PARAM_EC_PUB_Y).get(), point.data() + 33, 32);
  return point;
}

SecureBytes Sm2PrivateScalar(EVP_PKEY *key) {
  SecureBytes d(32);
  BnTo(GetBn(key, OSSL_PKEY_PARAM_PRIV_KEY).get(), d.data(), 32);
  return d;
}

// Returns the 32-byte SM3 hash of ENTL||ID||a||b||Gx||Gy||X||Y. ENTL is the ID length in bits as
// two big-endian bytes, and 8191 is the largest byte length whose bit count fits 16 bits (65528).
// For example, a 16-byte ID gives ENTL 0x00 0x80.
Bytes Sm2Z(const std::uint8_t x[32], const std::uint8_t y[32], const std::uint8_t *id,
           std::size_t idLen) {
  if (idLen > 8191) throw CryptoError("SM2 id too long");
  EcGroupPtr group(CheckPtr(EC_GROUP_new_by_curve_name(NID_sm2), "SM2 group"));
  BnPtr p(BN_new()), a(BN_new()), b(BN_new()), gx(BN_new()), gy(BN_new());
  if (!p || !a || !b || !gx || !gy) Fail("BN_new");
  // The curve constants come from OpenSSL's built-in SM2 group, each padded to 32 bytes.
  Check(EC_GROUP_get_curve(group.get(), p.get(), a.get(), b.get(), nullptr), "get_curve");
  Check(EC_POINT_get_affine_coordinates(group.get(), EC_GROUP_get0_generator(group.get()), gx.get(),
                                        gy.get(), nullptr),
        "generator");
  std::uint8_t buf[32 * 4];
  BnTo(a.get(), buf, 32);
  BnTo(b.get(), buf + 32, 32);
  BnTo(gx.get(), buf + 64, 32);
  BnTo(gy.get(), buf + 96, 32);
  std::uint8_t entl[2] = {static_cast<std::uint8_t>((idLen * 8) >> 8),
                          static_cast<std::uint8_t>(idLen * 8)};
  MdCtxPtr md(CheckPtr(EVP_MD_CTX_new(), "EVP_MD_CTX_new"));
  Check(EVP_DigestInit_ex(md.get(), EVP_sm3(), nullptr), "DigestInit");
  Check(EVP_DigestUpdate(md.get(), entl, 2), "DigestUpdate");
  if (idLen > 0) Check(EVP_DigestUpdate(md.get(), id, idLen), "DigestUpdate");
  Check(EVP_DigestUpdate(md.get(), buf, sizeof buf), "DigestUpdate");
  Check(EVP_DigestUpdate(md.get(), x, 32), "DigestUpdate");
  Check(EVP_DigestUpdate(md.get(), y, 32), "DigestUpdate");
  Bytes z(32);
  unsigned int len = 0;
  Check(EVP_DigestFinal_ex(md.get(), z.data(), &len), "DigestFinal");
  return z;
}

// e is signed as given, with no hashing here. The first sign call only reports the largest DER
// size, and the DER signature is then split into r and s, each padded to 32 bytes.
void Sm2SignDigest(EVP_PKEY *key, const std::uint8_t *e, std::size_t n, std::uint8_t r[32],
                   std::uint8_t s[32]) {
  PkeyCtxPtr ctx = CtxFor(key);
  Check(EVP_PKEY_sign_init(ctx.get()), "sign_init");
  std::size_t len = 0;
  Check(EVP_PKEY_sign(ctx.get(), nullptr, &len, e, n), "sign size");
  Bytes der(len);
  Check(EVP_PKEY_sign(ctx.get(), der.data(), &len, e, n), "SM2 sign");
  const std::uint8_t *p = der.data();
  EcdsaSigPtr sig(CheckPtr(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len)), "d2i_ECDSA_SIG"));
  const BIGNUM *br = nullptr;
  const BIGNUM *bs = nullptr;
  ECDSA_SIG_get0(sig.get(), &br, &bs);
  BnTo(br, r, 32);
  BnTo(bs, s, 32);
}

bool Sm2VerifyDigest(EVP_PKEY *key, const std::uint8_t *e, std::size_t n, const std::uint8_t r[32],
                     const std::uint8_t s[32]) {
  EcdsaSigPtr sig(CheckPtr(ECDSA_SIG_new(), "ECDSA_SIG_new"));
  BnPtr br = BnFrom(r, 32);
  BnPtr bs = BnFrom(s, 32);
  // ECDSA_SIG_set0 takes ownership only on success, so the BnPtrs are released after the Check. If
  // it fails, they still free the numbers.
  Check(ECDSA_SIG_set0(sig.get(), br.get(), bs.get()), "ECDSA_SIG_set0");
  br.release();
  bs.release();
  unsigned char *der = nullptr;
  int derLen = i2d_ECDSA_SIG(sig.get(), &der);
  if (derLen <= 0) Fail("i2d_ECDSA_SIG");
  std::unique_ptr<unsigned char, void (*)(unsigned char *)> derOwner(
      der, [](unsigned char *q) { OPENSSL_free(q); });
  PkeyCtxPtr ctx = CtxFor(key);
  Check(EVP_PKEY_verify_init(ctx.get()), "verify_init");
  // Any verify failure, including a malformed signature, yields false rather than a throw, and the
  // error queue is cleared.
  int ok = EVP_PKEY_verify(ctx.get(), der, static_cast<std::size_t>(derLen), e, n);
  ERR_clear_error();
  return ok == 1;
}

// The field order here (x, y, hash, cipher) must match Sm2CipherFromDer, which parses OpenSSL's
// own output in Sm2Encrypt.
Bytes Sm2CipherToDer(const Sm2Cipher &c) {
  Bytes body;
  PutInteger(body, c.x);
  PutInteger(body, c.y);
  PutTlv(body, 0x04, c.hash, 32);
  PutTlv(body, 0x04, c.cipher.data(), c.cipher.size());
  Bytes out;
  PutTlv(out, 0x30, body.data(), body.size());
  return out;
}

// Nothing may follow the outer SEQUENCE or the fourth field, and the hash must be exactly 32
// bytes. On failure, c may already be partly overwritten.
bool Sm2CipherFromDer(const Bytes &der, Sm2Cipher &c) {
  DerReader outer{der.data(), der.size()};
  const std::uint8_t *b;
  std::size_t len;
  if (!outer.Take(0x30, b, len) || outer.n != 0) return false;
  DerReader r{b, len};
  if (!TakeInteger(r, c.x) || !TakeInteger(r, c.y)) return false;
  if (!r.Take(0x04, b, len) || len != 32) return false;
  std::memcpy(c.hash, b, 32);
  if (!r.Take(0x04, b, len) || r.n != 0) return false;
  c.cipher.assign(b, b + len);
  return true;
}

Sm2Cipher Sm2Encrypt(EVP_PKEY *key, const std::uint8_t *plain, std::size_t n) {
  PkeyCtxPtr ctx = CtxFor(key);
  Check(EVP_PKEY_encrypt_init(ctx.get()), "encrypt_init");
  std::size_t len = 0;
  Check(EVP_PKEY_encrypt(ctx.get(), nullptr, &len, plain, n), "encrypt size");
  Bytes der(len);
  // OpenSSL returns DER. The second call may write fewer bytes than the size query reported, hence
  // the resize.
  Check(EVP_PKEY_encrypt(ctx.get(), der.data(), &len, plain, n), "SM2 encrypt");
  der.resize(len);
  Sm2Cipher c;
  if (!Sm2CipherFromDer(der, c)) Fail("SM2 ciphertext form");
  return c;
}

bool Sm2Decrypt(EVP_PKEY *key, const Sm2Cipher &c, SecureBytes &plain) {
  // The fields are re-encoded to DER because OpenSSL's SM2 decrypt takes that form.
  Bytes der = Sm2CipherToDer(c);
  PkeyCtxPtr ctx = CtxFor(key);
  Check(EVP_PKEY_decrypt_init(ctx.get()), "decrypt_init");
  std::size_t len = 0;
  // Decrypt failures return false and clear the error queue, while a failed init still throws.
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &len, der.data(), der.size()) <= 0) {
    ERR_clear_error();
    return false;
  }
  plain = SecureBytes(len);
  if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &len, der.data(), der.size()) <= 0) {
    ERR_clear_error();
    plain = SecureBytes();
    return false;
  }
  plain.resize(len);
  return true;
}

PkeyPtr RsaGenerate(unsigned bits) {
  PkeyCtxPtr ctx(CheckPtr(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), "RSA ctx"));
  Check(EVP_PKEY_keygen_init(ctx.get()), "keygen_init");
  // The bit count is passed through unchecked, and a size OpenSSL refuses makes generation throw.
  Check(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)), "keygen_bits");
  EVP_PKEY *key = nullptr;
  Check(EVP_PKEY_generate(ctx.get(), &key), "RSA keygen");
  return PkeyPtr(key);
}

PkeyPtr RsaFromPublic(const Bytes &modulus, const Bytes &exponent) {
  BnPtr n = BnFrom(modulus.data(), modulus.size());
  BnPtr e = BnFrom(exponent.data(), exponent.size());
  ParamBldPtr bld(CheckPtr(OSSL_PARAM_BLD_new(), "OSSL_PARAM_BLD_new"));
  Check(OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()), "n");
  Check(OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()), "e");
  return FromData("RSA", bld.get(), EVP_PKEY_PUBLIC_KEY);
}

PkeyPtr RsaFromPrivateDer(const SecureBytes &der) {
  const std::uint8_t *p = der.data();
  // d2i_PrivateKey advances p, so the buffer pointer itself is not handed over.
  return PkeyPtr(CheckPtr(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size())),
                          "d2i_PrivateKey"));
}

SecureBytes RsaPrivateDer(EVP_PKEY *key) {
  unsigned char *der = nullptr;
  int len = i2d_PrivateKey(key, &der);
  if (len <= 0) Fail("i2d_PrivateKey");
  // The DER is copied into SecureBytes, and OpenSSL's buffer is zeroed as it is freed.
  SecureBytes out(der, static_cast<std::size_t>(len));
  OPENSSL_clear_free(der, static_cast<std::size_t>(len));
  return out;
}

void RsaPublicParts(EVP_PKEY *key, Bytes &modulus, Bytes &exponent) {
  BnPtr n = GetBn(key, OSSL_PKEY_PARAM_RSA_N);
  BnPtr e = GetBn(key, OSSL_PKEY_PARAM_RSA_E);
  // The output has minimal length with no leading zeros: exponent 65537 gives the 3 bytes 01 00
  // 01.
  modulus.assign(static_cast<std::size_t>(BN_num_bytes(n.get())), 0);
  BnTo(n.get(), modulus.data(), modulus.size());
  exponent.assign(static_cast<std::size_t>(BN_num_bytes(e.get())), 0);
  BnTo(e.get(), exponent.data(), exponent.size());
}

std::size_t RsaSize(EVP_PKEY *key) { return static_cast<std::size_t>(EVP_PKEY_get_size(key)); }

// PKCS#1 v1.5 padding is applied to data as given, with no digest or DigestInfo added here. The
// buffer is sized to the modulus, and len is updated to the actual length.
Bytes RsaSignRaw(EVP_PKEY *key, const std::uint8_t *data, std::size_t n) {
  PkeyCtxPtr ctx = CtxFor(key);
  Check(EVP_PKEY_sign_init(ctx.get()), "sign_init");
  Check(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), "padding");
  std::size_t len = RsaSize(key);
  Bytes sig(len);
  Check(EVP_PKEY_sign(ctx.get(), sig.data(), &len, data, n), "RSA sign");
  sig.resize(len);
  return sig;
}

bool RsaVerifyRaw(EVP_PKEY *key, const std::uint8_t *data, std::size_t n, const std::uint8_t *sig,
                  std::size_t sigLen) {
  PkeyCtxPtr ctx = CtxFor(key);
  Check(EVP_PKEY_verify_init(ctx.get()), "verify_init");
  Check(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), "padding");
  // A mismatch or malformed signature returns false, and the error queue is cleared either way.
  int ok = EVP_PKEY_verify(ctx.get(), sig, sigLen, data, n);
  ERR_clear_error();
  return ok == 1;
}

// With no padding, this is the bare public-key operation, so in is expected to match the modulus
// length. An OpenSSL rejection returns false.
bool RsaPublicRaw(EVP_PKEY *key, const std::uint8_t *in, std::size_t n, Bytes &out) {
  PkeyCtxPtr ctx = CtxFor(key);
  Check(EVP_PKEY_encrypt_init(ctx.get()), "encrypt_init");
  Check(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING), "padding");
  std::size_t len = RsaSize(key);
  out.assign(len, 0);
  if (EVP_PKEY_encrypt(ctx.get(), out.data(), &len, in, n) <= 0) {
    ERR_clear_error();
    return false;
  }
  out.resize(len);
  return true;
}

bool RsaDecryptPkcs1(EVP_PKEY *key, const std::uint8_t *in, std::size_t n, SecureBytes &plain) {
  PkeyCtxPtr ctx = CtxFor(key);
  Check(EVP_PKEY_decrypt_init(ctx.get()), "decrypt_init");
  Check(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), "padding");
  std::size_t len = RsaSize(key);
  plain = SecureBytes(len);
  // Bad padding or a wrong key returns false with plain emptied. On success, plain is trimmed to
  // the recovered length.
  if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &len, in, n) <= 0) {
    ERR_clear_error();
    plain = SecureBytes();
    return false;
  }
  plain.resize(len);
  return true;
}

Bytes PublicDer(EVP_PKEY *key) {
  unsigned char *der = nullptr;
  // Produces the DER SubjectPublicKeyInfo encoding.
  int len = i2d_PUBKEY(key, &der);
  if (len <= 0) Fail("i2d_PUBKEY");
  Bytes out(der, der + len);
  OPENSSL_free(der);
  return out;
}

namespace {

void AddExt(X509 *x, int nid, const char *value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject are both x, since the certificate signs itself.
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  ExtPtr ext(CheckPtr(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value), "X509V3_EXT_conf_nid"));
  Check(X509_add_ext(x, ext.get(), -1), "X509_add_ext");
}

}  // namespace

// Builds a self-signed X.509 v3 certificate valid from now for 3650 days, with subject and issuer
// equal. Key usage follows signing and sm2, and the certificate is returned in DER form.
Bytes SelfSignedCert(EVP_PKEY *key, bool sm2, const std::string &commonName, bool signing) {
  X509Ptr x(CheckPtr(X509_new(), "X509_new"));
  Check(X509_set_version(x.get(), X509_VERSION_3), "set_version");
  Bytes serial = RandomBytes(16);
  // Clearing the top bit keeps the serial positive. Setting the low bit makes the first byte
  // nonzero, so the DER INTEGER keeps all 16 bytes.
  serial[0] &= 0x7f;
  serial[0] |= 0x01;
  BnPtr bn = BnFrom(serial.data(), serial.size());
  Check(BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(x.get())) != nullptr, "serial");
  Check(X509_gmtime_adj(X509_getm_notBefore(x.get()), 0) != nullptr, "notBefore");
  Check(X509_time_adj_ex(X509_getm_notAfter(x.get()), 3650, 0, nullptr) != nullptr, "notAfter");
  X509_NAME *name = X509_get_subject_name(x.get());
  Check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>("mirol"), -1, -1, 0),
        "O");
  Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>(commonName.c_str()), -1,
                                   -1, 0),
        "CN");
  Check(X509_set_issuer_name(x.get(), name), "issuer");
  Check(X509_set_pubkey(x.get(), key), "set_pubkey");
  AddExt(x.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExt(x.get(), NID_key_usage,
         signing ? "critical,digitalSignature,nonRepudiation"
                 : (sm2 ? "critical,keyEncipherment,dataEncipherment,keyAgreement"
                        : "critical,keyEncipherment,dataEncipherment"));
  if (sm2) {
    MdCtxPtr md(CheckPtr(EVP_MD_CTX_new(), "EVP_MD_CTX_new"));
    EVP_PKEY_CTX *pctx = nullptr;  // owned by md
    // The pkey context is owned by md and freed with it. For SM2 the ID set below is hashed into
    // the signature.
    Check(EVP_DigestSignInit(md.get(), &pctx, EVP_sm3(), nullptr, key), "DigestSignInit");
    static const char kId[] = "1234567812345678";
    // The 16-byte ID is set on the signing context before X509_sign_ctx runs.
    Check(EVP_PKEY_CTX_set1_id(pctx, kId, 16), "set1_id");
    Check(X509_sign_ctx(x.get(), md.get()), "X509_sign_ctx");
  } else {
    Check(X509_sign(x.get(), key, EVP_sha256()), "X509_sign");
  }
  unsigned char *der = nullptr;
  int len = i2d_X509(x.get(), &der);
  if (len <= 0) Fail("i2d_X509");
  Bytes out(der, der + len);
  OPENSSL_free(der);
  return out;
}

// Output is lowercase, two characters per byte, high nibble first.
std::string ToHex(const std::uint8_t *p, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(kDigits[p[i] >> 4]);
    s.push_back(kDigits[p[i] & 15]);
  }
  return s;
}

// Odd lengths and non-hex characters return false. Both letter cases are accepted, so "0aFF" gives
// 0x0a 0xff. On failure, out may hold the bytes decoded so far.
bool FromHex(const std::string &s, Bytes &out) {
  if (s.size() % 2 != 0) return false;
  out.clear();
  out.reserve(s.size() / 2);
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < s.size(); i += 2) {
    int hi = nibble(s[i]);
    int lo = nibble(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return true;
}

}  // namespace softkey
