// softkey_crypto_test.cpp: the token's SM2, SM3 and RSA results checked
// against OpenSSL's own API in both directions.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/rsa.h>

#include <cstring>

#include "softkey_fixture.h"

namespace softkey_test {
namespace {

using softkey::PkeyCtxPtr;
using softkey::PkeyPtr;

// Deleter that lets BnPtr free a BIGNUM with BN_free.
struct BnFree {
  void operator()(BIGNUM *p) const { BN_free(p); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

// A hex parse failure only marks the test failed; whatever `b` holds is still returned.
Bytes Unhex(const char *hex) {
  Bytes b;
  EXPECT_TRUE(softkey::FromHex(hex, b));
  return b;
}

// One-shot SM3 through EVP. The output is always 32 bytes, and the length written to `n` is not
// checked.
Bytes Sm3(const Bytes &data) {
  Bytes out(32);
  unsigned int n = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sm3(), nullptr), 1);
  return out;
}

void Append(Bytes &to, const Bytes &b) { to.insert(to.end(), b.begin(), b.end()); }
void Append(Bytes &to, const BYTE *p, std::size_t n) { to.insert(to.end(), p, p + n); }

// Reads one big-number parameter of the key. With `pad` 0 the result has the number's minimal
// length; otherwise it is left-padded with zeros to `pad` bytes. For example, exponent 65537 with
// pad 4 gives 00 01 00 01. A value longer than `pad` makes BN_bn2binpad return -1, and the
// expectation fails.
Bytes BnBytes(EVP_PKEY *key, const char *name, std::size_t pad) {
  BIGNUM *bn = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &bn), 1);
  BnPtr owner(bn);
  Bytes out(pad ? pad : static_cast<std::size_t>(BN_num_bytes(bn)));
  EXPECT_GT(BN_bn2binpad(bn, out.data(), static_cast<int>(out.size())), 0);
  return out;
}

// bits 0 uses the keygen form without a size (for SM2); otherwise the size is passed (for RSA).
PkeyPtr NewKey(const char *type, unsigned bits = 0) {
  EVP_PKEY *key = bits ? EVP_PKEY_Q_keygen(nullptr, nullptr, type, static_cast<size_t>(bits))
                       : EVP_PKEY_Q_keygen(nullptr, nullptr, type);
  EXPECT_NE(key, nullptr);
  return PkeyPtr(key);
}

// Each coordinate field of the blob is 64 bytes. The 32-byte value is placed right-aligned at
// offset 32, and the high half stays zero from `blob{}`.
ECCPUBLICKEYBLOB EccBlobOf(EVP_PKEY *key) {
  ECCPUBLICKEYBLOB blob{};
  blob.BitLen = 256;
  Bytes x = BnBytes(key, OSSL_PKEY_PARAM_EC_PUB_X, 32);
  Bytes y = BnBytes(key, OSSL_PKEY_PARAM_EC_PUB_Y, 32);
  std::memcpy(blob.XCoordinate + 32, x.data(), 32);
  std::memcpy(blob.YCoordinate + 32, y.data(), 32);
  return blob;
}

// The modulus is right-aligned in the 256-byte field: a 1024-bit key's 128 bytes start at offset
// 128. BitLen comes from the modulus length, and the exponent fills 4 big-endian bytes.
RSAPUBLICKEYBLOB RsaBlobOf(EVP_PKEY *key) {
  RSAPUBLICKEYBLOB blob{};
  blob.AlgID = SGD_RSA;
  Bytes n = BnBytes(key, OSSL_PKEY_PARAM_RSA_N, 0);
  Bytes e = BnBytes(key, OSSL_PKEY_PARAM_RSA_E, 4);
  blob.BitLen = static_cast<ULONG>(n.size() * 8);
  std::memcpy(blob.Modulus + 256 - n.size(), n.data(), n.size());
  std::memcpy(blob.PublicExponent, e.data(), 4);
  return blob;
}

// Reads back only the low 32 bytes of each coordinate, the inverse of EccBlobOf.
PkeyPtr KeyOf(const ECCPUBLICKEYBLOB &blob) {
  return softkey::Sm2FromPublic(blob.XCoordinate + 32, blob.YCoordinate + 32);
}

