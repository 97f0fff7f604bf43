// SKFDevice: connection, application listing, the key lock, and the
// operations that run on the device handle (hashing, verification and the
// public-key operations with an external key).
#include "model/skfdevice.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "model/skfapplication.h"
#include "model/skfassert.h"
#include "model/skfnamelist.h"
#include "util/driverlength.h"
#include "util/scopedone.h"
#include "util/sm2codec.h"

namespace {

// Runs DigestUpdate and DigestFinal on an initialised hash handle, which is
// closed on every path.
void UpdateAndFinal(BlkSkfFunListTag *funList, HANDLE hash, const BYTE *data, ULONG dataLen,
                    BYTE *out, ULONG &outLen) {
  // The close is set up before the first driver call, so the handle is released whether
  // DigestUpdate throws, DigestFinal throws or both succeed. The handle must already come from a
  // successful DigestInit.
  ScopeDone closeHash([funList, hash] { funList->SKF_CloseHandle(hash); });
  ULONG r = funList->SKF_DigestUpdate(hash, const_cast<BYTE *>(data), dataLen);
  if (r != SAR_OK) throw SKFException(funList->driverName, r, "SKF_DigestUpdate failed");
  // On entry outLen is the room in `out`. It is saved before DigestFinal overwrites it with the
  // digest length, so that a driver claiming 64 bytes against 32 given raises in
  // CheckDriverLength.
  const ULONG capacity = outLen;
  r = funList->SKF_DigestFinal(hash, out, &outLen);
  if (r != SAR_OK) throw SKFException(funList->driverName, r, "SKF_DigestFinal failed");
  CheckDriverLength("SKF_DigestFinal", outLen, capacity);
}

}  // namespace

// The device starts unconnected: hDev_ stays null until Connect succeeds.
SKFDevice::SKFDevice(const std::string &name, BlkSkfFunListTag *funList)
    : SKFFunListHolder(funList), name_(name) {}

