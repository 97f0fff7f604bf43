// SKFContainer: one open container. Owns its handle (closed in the
// destructor, before its application goes) and a shared reference to its
// application. Created by SKFApplication::OpenContainer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/skffunlistholder.h"
#include "skf/skfexception.h"
#include "skf/skftypes.h"

class SKFApplication;

class SKFContainer : public SKFFunListHolder, public std::enable_shared_from_this<SKFContainer> {
 public:
  SKFContainer(BlkSkfFunListTag *funList, const std::string &name, HCONTAINER hContainer,
               std::shared_ptr<SKFApplication> application);
  ~SKFContainer();
  SKFContainer(const SKFContainer &) = delete;
  SKFContainer &operator=(const SKFContainer &) = delete;

  const std::string &name() const { return name_; }
  const std::shared_ptr<SKFApplication> &application() const { return application_; }

  // 0 (no keys), 1 (RSA) or 2 (SM2); "unknow container type" otherwise.
  ULONG ContainerType();
  void ExportPublicKey(bool sign, BYTE *blob, ULONG &length);
  // HasCertificate / HasPublicKey: the driver answers the size query with
  // success and a non-zero length. Never raises for a driver's answer.
  bool HasCertificate(bool sign);
  bool HasPublicKey(bool sign);
  // ExportCertificate returns a certificate as the driver gives it: a size
  // query, then the fetch ("SKF_ExportCertificate failed", or ours when the
  // driver reports more bytes than it was given room for).
  std::vector<BYTE> ExportCertificate(bool sign);

  // signature null: length query.
  void RSASignData(const BYTE *data, ULONG dataLen, BYTE *signature, ULONG &signatureLen);
  // SM2 signature of a 32-byte digest into a cleared blob ("ECCSignData failed").
  void ECCSignData(const BYTE *digest, ULONG digestLen, ECCSIGNATUREBLOB &signature);

  // Decryption through the pair the driver's flags word names; out null is
  // the driver's length query for RSA, ours for the SM2 encoding.
  void RSADecrypt(bool sign, const BYTE *in, ULONG inLen, BYTE *out, ULONG &outLen);
  void ECCDecrypt(bool sign, const ECCCIPHERBLOB *cipher, BYTE *out, ULONG &outLen);
  void ECCDecrypt(bool sign, const BYTE *in, ULONG inLen, BYTE *out, ULONG &outLen);

 private:
  std::string name_;
  HCONTAINER hContainer_ = nullptr;
  std::shared_ptr<SKFApplication> application_;

  friend struct ModelPeer;
};
