// Key operations of the object model: hashing and SM2 encryption on the
// device, RSA signing and RSA/SM2 decryption in a container.
#include "skfcrypto.h"

#include <cstring>
#include <vector>

#include "skfassert.h"
#include "skfdevice.h"
#include "util/driverlength.h"
#include "util/padding.h"
#include "util/scopedone.h"
#include "util/sm2codec.h"
#include "util/wipe.h"

namespace {

// Runs DigestUpdate and DigestFinal on an initialised hash handle, which is
// closed on every path.
void UpdateAndFinal(BlkSkfFunListTag *funList, HANDLE hash, const BYTE *data, ULONG dataLen,
                    BYTE *out, ULONG &outLen) {
  // Armed before DigestUpdate, so the hash handle is closed whether the update, the final step or
  // the length check throws.
  ScopeDone closeHash([funList, hash] { funList->SKF_CloseHandle(hash); });
  ULONG r = funList->SKF_DigestUpdate(hash, const_cast<BYTE *>(data), dataLen);
  if (r != SAR_OK) throw SKFException(funList->driverName, r, "SKF_DigestUpdate failed");
  // outLen holds the caller's capacity on entry. It is kept here because DigestFinal overwrites
  // outLen with the digest length, which is then checked against it.
  const ULONG capacity = outLen;
  r = funList->SKF_DigestFinal(hash, out, &outLen);
  if (r != SAR_OK) throw SKFException(funList->driverName, r, "SKF_DigestFinal failed");
  CheckDriverLength("SKF_DigestFinal", outLen, capacity);
}

// The SKFEX functions take a key spec constant where the SKF ones take a 1/0 flag.
ULONG KeySpec(bool sign) { return sign ? SKFEX_KEYSPEC_SIGN : SKFEX_KEYSPEC_ENCRYPT; }

}  // namespace

void SKFDevice::DigestHash(ULONG algId, const BYTE *data, ULONG dataLen, BYTE *out, ULONG &outLen) {
  HANDLE hash = nullptr;
  // Without a public key or ID this is a plain hash with algId; the handle then passes to
  // UpdateAndFinal, which closes it.
  const ULONG r = funList_->SKF_DigestInit(hDev_, algId, nullptr, nullptr, 0, &hash);
  if (r != SAR_OK) throw SKFException(funList_->driverName, r, "SKF_DigestInit failed");
  UpdateAndFinal(funList_, hash, data, dataLen, out, outLen);
}

void SKFDevice::DigestSM3ZA(const ECCPUBLICKEYBLOB *pubKey, const BYTE *id, ULONG idLen,
                            const BYTE *data, ULONG dataLen, BYTE *out, ULONG &outLen) {
  HANDLE hash = nullptr;
  const ULONG r = funList_->SKF_DigestInit(hDev_, SGD_SM3, const_cast<ECCPUBLICKEYBLOB *>(pubKey),
                                           const_cast<BYTE *>(id), idLen, &hash);
  if (r != SAR_OK) throw SKFException(funList_->driverName, r, "SKF_DigestInit failed");
  UpdateAndFinal(funList_, hash, data, dataLen, out, outLen);
}

void SKFDevice::ECCEncrypt(const ECCPUBLICKEYBLOB *pubKey, const BYTE *data, ULONG dataLen,
                           ECCCIPHERBLOB *cipher) {
  SKF_ASSERT_CONNECTED(hDev_);
  const ULONG r = funList_->SKF_ExtECCEncrypt(hDev_, const_cast<ECCPUBLICKEYBLOB *>(pubKey),
                                              const_cast<BYTE *>(data), dataLen, cipher);
  if (r != SAR_OK) throw SKFException(funList_->driverName, r, "ExtECCEncrypt failed");
}

