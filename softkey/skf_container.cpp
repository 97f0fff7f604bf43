// skf_container.cpp: the container functions, certificates and exported public keys.
#include <openssl/x509.h>

#include "blobs.h"
#include "handles.h"
#include "params.h"
#include "skf_functions.h"
#include "store.h"
#include "token.h"

namespace softkey {
namespace impl {

ULONG SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                          HCONTAINER *phContainer) {
  auto app = GetApp(hApplication);
  Need(phContainer != nullptr);
  std::string name = NameArg(szContainerName);
  // UserKey runs before any change and its value is dropped. An exception from it leaves the
  // container list untouched.
  UserKey(*app);
  UpdateApp(*app, [&](Application &a) {
    // A duplicate name gives SAR_FILE_ALREADY_EXIST. A new container holds only its name, with
    // every other member default-constructed.
    if (a.FindContainer(name) != nullptr)
      throw SkfError(SAR_FILE_ALREADY_EXIST, "container exists");
    Container c;
    c.name = name;
    a.containers.push_back(c);
  });
  *phContainer = AddHandle(std::make_shared<ContainerObj>(app, name));
  return SAR_OK;
}

ULONG SKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName) {
  auto app = GetApp(hApplication);
  std::string name = NameArg(szContainerName);
  // As in create, UserKey is called first so that its exceptions come before any deletion.
  UserKey(*app);
  UpdateApp(*app, [&](Application &a) {
    // Only the first container with the name is erased. If none matches, the callback throws
    // SAR_FILE_NOT_EXIST.
    for (auto it = a.containers.begin(); it != a.containers.end(); ++it) {
      if (it->name == name) {
        a.containers.erase(it);
        return;
      }
    }
    throw SkfError(SAR_FILE_NOT_EXIST, "no container");
  });
  return SAR_OK;
}

ULONG SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER *phContainer) {
  auto app = GetApp(hApplication);
  Need(phContainer != nullptr);
  std::string name = NameArg(szContainerName);
  auto device = app->dev->store.Load(app->dev->name);
  // Opening reads the stored application and checks only that the name exists. UserKey is not
  // called.
  if (AppData(*device, *app).FindContainer(name) == nullptr)
    throw SkfError(SAR_FILE_NOT_EXIST, "no container");
  *phContainer = AddHandle(std::make_shared<ContainerObj>(app, name));
  return SAR_OK;
}

ULONG SKF_CloseContainer(HCONTAINER hContainer) {
  Close(hContainer, Kind::Container);
  return SAR_OK;
}

ULONG SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG *pulSize) {
  auto app = GetApp(hApplication);
  auto device = app->dev->store.Load(app->dev->name);
  std::vector<std::string> names;
  // Names are listed in stored order. PutList handles the null-buffer length query and the
  // short-buffer error.
  for (const auto &c : AppData(*device, *app).containers) names.push_back(c.name);
  PutList(names, szContainerName, pulSize);
  return SAR_OK;
}

ULONG SKF_GetContainerType(HCONTAINER hContainer, ULONG *pulContainerType) {
  auto con = GetContainer(hContainer);
  Need(pulContainerType != nullptr);
  auto device = con->app->dev->store.Load(con->app->dev->name);
  *pulContainerType = ContainerData(*device, *con).type;
  return SAR_OK;
}

ULONG SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbCert, ULONG ulCertLen) {
  auto con = GetContainer(hContainer);
  Need(pbCert != nullptr && ulCertLen > 0);
  const std::uint8_t *p = pbCert;
  // d2i_X509 advances p past the bytes it parsed.
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(ulCertLen)));
  // Requiring p to reach the end refuses trailing bytes. An 800-byte certificate passed with
  // ulCertLen 802 fails even though it parses.
  if (!cert || p != pbCert + ulCertLen) throw SkfError(SAR_INVALIDPARAMERR, "not a certificate");
  UserKey(*con->app);
  UpdateContainer(*con, [&](Container &c) {
    (bSignFlag ? c.sign : c.enc).cert.assign(pbCert, pbCert + ulCertLen);
  });
  return SAR_OK;
}

ULONG SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbCert,
                            ULONG *pulCertLen) {
  auto con = GetContainer(hContainer);
  Need(pulCertLen != nullptr);
  auto device = con->app->dev->store.Load(con->app->dev->name);
  const Container &c = ContainerData(*device, *con);
  const Bytes &cert = (bSignFlag ? c.sign : c.enc).cert;
  // An empty cert member means no certificate was imported for that slot.
  if (cert.empty()) throw SkfError(SAR_CERTNOTFOUNTERR, "no certificate");
  PutBytes(cert.data(), cert.size(), pbCert, pulCertLen);
  return SAR_OK;
}

ULONG SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbBlob, ULONG *pulBlobLen) {
  auto con = GetContainer(hContainer);
  Need(pulBlobLen != nullptr);
  auto device = con->app->dev->store.Load(con->app->dev->name);
  const Container &c = ContainerData(*device, *con);
  const KeyPair &kp = bSignFlag ? c.sign : c.enc;
  // kp.present says whether a key was ever stored in the selected slot. An absent key gives
  // SAR_KEYNOTFOUNTERR.
  if (!kp.present) throw SkfError(SAR_KEYNOTFOUNTERR, "no such key");
  // For ECC the blob is built from the stored public point. Otherwise an RSA public key is rebuilt
  // with PublicKeyOf from the pair and type.
  if (c.type == CONTAINER_TYPE_ECC) {
    ECCPUBLICKEYBLOB blob = EccBlob(kp.pub);
    // The blob has a fixed size, so a null pbBlob reports sizeof blob as the length.
    PutBytes(reinterpret_cast<const std::uint8_t *>(&blob), sizeof blob, pbBlob, pulBlobLen);
  } else {
    RSAPUBLICKEYBLOB blob = RsaBlob(PublicKeyOf(kp, c.type).get());
    PutBytes(reinterpret_cast<const std::uint8_t *>(&blob), sizeof blob, pbBlob, pulBlobLen);
  }
  return SAR_OK;
}

}  // namespace impl
}  // namespace softkey