// Takes the last BitLen/8 bytes of Modulus, e.g. 128 for BitLen 1024, the inverse of RsaBlobOf.
PkeyPtr KeyOf(const RSAPUBLICKEYBLOB &blob) {
  std::size_t k = blob.BitLen / 8;
  return softkey::RsaFromPublic(Bytes(blob.Modulus + 256 - k, blob.Modulus + 256),
                                Bytes(blob.PublicExponent, blob.PublicExponent + 4));
}

// The SM2 curve constants, written out here so the Z check does not use the
// token's own source of them.
const char kA[] = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC";
const char kB[] = "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93";
const char kGx[] = "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7";
const char kGy[] = "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0";

// Computes the SM2 value independently: Z = SM3(ENTL || id || a || b || Gx || Gy || Px || Py),
// then e = SM3(Z || msg). ENTL is the id length in bits as two big-endian bytes: a 16-byte id
// gives 128 bits, so 0x00 0x80. An empty id gives ENTL 00 00 and no id bytes.
Bytes ExpectedE(const ECCPUBLICKEYBLOB &pub, const std::string &id, const Bytes &msg) {
  Bytes z;
  std::size_t bits = id.size() * 8;
  z.push_back(static_cast<BYTE>(bits >> 8));
  z.push_back(static_cast<BYTE>(bits));
  z.insert(z.end(), id.begin(), id.end());
  for (const char *c : {kA, kB, kGx, kGy}) Append(z, Unhex(c));
  Append(z, pub.XCoordinate + 32, 32);
  Append(z, pub.YCoordinate + 32, 32);
  Bytes zm = Sm3(z);
  Append(zm, msg);
  return Sm3(zm);
}

// Giving SKF_DigestInit the public key and the id makes the token compute Z and hash it ahead of
// the message. Final must yield 32 bytes, and the handle is closed here. The casts are there
// because the SKF calls take non-const pointers.
Bytes TokenE(DEVHANDLE dev, ECCPUBLICKEYBLOB &pub, const std::string &id, const Bytes &msg) {
  HANDLE h = nullptr;
  EXPECT_EQ(Skf().SKF_DigestInit(dev, SGD_SM3, &pub, (BYTE *)id.data(),
                                 static_cast<ULONG>(id.size()), &h),
            SAR_OK);
  EXPECT_EQ(
      Skf().SKF_DigestUpdate(h, const_cast<BYTE *>(msg.data()), static_cast<ULONG>(msg.size())),
      SAR_OK);
  Bytes e(32);
  ULONG len = 32;
  EXPECT_EQ(Skf().SKF_DigestFinal(h, e.data(), &len), SAR_OK);
  EXPECT_EQ(len, 32u);
  EXPECT_EQ(Skf().SKF_CloseHandle(h), SAR_OK);
  return e;
}

// set1_id makes OpenSSL compute Z with the same id as the token. The first EVP_DigestSign call,
// with no buffer, gives an upper bound on the length; the buffer is shrunk after the second call
// because the DER length varies.
Bytes OpenSslSm2Sign(EVP_PKEY *key, const std::string &id, const Bytes &msg) {
  softkey::MdCtxPtr md(EVP_MD_CTX_new());
  EVP_PKEY_CTX *pctx = nullptr;
  EXPECT_EQ(EVP_DigestSignInit(md.get(), &pctx, EVP_sm3(), nullptr, key), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set1_id(pctx, id.data(), id.size()), 1);
  std::size_t len = 0;
  EXPECT_EQ(EVP_DigestSign(md.get(), nullptr, &len, msg.data(), msg.size()), 1);
  Bytes der(len);
  EXPECT_EQ(EVP_DigestSign(md.get(), der.data(), &len, msg.data(), msg.size()), 1);
  der.resize(len);
  return der;
}

// Uses the same id and digest setup as OpenSslSm2Sign, so a token signature over e verifies over
// the plain message.
bool OpenSslSm2Verify(EVP_PKEY *key, const std::string &id, const Bytes &msg, const Bytes &der) {
  softkey::MdCtxPtr md(EVP_MD_CTX_new());
  EVP_PKEY_CTX *pctx = nullptr;
  EXPECT_EQ(EVP_DigestVerifyInit(md.get(), &pctx, EVP_sm3(), nullptr, key), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set1_id(pctx, id.data(), id.size()), 1);
  return EVP_DigestVerify(md.get(), der.data(), der.size(), msg.data(), msg.size()) == 1;
}

