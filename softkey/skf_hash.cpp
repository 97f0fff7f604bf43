// skf_hash.cpp: the hash functions, with the signer's Z for SM3.
#include "blobs.h"
#include "handles.h"
#include "params.h"
#include "skf_functions.h"
#include "store.h"
#include "token.h"

namespace softkey {
namespace {

// Shared by SKF_DigestUpdate and SKF_Digest, which hold the object's mutex; a zero length never
// reaches OpenSSL, so a null pointer with length zero is never handed on.
void HashUpdate(HashObj &hash, const BYTE *data, ULONG len) {
  if (hash.finished) throw SkfError(SAR_HASHOBJERR, "hash finished");
  if (len > 0 && EVP_DigestUpdate(hash.ctx.get(), data, len) != 1)
    throw SkfError(SAR_HASHERR, "DigestUpdate");
}

// With out null only the size is reported (32 for SM3); finished is set only after a successful
// final, so a size query or a too-small buffer leaves the object open for another try.
ULONG HashFinal(HashObj &hash, BYTE *out, ULONG *outLen) {
  if (hash.finished) throw SkfError(SAR_HASHOBJERR, "hash finished");
  auto size = static_cast<ULONG>(EVP_MD_CTX_get_size(hash.ctx.get()));
  if (out == nullptr) {
    *outLen = size;
    return SAR_OK;
  }
  if (*outLen < size) {
    *outLen = size;
    return SAR_BUFFER_TOO_SMALL;
  }
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(hash.ctx.get(), out, &n) != 1) throw SkfError(SAR_HASHERR, "DigestFinal");
  hash.finished = true;
  *outLen = n;
  return SAR_OK;
}

}  // namespace

namespace impl {

ULONG SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB *pPubKey, BYTE *pucID,
                     ULONG ulIDLen, HANDLE *phHash) {
  auto dev = GetDev(hDev);
  Need(phHash != nullptr);
  const EVP_MD *md = DigestByAlg(ulAlgID);
  if (md == nullptr) throw SkfError(SAR_NOTSUPPORTYETERR, "hash algorithm");
  auto hash = std::make_shared<HashObj>(dev);
  hash->ctx.reset(EVP_MD_CTX_new());
  if (!hash->ctx || EVP_DigestInit_ex(hash->ctx.get(), md, nullptr) != 1)
    throw SkfError(SAR_HASHERR, "DigestInit");
  if (pPubKey != nullptr) {
    // The signer's Z goes ahead of the data; the id is taken exactly as given.
    Need(ulAlgID == SGD_SM3 && pPubKey->BitLen == 256);
    Need(pucID != nullptr || ulIDLen == 0);
    // SM2's Z encodes the id length in bits in two bytes, so 8191 bytes (65528 bits) is the most
    // that fits; 8192 bytes would need 65536.
    Need(ulIDLen <= 8191);
    // Only the last 32 bytes of each coordinate field go to Sm2Z, matching the 256-bit length
    // checked above.
    Bytes z = Sm2Z(pPubKey->XCoordinate + 32, pPubKey->YCoordinate + 32, pucID, ulIDLen);
    if (EVP_DigestUpdate(hash->ctx.get(), z.data(), z.size()) != 1)
      throw SkfError(SAR_HASHERR, "DigestUpdate");
  }
  *phHash = AddHandle(hash);
  return SAR_OK;
}

ULONG SKF_DigestUpdate(HANDLE hHash, BYTE *pbData, ULONG ulDataLen) {
  auto hash = GetHash(hHash);
  Need(pbData != nullptr || ulDataLen == 0);
  std::lock_guard<std::mutex> lock(hash->mutex);
  HashUpdate(*hash, pbData, ulDataLen);
  return SAR_OK;
}

ULONG SKF_DigestFinal(HANDLE hHash, BYTE *pHashData, ULONG *pulHashLen) {
  auto hash = GetHash(hHash);
  Need(pulHashLen != nullptr);
  std::lock_guard<std::mutex> lock(hash->mutex);
  return HashFinal(*hash, pHashData, pulHashLen);
}

ULONG SKF_Digest(HANDLE hHash, BYTE *pbData, ULONG ulDataLen, BYTE *pbHashData, ULONG *pulHashLen) {
  auto hash = GetHash(hHash);
  Need((pbData != nullptr || ulDataLen == 0) && pulHashLen != nullptr);
  std::lock_guard<std::mutex> lock(hash->mutex);
  // A null output makes this a size query: no data is hashed and the object stays open.
  if (pbHashData == nullptr) return HashFinal(*hash, nullptr, pulHashLen);
  // The size is checked before hashing, so a too-small buffer leaves the object unchanged for a
  // retry.
  auto size = static_cast<ULONG>(EVP_MD_CTX_get_size(hash->ctx.get()));
  if (*pulHashLen < size) {
    *pulHashLen = size;
    return SAR_BUFFER_TOO_SMALL;
  }
  HashUpdate(*hash, pbData, ulDataLen);
  return HashFinal(*hash, pbHashData, pulHashLen);
}

ULONG SKF_CloseHandle(HANDLE hHandle) {
  Close(hHandle, Kind::Hash);
  return SAR_OK;
}

}  // namespace impl
}  // namespace softkey
