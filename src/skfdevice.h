// The key object model: SKFDevice (a connected key), SKFApplication (an open
// application) and SKFContainer (an open container). Children own their
// parents through shared references; parents know children only weakly.
// Each object closes its driver handle in its destructor, child before
// parent, and reports a failed close on standard error. Objects are only
// ever created through std::make_shared.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "skf/skfdriver.h"
#include "skf/skfexception.h"
#include "skf/skftypes.h"

class SKFApplication;
class SKFContainer;

// SKFFunListHolder: the driver table an object calls through. Borrowed from
// g_skfDriveList, never null.
class SKFFunListHolder {
 public:
  explicit SKFFunListHolder(BlkSkfFunListTag *funList) : funList_(funList) {}
  BlkSkfFunListTag *funList_;
};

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

  void Connect();
  std::vector<std::string> EnumAppName();
  std::shared_ptr<SKFApplication> OpenApplication(const std::string &name);
  void AddWeakSub(const std::weak_ptr<SKFApplication> &sub);

  void LockDev(ULONG timeout);
  void UnlockDev();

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

  std::string name_;
  DEVHANDLE hDev_ = nullptr;
  std::list<std::weak_ptr<SKFApplication>> weakSubs_;
};

class SKFApplication : public SKFFunListHolder,
                       public std::enable_shared_from_this<SKFApplication> {
 public:
  SKFApplication(BlkSkfFunListTag *funList, const std::string &name, HAPPLICATION hApp,
                 std::shared_ptr<SKFDevice> device);
  ~SKFApplication();
  SKFApplication(const SKFApplication &) = delete;
  SKFApplication &operator=(const SKFApplication &) = delete;

  std::vector<std::string> EnumContainerName();
  std::shared_ptr<SKFContainer> OpenContainer(const std::string &name);
  void AddWeakSub(const std::weak_ptr<SKFContainer> &sub);

  // Remaining tries of the user PIN.
  ULONG GetPINInfo();
  void VerifyUserPIN(const std::string &pin);
  // Verifies only while 4 or more tries remain, so the last three are never
  // spent; the check and the verification are one step within the process.
  void VerifyUserPINSafety(const std::string &pin);

  std::string name_;
  HAPPLICATION hApp_ = nullptr;
  std::shared_ptr<SKFDevice> device_;
  std::list<std::weak_ptr<SKFContainer>> weakSubs_;
};

class SKFContainer : public SKFFunListHolder, public std::enable_shared_from_this<SKFContainer> {
 public:
  SKFContainer(BlkSkfFunListTag *funList, const std::string &name, HCONTAINER hContainer,
               std::shared_ptr<SKFApplication> application);
  ~SKFContainer();
  SKFContainer(const SKFContainer &) = delete;
  SKFContainer &operator=(const SKFContainer &) = delete;

  // 0 (no keys), 1 (RSA) or 2 (SM2); "unknow container type" otherwise.
  ULONG ContainerType();
  void ExportPublicKey(bool sign, BYTE *blob, ULONG &length);

  // signature null: length query.
  void RSASignData(const BYTE *data, ULONG dataLen, BYTE *signature, ULONG &signatureLen);

  // Decryption through the pair the driver's flags word names; out null is
  // the driver's length query for RSA, ours for the SM2 encoding.
  void RSADecrypt(bool sign, const BYTE *in, ULONG inLen, BYTE *out, ULONG &outLen);
  void ECCDecrypt(bool sign, const ECCCIPHERBLOB *cipher, BYTE *out, ULONG &outLen);
  void ECCDecrypt(bool sign, const BYTE *in, ULONG inLen, BYTE *out, ULONG &outLen);

  std::string name_;
  HCONTAINER hContainer_ = nullptr;
  std::shared_ptr<SKFApplication> application_;
};