// r and s sit in the low 32 bytes of their 64-byte fields. ECDSA_SIG_set0 takes ownership of both
// BIGNUMs, and the DER buffer that i2d allocates is freed with OPENSSL_free.
Bytes SigDer(const ECCSIGNATUREBLOB &sig) {
  ECDSA_SIG *s = ECDSA_SIG_new();
  ECDSA_SIG_set0(s, BN_bin2bn(sig.r + 32, 32, nullptr), BN_bin2bn(sig.s + 32, 32, nullptr));
  unsigned char *der = nullptr;
  int len = i2d_ECDSA_SIG(s, &der);
  Bytes out(der, der + len);
  OPENSSL_free(der);
  ECDSA_SIG_free(s);
  return out;
}

// The inverse of SigDer. r and s are written zero-padded to 32 bytes into the low halves; `blob{}`
// keeps the high halves zero.
ECCSIGNATUREBLOB SigBlob(const Bytes &der) {
  const unsigned char *p = der.data();
  ECDSA_SIG *s = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  EXPECT_NE(s, nullptr);
  ECCSIGNATUREBLOB blob{};
  BN_bn2binpad(ECDSA_SIG_get0_r(s), blob.r + 32, 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(s), blob.s + 32, 32);
  ECDSA_SIG_free(s);
  return blob;
}

// True when the first 32 bytes of a 64-byte field are zero, i.e. the 256-bit value is
// right-aligned.
bool HighHalfZero(const BYTE *field) {
  for (int i = 0; i < 32; ++i)
    if (field[i] != 0) return false;
  return true;
}

// The parameter is the user id handed to both the token and OpenSSL.
class Sm2Z : public SoftkeyTest, public ::testing::WithParamInterface<const char *> {};

// The token's digest with key and id must equal ExpectedE. The token's signature over that digest
// must then verify both in OpenSSL and on the token.
TEST_P(Sm2Z, DigestWithKeyAndIdEqualsIndependentZAndSignsForOpenSsl) {
  std::string id = GetParam();
  Session s = Open("sm2");
  ECCPUBLICKEYBLOB pub = EccPub(s.con, true);
  EXPECT_EQ(pub.BitLen, 256u);
  EXPECT_TRUE(HighHalfZero(pub.XCoordinate) && HighHalfZero(pub.YCoordinate));
  Bytes msg = {'m', 'e', 's', 's', 'a', 'g', 'e', ' ', 'd', 'i', 'g', 'e', 's', 't'};
  Bytes e = TokenE(s.dev, pub, id, msg);
  EXPECT_EQ(e, ExpectedE(pub, id, msg));
  // The token signs e itself, so OpenSSL's SM2 verification over the
  // message with the same id accepts the signature.
  ECCSIGNATUREBLOB sig{};
  ASSERT_EQ(Skf().SKF_ECCSignData(s.con, e.data(), 32, &sig), SAR_OK);
  EXPECT_TRUE(HighHalfZero(sig.r) && HighHalfZero(sig.s));
  PkeyPtr key = KeyOf(pub);
  // The OpenSSL cross-check runs only for non-empty ids. Flipping one bit of the message must make
  // it fail.
  if (!id.empty()) {
    EXPECT_TRUE(OpenSslSm2Verify(key.get(), id, msg, SigDer(sig)));
    Bytes other = msg;
    other[0] ^= 1;
    EXPECT_FALSE(OpenSslSm2Verify(key.get(), id, other, SigDer(sig)));
  }
  // The token's own check runs for every id, the empty one included.
  EXPECT_EQ(Skf().SKF_ExtECCVerify(s.dev, &pub, e.data(), 32, &sig), SAR_OK);
  Close(s);
}

// The third value is the empty id.
INSTANTIATE_TEST_SUITE_P(Ids, Sm2Z,
                         ::testing::Values("1234567812345678", "ALICE123@YAHOO.COM", ""));