void SKFDevice::ECCEncrypt(const ECCPUBLICKEYBLOB *pubKey, const BYTE *data, ULONG dataLen,
                           BYTE *out, ULONG &outLen) {
  // Rejects a dataLen for which dataLen + SM2_ENCODING_HEAD would wrap a 32-bit ULONG, before
  // either sum below is formed.
  if (dataLen > UINT32_MAX - SM2_ENCODING_HEAD) {
    throw SKFException("ECCEncrypt SAR_BUFFER_TOO_SMALL");
  }
  // A null out is a size query: outLen receives dataLen + SM2_ENCODING_HEAD and nothing is
  // encrypted.
  if (out == nullptr) {
    outLen = dataLen + SM2_ENCODING_HEAD;
    return;
  }
  if (outLen < dataLen + SM2_ENCODING_HEAD) throw SKFException("ECCEncrypt SAR_BUFFER_TOO_SMALL");
  // Room for as many cipher bytes as the encoding can take.
  std::vector<BYTE> blob(std::size_t{outLen} + (ECCCIPHERBLOB_HEAD - SM2_ENCODING_HEAD), 0);
  ECCEncrypt(pubKey, data, dataLen, reinterpret_cast<ECCCIPHERBLOB *>(blob.data()));
  // The blob's cipher area, blob.size() - ECCCIPHERBLOB_HEAD, equals outLen - SM2_ENCODING_HEAD.
  // With outLen exactly dataLen + SM2_ENCODING_HEAD, that area is exactly dataLen. The cipher
  // length the driver wrote must fit it before the blob is encoded.
  CheckDriverLength("SKF_ExtECCEncrypt", SM2BlobCipherLen(blob.data()),
                    static_cast<ULONG>(blob.size() - ECCCIPHERBLOB_HEAD));
  outLen = static_cast<ULONG>(EncodeSM2Cipher(blob.data(), blob.size(), out, outLen));
}

void SKFContainer::RSASignData(const BYTE *data, ULONG dataLen, BYTE *signature,
                               ULONG &signatureLen) {
  // signatureLen carries the capacity in and the signature length out. A null signature is the
  // driver's size query, so the length is checked only when a buffer was given.
  const ULONG capacity = signatureLen;
  const ULONG r = funList_->SKF_RSASignData(hContainer_, const_cast<BYTE *>(data), dataLen,
                                            signature, &signatureLen);
  if (r != SAR_OK) throw SKFException(funList_->driverName, r, "SKF_RSASignData failed");
  if (signature != nullptr) CheckDriverLength("SKF_RSASignData", signatureLen, capacity);
}

void SKFContainer::RSADecrypt(bool sign, const BYTE *in, ULONG inLen, BYTE *out, ULONG &outLen) {
  const ULONG capacity = outLen;
  BYTE *input = const_cast<BYTE *>(in);
  const char *function = nullptr;
  ULONG r = SAR_OK;
  // driverFlags decides which pair GetFunctionlistAddr looked up. A null slot, or flags of any
  // other value, raise "Not found RSADecrypt function".
  if (funList_->driverFlags == DRIVER_FLAGS_SKF && funList_->SKF_RSADecrypt) {
    function = "SKF_RSADecrypt";
    r = funList_->SKF_RSADecrypt(hContainer_, sign ? 1 : 0, input, inLen, out, &outLen);
  } else if (funList_->driverFlags == DRIVER_FLAGS_SKFEX && funList_->SKFEX_RSADecrypt) {
    function = "SKFEX_RSADecrypt";
    r = funList_->SKFEX_RSADecrypt(hContainer_, input, inLen, out, &outLen, KeySpec(sign));
  } else {
    throw SKFException("Not found RSADecrypt function");
  }
  if (r != SAR_OK) throw SKFException(funList_->driverName, r, std::string(function) + " failed");
  if (out != nullptr) CheckDriverLength(function, outLen, capacity);
}

void SKFContainer::ECCDecrypt(bool sign, const ECCCIPHERBLOB *cipher, BYTE *out, ULONG &outLen) {
  const ULONG capacity = outLen;
  ECCCIPHERBLOB *blob = const_cast<ECCCIPHERBLOB *>(cipher);
  const char *function = nullptr;
  ULONG r = SAR_OK;
  if (funList_->driverFlags == DRIVER_FLAGS_SKF && funList_->SKF_ECCDecrypt) {
    function = "SKF_ECCDecrypt";
    r = funList_->SKF_ECCDecrypt(hContainer_, sign ? 1 : 0, blob, out, &outLen);
  } else if (funList_->driverFlags == DRIVER_FLAGS_SKFEX && funList_->SKFEX_ECCDecrypt) {
    function = "SKFEX_ECCDecrypt";
    r = funList_->SKFEX_ECCDecrypt(hContainer_, KeySpec(sign), blob, out, &outLen);
  } else {
    throw SKFException("Not found ECCDecrypt function");
  }
  if (r != SAR_OK) throw SKFException(funList_->driverName, r, std::string(function) + " failed");
  // Unlike RSADecrypt, the length is checked even when out is null, against the capacity passed
  // in.
  CheckDriverLength(function, outLen, capacity);
}

