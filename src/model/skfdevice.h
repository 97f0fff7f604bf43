// SKFDevice: one connected key. Owns its device handle and disconnects it
// in its destructor (a failed disconnect goes to standard error). Its
// applications hold it through shared references; it knows them only
// weakly. Created only through std::make_shared.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/skffunlistholder.h"
#include "skf/skfexception.h"
#include "skf/skftypes.h"

class SKFApplication;

// One present key: its name and the driver that listed it.
using DeviceNameList = std::vector<std::pair<std::string, BlkSkfFunListTag *>>;

class SKFDevice : public SKFFunListHolder, public std::enable_shared_from_this<SKFDevice> {
 public:
  SKFDevice(const std::string &name, BlkSkfFunListTag *funList);
  ~SKFDevice();
  SKFDevice(const SKFDevice &) = delete;
  SKFDevice &operator=(const SKFDevice &) = delete;

  // EnumDeviceName asks every loaded driver (g_skfDriveList) at once for its
  // present keys and joins the answers in driver order. The first failing
  // driver's "EnumDev failed" is raised after every task has ended.
  static DeviceNameList EnumDeviceName();
  // The same over any driver list (tests, benchmarks).
  static DeviceNameList EnumDeviceName(const std::vector<BlkSkfFunListTag *> &drivers);

  const std::string &name() const { return name_; }

  void Connect();
  std::vector<std::string> EnumAppName();
  std::shared_ptr<SKFApplication> OpenApplication(const std::string &name);
  void AddWeakSub(const std::weak_ptr<SKFApplication> &sub);

  void LockDev(ULONG timeout);
  void UnlockDev();
  // GetDevInfo fills `info` ("SKF_GetDevInfo failed").
  void GetDevInfo(DEVINFO &info);

  // Hashing on the key; the hash handle is closed on every path.
  void DigestHash(ULONG algId, const BYTE *data, ULONG dataLen, BYTE *out, ULONG &outLen);
  void DigestSM3ZA(const ECCPUBLICKEYBLOB *pubKey, const BYTE *id, ULONG idLen, const BYTE *data,
                   ULONG dataLen, BYTE *out, ULONG &outLen);

  // SM2 encryption with an external public key: into a cipher blob, or into
  // the encoding x(32) || y(32) || C3(32) || C2 (out null: length query).
  void ECCEncrypt(const ECCPUBLICKEYBLOB *pubKey, const BYTE *data, ULONG dataLen,
                  ECCCIPHERBLOB *cipher);
  void ECCEncrypt(const ECCPUBLICKEYBLOB *pubKey, const BYTE *data, ULONG dataLen, BYTE *out,
                  ULONG &outLen);

  // Verification with an external public key; a signature that does not
  // verify raises with the driver's code ("SKF_RSAVerify failed",
  // "SKF_ExtECCVerify failed").
  void RSAVerify(const RSAPUBLICKEYBLOB &pubKey, const BYTE *data, ULONG dataLen,
                 const BYTE *signature, ULONG signatureLen);
  void ExtECCVerify(const ECCPUBLICKEYBLOB &pubKey, const BYTE *digest, ULONG digestLen,
                    const ECCSIGNATUREBLOB &signature);

  // The raw RSA public-key operation on `inLen` bytes; outLen carries the
  // capacity of `out` in and the result's length out.
  void ExtRSAPubKeyOperation(const RSAPUBLICKEYBLOB &pubKey, const BYTE *in, ULONG inLen, BYTE *out,
                             ULONG &outLen);

 private:
  std::string name_;
  DEVHANDLE hDev_ = nullptr;
  std::list<std::weak_ptr<SKFApplication>> weakSubs_;

  friend struct ModelPeer;
};