// Here OpenSSL generates the key and signs, and the token computes e and verifies. Messages of 1,
// 32 and 1000 bytes are used, and damaging the last byte of s or one bit of e must be refused.
TEST_F(SoftkeyTest, OpenSslSm2SignaturesVerifyOnTheToken) {
  DEVHANDLE dev = Connect();
  PkeyPtr key = NewKey("SM2");
  ECCPUBLICKEYBLOB pub = EccBlobOf(key.get());
  const std::string id = "1234567812345678";
  for (std::size_t n : {1u, 32u, 1000u}) {
    Bytes msg(n, static_cast<BYTE>(n));
    ECCSIGNATUREBLOB sig = SigBlob(OpenSslSm2Sign(key.get(), id, msg));
    Bytes e = TokenE(dev, pub, id, msg);
    EXPECT_EQ(Skf().SKF_ExtECCVerify(dev, &pub, e.data(), 32, &sig), SAR_OK) << n;
    ECCSIGNATUREBLOB bad = sig;
    bad.s[63] ^= 1;
    EXPECT_EQ(Skf().SKF_ExtECCVerify(dev, &pub, e.data(), 32, &bad), SAR_ASYMVERIFYERR);
    e[5] ^= 0x80;
    EXPECT_EQ(Skf().SKF_ExtECCVerify(dev, &pub, e.data(), 32, &sig), SAR_ASYMVERIFYERR);
  }
  // An all-zero signature is a verification failure. A 31-byte digest is refused as a length error
  // instead.
  ECCSIGNATUREBLOB zero{};
  BYTE e[32] = {};
  EXPECT_EQ(Skf().SKF_ExtECCVerify(dev, &pub, e, 32, &zero), SAR_ASYMVERIFYERR);
  EXPECT_EQ(Skf().SKF_ExtECCVerify(dev, &pub, e, 31, &zero), SAR_INDATALENERR);
  // A point off the curve is refused, not used.
  ECCPUBLICKEYBLOB offCurve = pub;
  // Flipping the lowest bit of Y moves the point off the curve, and both verification and
  // encryption must refuse it.
  offCurve.YCoordinate[63] ^= 1;
  ECCSIGNATUREBLOB sig{};
  EXPECT_EQ(Skf().SKF_ExtECCVerify(dev, &offCurve, e, 32, &sig), SAR_INVALIDPARAMERR);
  // The blob is sized for the header plus a 4-byte ciphertext.
  std::vector<BYTE> blob(ECCCIPHERBLOB_HEAD + 4);
  EXPECT_EQ(Skf().SKF_ExtECCEncrypt(dev, &offCurve, e, 4, (ECCCIPHERBLOB *)blob.data()),
            SAR_INVALIDPARAMERR);
  // A BitLen other than 256 is also refused.
  offCurve.BitLen = 512;
  EXPECT_EQ(Skf().SKF_ExtECCEncrypt(dev, &offCurve, e, 4, (ECCCIPHERBLOB *)blob.data()),
            SAR_INVALIDPARAMERR);
  // An empty plaintext is a length error.
  EXPECT_EQ(Skf().SKF_ExtECCEncrypt(dev, &pub, e, 0, (ECCCIPHERBLOB *)blob.data()),
            SAR_INDATALENERR);
  EXPECT_EQ(Skf().SKF_DisConnectDev(dev), SAR_OK);
}

// Lays out an ECCCIPHERBLOB: X and Y in their low halves, HASH, CipherLen, then the ciphertext
// starting at ECCCIPHERBLOB_HEAD. The vector is sized for that variable-length tail.
std::vector<BYTE> CipherBlob(const softkey::Sm2Cipher &c) {
  std::vector<BYTE> blob(ECCCIPHERBLOB_HEAD + c.cipher.size());
  auto *b = reinterpret_cast<ECCCIPHERBLOB *>(blob.data());
  std::memcpy(b->XCoordinate + 32, c.x, 32);
  std::memcpy(b->YCoordinate + 32, c.y, 32);
  std::memcpy(b->HASH, c.hash, 32);
  b->CipherLen = static_cast<ULONG>(c.cipher.size());
  std::memcpy(blob.data() + ECCCIPHERBLOB_HEAD, c.cipher.data(), c.cipher.size());
  return blob;
}

class Sm2Encryption : public SoftkeyTest, public ::testing::WithParamInterface<std::size_t> {};