SKFDevice::~SKFDevice() {
  if (hDev_ == nullptr) return;  // never connected: nothing to close
  // The member is cleared before the driver call, so the object never again holds a handle that is
  // being disconnected, whether the call succeeds or not.
  DEVHANDLE hDev = hDev_;
  hDev_ = nullptr;
  // A destructor may not throw. A failed disconnect is raised only so that it reaches the same
  // report path as any other exception, which prints it to standard error.
  try {
    const ULONG r = funList_->SKF_DisConnectDev(hDev);
    if (r != 0) {
      throw SKFException(funList_->driverName, static_cast<std::int32_t>(r),
                         "DisconnectDev failed");
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "SKFDevice dis-construct disconnect exception:%s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "SKFDevice dis-construct disconnect exception\n");
  }
}

void SKFDevice::Connect() {
  // Connect on a connected device returns at once and does not reconnect.
  if (hDev_ != nullptr) return;
  // The handle is kept only when the driver reports success, so a failed
  // connect never leaves a handle that a later Connect would take for a
  // connection or that the destructor would disconnect.
  DEVHANDLE hDev = nullptr;
  const ULONG r = funList_->SKF_ConnectDev(name_.data(), &hDev);
  if (r != 0)
    throw SKFException(funList_->driverName, static_cast<std::int32_t>(r), "ConnectDev failed");
  hDev_ = hDev;
}

// The lambda reads hDev_ when ReadNameList calls it, once for the size and once for the list. A
// reported size of 2 or less returns an empty list without a second call.
std::vector<std::string> SKFDevice::EnumAppName() {
  SKF_ASSERT_CONNECTED(hDev_);
  return ReadNameList(
      *funList_,
      [this](LPSTR buf, ULONG *len) { return funList_->SKF_EnumApplication(hDev_, buf, len); },
      "EnumApplication get namelist length failed", "EnumApplication failed");
}

std::shared_ptr<SKFApplication> SKFDevice::OpenApplication(const std::string &name) {
  SKF_ASSERT_CONNECTED(hDev_);
  // The driver takes a mutable char pointer, so it gets a copy rather than `name`'s storage.
  std::string text(name);
  HAPPLICATION hApp = nullptr;
  const ULONG r = funList_->SKF_OpenApplication(hDev_, text.data(), &hApp);
  if (r != 0) {
    throw SKFException(funList_->driverName, static_cast<std::int32_t>(r),
                       "OpenApplication failed");
  }
  std::shared_ptr<SKFApplication> app;
  // Two things can throw here: make_shared, by allocation or by the application's constructor, and
  // shared_from_this, which raises std::bad_weak_ptr when this device is not owned by a
  // shared_ptr. Either one ends in the catch, which closes the driver handle.
  try {
    app = std::make_shared<SKFApplication>(funList_, name, hApp, shared_from_this());
  } catch (...) {
    funList_->SKF_CloseApplication(hApp);  // nobody owns the handle yet
    throw;
  }
  // The device keeps only a weak reference. The application holds the device strongly, so a strong
  // reference back would keep both alive forever.
  AddWeakSub(app);
  return app;
}

void SKFDevice::AddWeakSub(const std::weak_ptr<SKFApplication> &sub) {
  // Expired entries are pruned on every add, so the list tracks the applications still alive, not
  // every open ever made.
  weakSubs_.remove_if([](const std::weak_ptr<SKFApplication> &w) { return w.expired(); });
  weakSubs_.push_back(sub);
}

void SKFDevice::LockDev(ULONG timeout) {
  // No connection check is made. The call layer never serializes SKF_LockDev, so a lock waiting up
  // to `timeout` holds none of the layer's locks.
  const ULONG r = funList_->SKF_LockDev(hDev_, timeout);
  if (r != 0)
    throw SKFException(funList_->driverName, static_cast<std::int32_t>(r), "LockDev failed");
}

void SKFDevice::UnlockDev() {
  const ULONG r = funList_->SKF_UnlockDev(hDev_);
  if (r != 0)
    throw SKFException(funList_->driverName, static_cast<std::int32_t>(r), "UnlockDev failed");
}

void SKFDevice::GetDevInfo(DEVINFO &info) {
  SKF_ASSERT_CONNECTED(hDev_);
  const ULONG r = funList_->SKF_GetDevInfo(hDev_, &info);
  if (r != SAR_OK) throw SKFException(funList_->driverName, r, "SKF_GetDevInfo failed");
}

void SKFDevice::DigestHash(ULONG algId, const BYTE *data, ULONG dataLen, BYTE *out, ULONG &outLen) {
  HANDLE hash = nullptr;
  // No key and no ID are given, so this is a plain hash with algId. If this call fails there is no
  // handle to close.
  const ULONG r = funList_->SKF_DigestInit(hDev_, algId, nullptr, nullptr, 0, &hash);
  if (r != SAR_OK) throw SKFException(funList_->driverName, r, "SKF_DigestInit failed");
  UpdateAndFinal(funList_, hash, data, dataLen, out, outLen);
}

void SKFDevice::DigestSM3ZA(const ECCPUBLICKEYBLOB *pubKey, const BYTE *id, ULONG idLen,
                            const BYTE *data, ULONG dataLen, BYTE *out, ULONG &outLen) {
  HANDLE hash = nullptr;
  // The public key and ID go to DigestInit, so the driver itself computes the ID-based value that
  // this SM3 hash covers. The casts only meet the driver's non-const signature.
  const ULONG r = funList_->SKF_DigestInit(hDev_, SGD_SM3, const_cast<ECCPUBLICKEYBLOB *>(pubKey),
                                           const_cast<BYTE *>(id), idLen, &hash);
  if (r != SAR_OK) throw SKFException(funList_->driverName, r, "SKF_DigestInit failed");
  UpdateAndFinal(funList_, hash, data, dataLen, out, outLen);
}

void SKFDevice::ECCEncrypt(const ECCPUBLICKEYBLOB *pubKey, const BYTE *data, ULONG dataLen,
                           ECCCIPHERBLOB *cipher) {
  SKF_ASSERT_CONNECTED(hDev_);
  // The caller's cipher blob must have room for whatever the driver writes; its size is not
  // checked here.
  const ULONG r = funList_->SKF_ExtECCEncrypt(hDev_, const_cast<ECCPUBLICKEYBLOB *>(pubKey),
                                              const_cast<BYTE *>(data), dataLen, cipher);
  if (r != SAR_OK) throw SKFException(funList_->driverName, r, "ExtECCEncrypt failed");
}

void SKFDevice::ECCEncrypt(const ECCPUBLICKEYBLOB *pubKey, const BYTE *data, ULONG dataLen,
                           BYTE *out, ULONG &outLen) {
  // This check runs before any addition, so dataLen + SM2_ENCODING_HEAD below cannot wrap a 32-bit
  // length. It comes first even for a length query.
  if (dataLen > UINT32_MAX - SM2_ENCODING_HEAD) {
    throw SKFException("ECCEncrypt SAR_BUFFER_TOO_SMALL");
  }
  if (out == nullptr) {
    // A length query: for 16 data bytes it reports 16 + SM2_ENCODING_HEAD and calls no driver.
    outLen = dataLen + SM2_ENCODING_HEAD;
    return;
  }
  if (outLen < dataLen + SM2_ENCODING_HEAD) throw SKFException("ECCEncrypt SAR_BUFFER_TOO_SMALL");
  // Room for as many cipher bytes as the encoding can take.
  std::vector<BYTE> blob(std::size_t{outLen} + (ECCCIPHERBLOB_HEAD - SM2_ENCODING_HEAD), 0);
  ECCEncrypt(pubKey, data, dataLen, reinterpret_cast<ECCCIPHERBLOB *>(blob.data()));
  // The cipher length the driver wrote into the blob is checked against that area. An over-long
  // claim therefore raises instead of sending the encoder past the blob.
  CheckDriverLength("SKF_ExtECCEncrypt", SM2BlobCipherLen(blob.data()),
                    static_cast<ULONG>(blob.size() - ECCCIPHERBLOB_HEAD));
  // outLen becomes the number of bytes EncodeSM2Cipher wrote.
  outLen = static_cast<ULONG>(EncodeSM2Cipher(blob.data(), blob.size(), out, outLen));
}

void SKFDevice::RSAVerify(const RSAPUBLICKEYBLOB &pubKey, const BYTE *data, ULONG dataLen,
                          const BYTE *signature, ULONG signatureLen) {
  SKF_ASSERT_CONNECTED(hDev_);
  // A signature that does not verify comes back as a non-SAR_OK code and raises like any driver
  // failure.
  const ULONG r = funList_->SKF_RSAVerify(hDev_, const_cast<RSAPUBLICKEYBLOB *>(&pubKey),
                                          const_cast<BYTE *>(data), dataLen,
                                          const_cast<BYTE *>(signature), signatureLen);
  if (r != SAR_OK) throw SKFException(funList_->driverName, r, "SKF_RSAVerify failed");
}

void SKFDevice::ExtECCVerify(const ECCPUBLICKEYBLOB &pubKey, const BYTE *digest, ULONG digestLen,
                             const ECCSIGNATUREBLOB &signature) {
  SKF_ASSERT_CONNECTED(hDev_);
  const ULONG r = funList_->SKF_ExtECCVerify(hDev_, const_cast<ECCPUBLICKEYBLOB *>(&pubKey),
                                             const_cast<BYTE *>(digest), digestLen,
                                             const_cast<ECCSIGNATUREBLOB *>(&signature));
  if (r != SAR_OK) throw SKFException(funList_->driverName, r, "SKF_ExtECCVerify failed");
}

void SKFDevice::ExtRSAPubKeyOperation(const RSAPUBLICKEYBLOB &pubKey, const BYTE *in, ULONG inLen,
                                      BYTE *out, ULONG &outLen) {
  SKF_ASSERT_CONNECTED(hDev_);
  // outLen is passed through by address: the capacity goes in and the driver's result length comes
  // out. RSAEncrypt relies on this, sharing one length for the block and the result.
  const ULONG r = funList_->SKF_ExtRSAPubKeyOperation(
      hDev_, const_cast<RSAPUBLICKEYBLOB *>(&pubKey), const_cast<BYTE *>(in), inLen, out, &outLen);
  if (r != SAR_OK) throw SKFException(funList_->driverName, r, "SKF_ExtRSAPubKeyOperation failed");
}
