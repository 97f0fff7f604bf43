// SKFContainer: key type, public keys and certificates, and the operations
// on the container's private keys (signing, decryption).
#include "model/skfcontainer.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "model/skfapplication.h"
#include "util/driverlength.h"
#include "util/sm2codec.h"

namespace {

// The SKFEX entry points take a key spec where the SKF ones take the BOOL sign flag.
ULONG KeySpec(bool sign) { return sign ? SKFEX_KEYSPEC_SIGN : SKFEX_KEYSPEC_ENCRYPT; }

}  // namespace

SKFContainer::SKFContainer(BlkSkfFunListTag *funList, const std::string &name,
                           HCONTAINER hContainer, std::shared_ptr<SKFApplication> application)
    : SKFFunListHolder(funList),
      name_(name),
      hContainer_(hContainer),
      application_(std::move(application)) {}

// The handle is cleared before closing, and a close failure is only printed, since a destructor
// must not throw. application_ is released after this body, so the container is closed before its
// application.
SKFContainer::~SKFContainer() {
  if (hContainer_ == nullptr) return;
  HCONTAINER hContainer = hContainer_;
  hContainer_ = nullptr;
  try {
    const ULONG r = funList_->SKF_CloseContainer(hContainer);
    if (r != 0) {
      throw SKFException(funList_->driverName, static_cast<std::int32_t>(r),
                         "CloseContainer failed");
    }
  } catch (const std::exception &e) {
    // "exceptio" is the text callers have always seen.
    std::fprintf(stderr, "SKFContainer dis-construct exceptio:%s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "SKFContainer dis-construct exception\n");
  }
}

ULONG SKFContainer::ContainerType() {
  ULONG type = 0;
  const ULONG r = funList_->SKF_GetContainerType(hContainer_, &type);
  if (r != 0) {
    throw SKFException(funList_->driverName, static_cast<std::int32_t>(r),
                       "SKF_GetContainerType failed");
  }
  // Any type up to CONTAINER_TYPE_ECC is returned as it is; callers' switches decide what to do
  // with values other than RSA and ECC.
  if (type > CONTAINER_TYPE_ECC) throw SKFException("unknow container type");
  return type;
}

void SKFContainer::ExportPublicKey(bool sign, BYTE *blob, ULONG &length) {
  // length carries the blob's capacity in and the driver's length out; no length check is made
  // here.
  const ULONG r = funList_->SKF_ExportPublicKey(hContainer_, sign ? 1 : 0, blob, &length);
  if (r != 0) {
    throw SKFException(funList_->driverName, static_cast<std::int32_t>(r),
                       "SKF_ExportPublicKey failed");
  }
}

bool SKFContainer::HasCertificate(bool sign) {
  ULONG len = 0;
  // This probe never throws: a failing call and a zero length both answer false.
  return funList_->SKF_ExportCertificate(hContainer_, sign ? 1 : 0, nullptr, &len) == SAR_OK &&
         len != 0;
}

bool SKFContainer::HasPublicKey(bool sign) {
  ULONG len = 0;
  return funList_->SKF_ExportPublicKey(hContainer_, sign ? 1 : 0, nullptr, &len) == SAR_OK &&
         len != 0;
}

std::vector<BYTE> SKFContainer::ExportCertificate(bool sign) {
  BlkSkfFunListTag *f = funList_;
  const BOOL flag = sign ? 1 : 0;
  ULONG len = 0;
  ULONG r = f->SKF_ExportCertificate(hContainer_, flag, nullptr, &len);
  if (r != SAR_OK) throw SKFException(f->driverName, r, "SKF_ExportCertificate failed");
  // When the first call reports 0, a one-byte vector is passed, but with len 0 as its capacity.
  std::vector<BYTE> cert(len == 0 ? 1 : len, 0);
  const ULONG capacity = len;
  r = f->SKF_ExportCertificate(hContainer_, flag, cert.data(), &len);
  if (r != SAR_OK) throw SKFException(f->driverName, r, "SKF_ExportCertificate failed");
  // The second call's length is compared with the first call's before the vector is cut to it.
  CheckDriverLength("SKF_ExportCertificate", len, capacity);
  cert.resize(len);
  return cert;
}

void SKFContainer::RSASignData(const BYTE *data, ULONG dataLen, BYTE *signature,
                               ULONG &signatureLen) {
  const ULONG capacity = signatureLen;
  const ULONG r = funList_->SKF_RSASignData(hContainer_, const_cast<BYTE *>(data), dataLen,
                                            signature, &signatureLen);
  if (r != SAR_OK) throw SKFException(funList_->driverName, r, "SKF_RSASignData failed");
  // A null signature is a length query, as SignRSA uses it, so the length is checked only when a
  // real buffer was given.
  if (signature != nullptr) CheckDriverLength("SKF_RSASignData", signatureLen, capacity);
}

void SKFContainer::ECCSignData(const BYTE *digest, ULONG digestLen, ECCSIGNATUREBLOB &signature) {
  const ULONG r =
      funList_->SKF_ECCSignData(hContainer_, const_cast<BYTE *>(digest), digestLen, &signature);
  // The blob is a fixed-size struct, so no length check follows.
  if (r != SAR_OK) throw SKFException(funList_->driverName, r, "ECCSignData failed");
}

void SKFContainer::RSADecrypt(bool sign, const BYTE *in, ULONG inLen, BYTE *out, ULONG &outLen) {
  const ULONG capacity = outLen;
  BYTE *input = const_cast<BYTE *>(in);
  const char *function = nullptr;
  ULONG r = SAR_OK;
  // driverFlags selects the SKF or the SKFEX entry point. A flag whose function pointer is missing
  // ends in "Not found", even if the other entry exists.
  if (funList_->driverFlags == DRIVER_FLAGS_SKF && funList_->SKF_RSADecrypt) {
    function = "SKF_RSADecrypt";
    r = funList_->SKF_RSADecrypt(hContainer_, sign ? 1 : 0, input, inLen, out, &outLen);
  } else if (funList_->driverFlags == DRIVER_FLAGS_SKFEX && funList_->SKFEX_RSADecrypt) {
    function = "SKFEX_RSADecrypt";
    r = funList_->SKFEX_RSADecrypt(hContainer_, input, inLen, out, &outLen, KeySpec(sign));
  } else {
    throw SKFException("Not found RSADecrypt function");
  }
  // function names the routine actually called, both in the error text and in the length check.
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
  // Unlike RSADecrypt, the length is always checked, so this overload expects a real output
  // buffer.
  CheckDriverLength(function, outLen, capacity);
}

void SKFContainer::ECCDecrypt(bool sign, const BYTE *in, ULONG inLen, BYTE *out, ULONG &outLen) {
  // The encoded input is SM2_ENCODING_HEAD bytes longer than the plaintext. For inLen =
  // SM2_ENCODING_HEAD + 16, plainLen is 16.
  if (inLen < SM2_ENCODING_HEAD) throw SKFException("ECCDecrypt invalid encode data length");
  const ULONG plainLen = inLen - static_cast<ULONG>(SM2_ENCODING_HEAD);
  // A null out answers plainLen without any driver call or decoding.
  if (out == nullptr) {
    outLen = plainLen;
    return;
  }
  // The buffer is checked before decoding, so a short buffer fails without touching the key.
  if (outLen < plainLen) throw SKFException("ECCDecrypt SAR_BUFFER_TOO_SMALL");
  const std::vector<BYTE> blob = DecodeSM2Cipher(in, inLen);
  // blob is a local vector, so the pointer stays valid until the driver call returns.
  ECCDecrypt(sign, reinterpret_cast<const ECCCIPHERBLOB *>(blob.data()), out, outLen);
}