// The token encrypts to a key OpenSSL made. The blob starts as 0xEE so that any byte the token
// leaves unwritten would show. The token's layout is turned into SM2 DER for OpenSSL, whose first
// decrypt call, with no buffer, gives the output length.
TEST_P(Sm2Encryption, TokenCiphertextDecryptsInOpenSsl) {
  std::size_t n = GetParam();
  DEVHANDLE dev = Connect();
  PkeyPtr key = NewKey("SM2");
  ECCPUBLICKEYBLOB pub = EccBlobOf(key.get());
  Bytes plain(n);
  for (std::size_t i = 0; i < n; ++i) plain[i] = static_cast<BYTE>(i * 7 + 1);
  std::vector<BYTE> blob(ECCCIPHERBLOB_HEAD + n, 0xEE);
  ASSERT_EQ(Skf().SKF_ExtECCEncrypt(dev, &pub, plain.data(), static_cast<ULONG>(n),
                                    reinterpret_cast<ECCCIPHERBLOB *>(blob.data())),
            SAR_OK);
  auto *b = reinterpret_cast<ECCCIPHERBLOB *>(blob.data());
  EXPECT_EQ(b->CipherLen, n);
  EXPECT_TRUE(HighHalfZero(b->XCoordinate) && HighHalfZero(b->YCoordinate));
  softkey::Sm2Cipher c;
  std::memcpy(c.x, b->XCoordinate + 32, 32);
  std::memcpy(c.y, b->YCoordinate + 32, 32);
  std::memcpy(c.hash, b->HASH, 32);
  c.cipher.assign(blob.begin() + ECCCIPHERBLOB_HEAD, blob.end());
  Bytes der = softkey::Sm2CipherToDer(c);
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  ASSERT_EQ(EVP_PKEY_decrypt_init(ctx.get()), 1);
  std::size_t len = 0;
  ASSERT_EQ(EVP_PKEY_decrypt(ctx.get(), nullptr, &len, der.data(), der.size()), 1);
  Bytes out(len);
  ASSERT_EQ(EVP_PKEY_decrypt(ctx.get(), out.data(), &len, der.data(), der.size()), 1);
  out.resize(len);
  EXPECT_EQ(out, plain);
  EXPECT_EQ(Skf().SKF_DisConnectDev(dev), SAR_OK);
}

// OpenSSL encrypts to the container's encryption key. A null output gives the plaintext length,
// and n - 1 bytes is too small (0 when n is 1). SKF_ECCDecrypt with 0 is expected to open the same
// ciphertext.
TEST_P(Sm2Encryption, OpenSslCiphertextDecryptsOnTheToken) {
  std::size_t n = GetParam();
  Session s = Open("sm2");
  ECCPUBLICKEYBLOB encPub = EccPub(s.con, false);
  PkeyPtr key = KeyOf(encPub);
  Bytes plain(n, 0x5A);
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  ASSERT_EQ(EVP_PKEY_encrypt_init(ctx.get()), 1);
  std::size_t len = 0;
  ASSERT_EQ(EVP_PKEY_encrypt(ctx.get(), nullptr, &len, plain.data(), n), 1);
  Bytes der(len);
  ASSERT_EQ(EVP_PKEY_encrypt(ctx.get(), der.data(), &len, plain.data(), n), 1);
  der.resize(len);
  softkey::Sm2Cipher c;
  ASSERT_TRUE(softkey::Sm2CipherFromDer(der, c));
  std::vector<BYTE> blob = CipherBlob(c);
  auto *b = reinterpret_cast<ECCCIPHERBLOB *>(blob.data());
  ULONG outLen = 0;
  ASSERT_EQ(Skf().SKFEX_ECCDecrypt(s.con, SKFEX_KEYSPEC_ENCRYPT, b, nullptr, &outLen), SAR_OK);
  EXPECT_EQ(outLen, n);
  Bytes out(n + 8);
  outLen = static_cast<ULONG>(n - 1);
  EXPECT_EQ(Skf().SKFEX_ECCDecrypt(s.con, SKFEX_KEYSPEC_ENCRYPT, b, out.data(), &outLen),
            SAR_BUFFER_TOO_SMALL);
  outLen = static_cast<ULONG>(out.size());
  ASSERT_EQ(Skf().SKFEX_ECCDecrypt(s.con, SKFEX_KEYSPEC_ENCRYPT, b, out.data(), &outLen), SAR_OK);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), plain);
  outLen = static_cast<ULONG>(out.size());
  ASSERT_EQ(Skf().SKF_ECCDecrypt(s.con, 0, b, out.data(), &outLen), SAR_OK);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), plain);
  // The signing key cannot open it; neither can a damaged check value.
  outLen = static_cast<ULONG>(out.size());
  EXPECT_NE(Skf().SKFEX_ECCDecrypt(s.con, SKFEX_KEYSPEC_SIGN, b, out.data(), &outLen), SAR_OK);
  b->HASH[0] ^= 1;
  outLen = static_cast<ULONG>(out.size());
  EXPECT_NE(Skf().SKF_ECCDecrypt(s.con, 0, b, out.data(), &outLen), SAR_OK);
  outLen = static_cast<ULONG>(out.size());
  EXPECT_EQ(Skf().SKFEX_ECCDecrypt(s.con, 3, b, out.data(), &outLen), SAR_INVALIDPARAMERR);
  Close(s);
}