void SKFContainer::ECCDecrypt(bool sign, const BYTE *in, ULONG inLen, BYTE *out, ULONG &outLen) {
  // Checked first so that the subtraction below cannot wrap.
  if (inLen < SM2_ENCODING_HEAD) throw SKFException("ECCDecrypt invalid encode data length");
  const ULONG plainLen = inLen - static_cast<ULONG>(SM2_ENCODING_HEAD);
  // Size query: the plaintext length is inLen less SM2_ENCODING_HEAD, so inLen = SM2_ENCODING_HEAD
  // + 32 gives 32.
  if (out == nullptr) {
    outLen = plainLen;
    return;
  }
  if (outLen < plainLen) throw SKFException("ECCDecrypt SAR_BUFFER_TOO_SMALL");
  // Rebuilds an ECCCIPHERBLOB from the encoded input for the blob overload, which makes the driver
  // call and checks the length.
  const std::vector<BYTE> blob = DecodeSM2Cipher(in, inLen);
  ECCDecrypt(sign, reinterpret_cast<const ECCCIPHERBLOB *>(blob.data()), out, outLen);
}

std::vector<BYTE> ExportCertificate(SKFContainer &container, bool sign) {
  BlkSkfFunListTag *f = container.funList_;
  const BOOL flag = sign ? 1 : 0;
  ULONG len = 0;
  // A null buffer asks the driver only for the certificate's size.
  ULONG r = f->SKF_ExportCertificate(container.hContainer_, flag, nullptr, &len);
  if (r != SAR_OK) throw SKFException(f->driverName, r, "SKF_ExportCertificate failed");
  // At least one byte, so data() is usable when the driver reports 0; capacity stays the reported
  // size.
  std::vector<BYTE> cert(len == 0 ? 1 : len, 0);
  const ULONG capacity = len;
  r = f->SKF_ExportCertificate(container.hContainer_, flag, cert.data(), &len);
  if (r != SAR_OK) throw SKFException(f->driverName, r, "SKF_ExportCertificate failed");
  CheckDriverLength("SKF_ExportCertificate", len, capacity);
  cert.resize(len);
  return cert;
}

std::vector<BYTE> RSAEncrypt(SKFContainer &container, SKFDevice &device, bool sign,
                             const BYTE *data, ULONG len) {
  RSAPUBLICKEYBLOB pubKey;
  std::memset(&pubKey, 0, sizeof pubKey);
  ULONG pubKeyLen = sizeof pubKey;
  container.ExportPublicKey(sign, reinterpret_cast<BYTE *>(&pubKey), pubKeyLen);
  // k is the modulus length in bytes; BitLen 2048 gives 256.
  const ULONG k = pubKey.BitLen >> 3;
  // The blob holds at most MAX_RSA_MODULUS_LEN modulus bytes; a larger
  // BitLen is a broken blob, not a reason to allocate up to 512 MiB.
  if (k > MAX_RSA_MODULUS_LEN) throw SKFException("Invalid RSA public key length");
  // len <= k - 11 or len == k, without wrapping for a modulus under 11 bytes.
  const bool padded = k >= 11 && len <= k - 11;
  // For k 256: 0 to 245 bytes are padded, 256 go as one raw block, and 246 to 255 raise.
  if (!padded && len != k) throw SKFException("Invalid input data length");
  SecretBuffer block(k);
  ULONG blockLen = k;
  if (padded) {
    if (RSA_Padding(data, len, PADDING_PKCS1_2, k, block.data(), blockLen) != 0) {
      throw SKFException("RSA_Padding error");
    }
  } else if (len > 0) {
    std::memcpy(block.data(), data, len);
  }
  // At least one byte, so data() is valid when k is 0; the result is trimmed to the driver's count
  // after the call.
  std::vector<BYTE> result(k == 0 ? 1 : k, 0);
  BlkSkfFunListTag *f = device.funList_;
  // One length carries the block's length in and the result's out.
  SKF_ASSERT_CONNECTED(device.hDev_);
  const ULONG r = f->SKF_ExtRSAPubKeyOperation(device.hDev_, &pubKey, block.data(), blockLen,
                                               result.data(), &blockLen);
  if (r != SAR_OK) throw SKFException(f->driverName, r, "SKF_ExtRSAPubKeyOperation failed");
  // result has room for k bytes, so the returned count is checked against k before trimming.
  CheckDriverLength("SKF_ExtRSAPubKeyOperation", blockLen, k);
  result.resize(blockLen);
  return result;
}