// Plaintexts of 1, 32, 100 and 1000 bytes.
INSTANTIATE_TEST_SUITE_P(Lengths, Sm2Encryption, ::testing::Values(1, 32, 100, 1000));

// Each of the container's two key pairs decrypts what was encrypted to its own public key.
TEST_F(SoftkeyTest, TokenEncryptsAndDecryptsWithEachKeyOfTheContainer) {
  Session s = Open("sm2");
  for (ULONG spec : {SKFEX_KEYSPEC_SIGN, SKFEX_KEYSPEC_ENCRYPT}) {
    ECCPUBLICKEYBLOB pub = EccPub(s.con, spec == SKFEX_KEYSPEC_SIGN);
    Bytes plain = {'h', 'e', 'l', 'l', 'o'};
    std::vector<BYTE> blob(ECCCIPHERBLOB_HEAD + plain.size());
    ASSERT_EQ(Skf().SKF_ExtECCEncrypt(s.dev, &pub, plain.data(), 5, (ECCCIPHERBLOB *)blob.data()),
              SAR_OK);
    BYTE out[5];
    ULONG len = sizeof out;
    ASSERT_EQ(Skf().SKFEX_ECCDecrypt(s.con, spec, (ECCCIPHERBLOB *)blob.data(), out, &len), SAR_OK);
    EXPECT_EQ(Bytes(out, out + len), plain);
  }
  Close(s);
}

// The signing key is 1024 bits, so the modulus fills bytes 128 to 255, and byte 128 is nonzero.
// The token signs the 35 bytes as given with PKCS#1 type-1 padding, as verify_recover shows. With
// a null buffer it reports 128, and 127 is too small.
TEST_F(SoftkeyTest, RsaSignaturesCrossCheckWithOpenSsl) {
  Session s = Open("rsa");
  RSAPUBLICKEYBLOB pub = RsaPub(s.con, true);
  EXPECT_EQ(pub.AlgID, SGD_RSA);
  EXPECT_EQ(pub.BitLen, 1024u);
  EXPECT_TRUE(HighHalfZero(pub.Modulus) && pub.Modulus[128] != 0);  // right-aligned
  EXPECT_EQ(Bytes(pub.PublicExponent, pub.PublicExponent + 4), (Bytes{0, 1, 0, 1}));
  Bytes data(35, 0x33);  // e.g. a DigestInfo the caller built
  ULONG len = 0;
  ASSERT_EQ(Skf().SKF_RSASignData(s.con, data.data(), 35, nullptr, &len), SAR_OK);
  EXPECT_EQ(len, 128u);
  Bytes sig(len);
  len = 127;
  EXPECT_EQ(Skf().SKF_RSASignData(s.con, data.data(), 35, sig.data(), &len), SAR_BUFFER_TOO_SMALL);
  len = 128;
  ASSERT_EQ(Skf().SKF_RSASignData(s.con, data.data(), 35, sig.data(), &len), SAR_OK);
  PkeyPtr key = KeyOf(pub);
  PkeyCtxPtr vctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  ASSERT_EQ(EVP_PKEY_verify_recover_init(vctx.get()), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(vctx.get(), RSA_PKCS1_PADDING), 1);
  Bytes recovered(128);
  std::size_t rlen = recovered.size();
  ASSERT_EQ(EVP_PKEY_verify_recover(vctx.get(), recovered.data(), &rlen, sig.data(), sig.size()),
            1);
  recovered.resize(rlen);
  EXPECT_EQ(recovered, data);
  EXPECT_EQ(Skf().SKF_RSAVerify(s.dev, &pub, data.data(), 35, sig.data(), 128), SAR_OK);
  // 118 bytes exceeds the 117 (128 - 11) that padding leaves room for.
  Bytes tooLong(118, 1);
  len = 128;
  EXPECT_EQ(Skf().SKF_RSASignData(s.con, tooLong.data(), 118, sig.data(), &len), SAR_INDATALENERR);

  // OpenSSL signs, the token verifies.
  PkeyPtr other = NewKey("RSA", 2048);
  RSAPUBLICKEYBLOB otherPub = RsaBlobOf(other.get());
  PkeyCtxPtr sctx(EVP_PKEY_CTX_new(other.get(), nullptr));
  ASSERT_EQ(EVP_PKEY_sign_init(sctx.get()), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(sctx.get(), RSA_PKCS1_PADDING), 1);
  std::size_t slen = 256;
  Bytes osig(slen);
  ASSERT_EQ(EVP_PKEY_sign(sctx.get(), osig.data(), &slen, data.data(), data.size()), 1);
  EXPECT_EQ(Skf().SKF_RSAVerify(s.dev, &otherPub, data.data(), 35, osig.data(), 256), SAR_OK);
  osig[100] ^= 4;
  EXPECT_EQ(Skf().SKF_RSAVerify(s.dev, &otherPub, data.data(), 35, osig.data(), 256),
            SAR_ASYMVERIFYERR);
  EXPECT_EQ(Skf().SKF_RSAVerify(s.dev, &otherPub, data.data(), 35, osig.data(), 255),
            SAR_ASYMVERIFYERR);
  Close(s);
}

// OpenSSL encrypts with each public key and the token decrypts with the matching key. A null
// output reports 128, the modulus size. A 3-byte buffer is too small and is told the real length,
// 9. A 127-byte ciphertext is a length error.
TEST_F(SoftkeyTest, RsaEncryptionCrossChecksWithOpenSsl) {
  Session s = Open("rsa");
  Bytes plain = {'s', 'e', 'c', 'r', 'e', 't', 0, 1, 2};
  for (ULONG spec : {SKFEX_KEYSPEC_SIGN, SKFEX_KEYSPEC_ENCRYPT}) {
    RSAPUBLICKEYBLOB pub = RsaPub(s.con, spec == SKFEX_KEYSPEC_SIGN);
    PkeyPtr key = KeyOf(pub);
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_encrypt_init(ctx.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
    std::size_t clen = 128;
    Bytes cipher(clen);
    ASSERT_EQ(EVP_PKEY_encrypt(ctx.get(), cipher.data(), &clen, plain.data(), plain.size()), 1);
    ULONG len = 0;
    ASSERT_EQ(Skf().SKFEX_RSADecrypt(s.con, cipher.data(), 128, nullptr, &len, spec), SAR_OK);
    EXPECT_EQ(len, 128u);  // the modulus size: an upper bound
    Bytes out(len);
    ASSERT_EQ(Skf().SKFEX_RSADecrypt(s.con, cipher.data(), 128, out.data(), &len, spec), SAR_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), plain);
    len = 128;
    // SKF_RSADecrypt chooses the key by a flag, true for the signing key.
    ASSERT_EQ(Skf().SKF_RSADecrypt(s.con, spec == SKFEX_KEYSPEC_SIGN, cipher.data(), 128,
                                   out.data(), &len),
              SAR_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), plain);
    len = 3;
    EXPECT_EQ(Skf().SKFEX_RSADecrypt(s.con, cipher.data(), 128, out.data(), &len, spec),
              SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, plain.size());
    len = 128;
    EXPECT_EQ(Skf().SKFEX_RSADecrypt(s.con, cipher.data(), 127, out.data(), &len, spec),
              SAR_INDATALENERR);
  }
  // Empty and longest plaintexts (0 and k - 11 bytes).
  for (std::size_t n : {std::size_t{0}, std::size_t{117}}) {
    RSAPUBLICKEYBLOB pub = RsaPub(s.con, false);
    PkeyPtr key = KeyOf(pub);
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_encrypt_init(ctx.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
    // `in` holds one more byte than `n`, so its data pointer is usable even when `n` is 0. The
    // output starts as 0xEE, and only `len` bytes are compared.
    Bytes in(n + 1, 0x42);
    std::size_t clen = 128;
    Bytes cipher(clen);
    ASSERT_EQ(EVP_PKEY_encrypt(ctx.get(), cipher.data(), &clen, in.data(), n), 1);
    Bytes out(128, 0xEE);
    ULONG len = 128;
    ASSERT_EQ(
        Skf().SKFEX_RSADecrypt(s.con, cipher.data(), 128, out.data(), &len, SKFEX_KEYSPEC_ENCRYPT),
        SAR_OK);
    EXPECT_EQ(len, n);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), Bytes(in.begin(), in.begin() + n));
  }
  // A block that is not type-2 padded is refused.
  {
    // The block starts 00 01, not 00 02. It is encrypted with the raw public operation, so the
    // token's decryption must refuse its padding.
    Bytes raw(128, 0x01);
    raw[0] = 0;
    RSAPUBLICKEYBLOB pub = RsaPub(s.con, false);
    Bytes cipher(128);
    ULONG len = 128;
    ASSERT_EQ(Skf().SKF_ExtRSAPubKeyOperation(s.dev, &pub, raw.data(), 128, cipher.data(), &len),
              SAR_OK);
    Bytes out(128);
    len = 128;
    EXPECT_EQ(
        Skf().SKFEX_RSADecrypt(s.con, cipher.data(), 128, out.data(), &len, SKFEX_KEYSPEC_ENCRYPT),
        SAR_DECRYPTPADERR);
  }
  // The raw public operation on a caller-padded block decrypts in OpenSSL.
  PkeyPtr other = NewKey("RSA", 1024);
  RSAPUBLICKEYBLOB otherPub = RsaBlobOf(other.get());
  // Builds a type-2 block by hand: 00 02, filler bytes from 1 to 250 that are never zero, a zero
  // at index 118 (128 - 9 - 1), then the 9 plaintext bytes. The raw public operation must leave
  // OpenSSL able to strip that padding.
  Bytes block(128);
  block[0] = 0;
  block[1] = 2;
  for (std::size_t i = 2; i < 128 - plain.size() - 1; ++i)
    block[i] = static_cast<BYTE>(i % 250 + 1);
  block[128 - plain.size() - 1] = 0;
  std::memcpy(block.data() + 128 - plain.size(), plain.data(), plain.size());
  ULONG len = 0;
  ASSERT_EQ(Skf().SKF_ExtRSAPubKeyOperation(s.dev, &otherPub, block.data(), 128, nullptr, &len),
            SAR_OK);
  EXPECT_EQ(len, 128u);
  Bytes cipher(len);
  ASSERT_EQ(
      Skf().SKF_ExtRSAPubKeyOperation(s.dev, &otherPub, block.data(), 128, cipher.data(), &len),
      SAR_OK);
  PkeyCtxPtr dctx(EVP_PKEY_CTX_new(other.get(), nullptr));
  ASSERT_EQ(EVP_PKEY_decrypt_init(dctx.get()), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(dctx.get(), RSA_PKCS1_PADDING), 1);
  std::size_t plen = 128;
  Bytes back(plen);
  ASSERT_EQ(EVP_PKEY_decrypt(dctx.get(), back.data(), &plen, cipher.data(), cipher.size()), 1);
  back.resize(plen);
  EXPECT_EQ(back, plain);
  // All 0xFF is above the modulus, so it is refused as bad data. 100 bytes is not the modulus
  // length, so it is a length error.
  Bytes ones(128, 0xFF);  // above the modulus
  len = 128;
  EXPECT_EQ(
      Skf().SKF_ExtRSAPubKeyOperation(s.dev, &otherPub, ones.data(), 128, cipher.data(), &len),
      SAR_INDATAERR);
  EXPECT_EQ(
      Skf().SKF_ExtRSAPubKeyOperation(s.dev, &otherPub, ones.data(), 100, cipher.data(), &len),
      SAR_INDATALENERR);
  Close(s);
}

}  // namespace
}  // namespace softkey_test
