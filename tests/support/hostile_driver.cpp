/*
 * Implements scripted SKF driver behaviour for tests: HostileDriver installs lambdas into the
 * fake's Behaviour table, and each lambda first asks its Script for an injected result code, then
 * answers with plausible content whose lengths, values and bytes the Script may distort.
 * TableScript answers from per-slot maps that a test fills, while StreamScript draws each decision
 * from a byte stream, so a fuzzer input drives the driver. Handles are counters tagged with their
 * kind in the low four bits; the driver tracks the open ones and records use or close of a handle
 * it never handed out as a violation. WriteBytes implements the two-call length protocol shared by
 * the buffer-returning functions.
 */
#include "hostile_driver.h"

#include <algorithm>
#include <cstring>

namespace hostile {

using namespace fake;

const char *LenName(Len len) {
  switch (len) {
    case Len::kHonest:
      return "honest";
    case Len::kZero:
      return "zero";
    case Len::kOne:
      return "one";
    case Len::kCapacity:
      return "capacity";
    case Len::kCapacityPlusOne:
      return "capacity_plus_one";
    case Len::kMax:
      return "max";
  }
  return "?";
}

// base is the caller's buffer capacity on a fetch and the honest length on a query; for a 100-byte
// buffer kCapacityPlusOne gives 101 and kMax gives 0xFFFFFFFF.
ULONG ApplyLen(Len len, ULONG base, ULONG honest) {
  switch (len) {
    case Len::kHonest:
      return honest;
    case Len::kZero:
      return 0;
    case Len::kOne:
      return 1;
    case Len::kCapacity:
      return base;
    case Len::kCapacityPlusOne:
      return base + 1;
    case Len::kMax:
      return 0xFFFFFFFF;
  }
  return honest;
}

// --- TableScript ---------------------------------------------------------------

ULONG TableScript::Result(Slot s) {
  auto it = result.find(s);
  return it == result.end() ? SAR_OK : it->second;
}

ULONG TableScript::QueryLength(Slot s, ULONG honest) {
  auto it = query.find(s);
  // Passes honest as the base, so on a query kCapacity is the honest length and kCapacityPlusOne
  // is one more.
  return it == query.end() ? honest : ApplyLen(it->second, honest, honest);
}

ULONG TableScript::FetchLength(Slot s, ULONG capacity, ULONG honest) {
  auto it = fetch.find(s);
  if (it == fetch.end()) return Script::FetchLength(s, capacity, honest);
  return ApplyLen(it->second, capacity, honest);
}

ULONG TableScript::Value(Slot s, ULONG honest) {
  auto it = value.find(s);
  return it == value.end() ? honest : it->second;
}

void TableScript::Bytes(Slot s, std::vector<BYTE> &content) {
  auto it = bytes.find(s);
  // Replaces the content wholesale, length included; slots without an entry keep what the driver
  // built.
  if (it != bytes.end()) content = it->second;
}

// --- StreamScript --------------------------------------------------------------

std::uint8_t StreamScript::Take(std::uint8_t fallback) {
  // Once the stream is spent every decision takes its fallback, which is the honest answer for all
  // callers below.
  return pos_ < size_ ? data_[pos_++] : fallback;
}

ULONG StreamScript::Take32() {
  ULONG v = 0;
  // Big-endian: bytes 01 02 03 04 give 0x01020304.
  for (int i = 0; i < 4; ++i) v = (v << 8) | Take();
  return v;
}

Len StreamScript::TakeLen() {
  // Mostly honest, so that a run gets deep before something lies.
  const std::uint8_t b = Take(0);
  if (b < 128) return Len::kHonest;
  // Bytes 128 to 255 map to 1 + b % 5, one of the enumerator values 1 to 5.
  return static_cast<Len>(1 + b % 5);
}

ULONG StreamScript::Result(Slot) {
  // Each decision locks, since calls may come from several threads; Take and Take32 themselves do
  // not lock.
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint8_t b = Take(0);
  // Seven in eight bytes succeed; b = 227 gives 227 % 4 = 3, so the code is four further stream
  // bytes, possibly a value no driver defines.
  if (b < 224) return SAR_OK;
  switch (b % 4) {
    case 0:
      return SAR_FAIL;
    case 1:
      return SAR_PIN_INCORRECT;
    case 2:
      return SAR_ASYMVERIFYERR;
    default:
      return Take32();
  }
}

ULONG StreamScript::QueryLength(Slot, ULONG honest) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Len len = TakeLen();
  // Sizes are kept below 64 KiB: a driver may claim 4 GiB, but a fuzzer
  // that allocates 4 GiB per run learns nothing more.
  const ULONG v = ApplyLen(len, honest, honest);
  // kMax is capped to 0xFFFF so a query never asks for a 4 GiB buffer.
  return v == 0xFFFFFFFF ? 0xFFFF : v;
}

ULONG StreamScript::FetchLength(Slot s, ULONG capacity, ULONG honest) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Len len = TakeLen();
  if (len == Len::kHonest) return Script::FetchLength(s, capacity, honest);
  return ApplyLen(len, capacity, honest);
}

ULONG StreamScript::Value(Slot, ULONG honest) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint8_t b = Take(0);
  // 160 to 191 give 0 to 3 (a 0 from Open's Value hands out a null handle), 192 to 223 give honest
  // + 1, and 224 up give four stream bytes.
  if (b < 160) return honest;
  if (b < 192) return b % 4;
  if (b < 224) return honest + 1;
  return Take32();
}

void StreamScript::Bytes(Slot, std::vector<BYTE> &content) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint8_t b = Take(0);
  if (b < 160) return;
  std::size_t n = Take();
  // n is the next byte, so at most 255, or 255 * 64 = 16320 when b is 240 or more; the loop also
  // stops at the end of the stream, so content may come out shorter.
  if (b >= 240) n = n * 64;  // now and then a long one
  content.clear();
  for (std::size_t i = 0; i < n && pos_ < size_; ++i) content.push_back(Take());
}

// --- HostileDriver -------------------------------------------------------------

HostileDriver::HostileDriver(Script &script, const std::string &driverName, ULONG driverFlags)
    : script_(script), fake_(driverName, driverFlags) {
  // Install captures this in every lambda, so the driver must outlive the fake's use of them.
  Install();
}

std::size_t HostileDriver::OpenHandles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_.size();
}

std::vector<std::string> HostileDriver::Violations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return violations_;
}

ULONG HostileDriver::Open(Slot slot, Kind kind, HANDLE *out) {
  std::lock_guard<std::mutex> lock(mutex_);
  // openLimit caps the number of successful opens, closed or not, not the number of handles open
  // at once.
  if (opened_ >= openLimit) return SAR_NO_ROOM;
  ++opened_;
  // The kind sits in the low four bits so Close can check it; with next_ at 3 and kind 2 the id is
  // 0x32. The counter moves even when a null handle is handed out.
  const std::uintptr_t id = (next_++ << 4) | kind;
  if (script_.Value(slot, 1) == 0) {
    *out = nullptr;
    return SAR_OK;
  }
  open_.insert(id);
  *out = reinterpret_cast<HANDLE>(id);
  return SAR_OK;
}

ULONG HostileDriver::Close(HANDLE h, Kind kind, const char *function) {
  const auto id = reinterpret_cast<std::uintptr_t>(h);
  std::lock_guard<std::mutex> lock(mutex_);
  // The handle is erased before its kind is compared, so a close with the wrong kind still removes
  // it from open_.
  if (open_.erase(id) == 0 || (id & 0xF) != kind) {
    violations_.push_back(std::string(function) + " of a handle that is not open");
    return SAR_INVALIDHANDLEERR;
  }
  containerTypes_.erase(id);
  return SAR_OK;
}

void HostileDriver::Use(HANDLE h, const char *function) {
  const auto id = reinterpret_cast<std::uintptr_t>(h);
  std::lock_guard<std::mutex> lock(mutex_);
  // A null handle is not reported, since Open can hand one out on purpose.
  if (id != 0 && open_.count(id) == 0) {
    violations_.push_back(std::string(function) + " on a handle that is not open");
  }
}

ULONG HostileDriver::ContainerTypeOf(HANDLE h) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = containerTypes_.find(reinterpret_cast<std::uintptr_t>(h));
  // Handles never opened as containers, and null ones, count as ECC.
  return it == containerTypes_.end() ? CONTAINER_TYPE_ECC : it->second;
}

ULONG HostileDriver::WriteBytes(Slot slot, std::vector<BYTE> content, BYTE *buf, ULONG *len) {
  const ULONG honest = static_cast<ULONG>(content.size());
  // The first half of the two-call protocol: a null buffer asks only for the length, which the
  // script may distort.
  if (buf == nullptr) {
    *len = script_.QueryLength(slot, honest);
    return SAR_OK;
  }
  const ULONG capacity = *len;
  const ULONG reported = script_.FetchLength(slot, capacity, honest);
  // Never past the capacity; an honest driver that has no room says so.
  const std::size_t written = std::min<std::size_t>(content.size(), capacity);
  if (written > 0) std::memcpy(buf, content.data(), written);
  *len = reported;
  // Only an honest report of a too-long result fails; with 300 bytes of content and a 256-byte
  // buffer, 256 bytes are copied, *len becomes 300 and the call returns SAR_BUFFER_TOO_SMALL, but
  // a scripted length of 257 returns SAR_OK.
  if (reported == honest && honest > capacity) return SAR_BUFFER_TOO_SMALL;
  return SAR_OK;
}

ULONG HostileDriver::WriteList(Slot slot, const std::vector<std::string> &names, LPSTR buf,
                               ULONG *len) {
  std::vector<BYTE> content;
  for (const std::string &n : names) {
    content.insert(content.end(), n.begin(), n.end());
    content.push_back(0);
  }
  // Every name ends in a zero and one more zero ends the list, so names "a" and "bc" give
  // "a\0bc\0\0", six bytes.
  content.push_back(0);
  // The script may swap in any bytes, unterminated ones included.
  script_.Bytes(slot, content);
  return WriteBytes(slot, std::move(content), reinterpret_cast<BYTE *>(buf), len);
}

namespace {

// Answer runs the script's result code first: a failing call changes nothing.
#define HOSTILE_RESULT(slot)                     \
  do {                                           \
    const ULONG injected = script_.Result(slot); \
    if (injected != SAR_OK) return injected;     \
  } while (0)

// memcpy writes the value at any offset in a byte buffer with no alignment requirement.
template <typename T>
void Put(BYTE *at, T value) {
  std::memcpy(at, &value, sizeof value);
}

}  // namespace

void HostileDriver::Install() {
  Behaviour &on = fake_.on;

  on.SKF_EnumDev = [this](BOOL, LPSTR buf, ULONG *len) {
    HOSTILE_RESULT(kSlot_SKF_EnumDev);
    return WriteList(kSlot_SKF_EnumDev, deviceNames, buf, len);
  };
  on.SKF_ConnectDev = [this](LPSTR, DEVHANDLE *phDev) {
    HOSTILE_RESULT(kSlot_SKF_ConnectDev);
    return Open(kSlot_SKF_ConnectDev, kDevice, phDev);
  };
  on.SKF_DisConnectDev = [this](DEVHANDLE h) {
    // Close runs before the script's result, so an injected failure still leaves the handle
    // closed.
    const ULONG r = Close(h, kDevice, "SKF_DisConnectDev");
    HOSTILE_RESULT(kSlot_SKF_DisConnectDev);
    return r;
  };
  on.SKF_GetDevInfo = [this](DEVHANDLE h, DEVINFO *info) {
    Use(h, "SKF_GetDevInfo");
    HOSTILE_RESULT(kSlot_SKF_GetDevInfo);
    std::vector<BYTE> content(sizeof(DEVINFO), 0);
    // The serial is truncated to the field's size; the rest of DEVINFO stays zero.
    std::memcpy(content.data() + offsetof(DEVINFO, SerialNumber), serial.data(),
                std::min(serial.size(), sizeof info->SerialNumber));
    script_.Bytes(kSlot_SKF_GetDevInfo, content);
    if (!content.empty())
      std::memcpy(info, content.data(), std::min(content.size(), sizeof(DEVINFO)));
    return SAR_OK;
  };
  on.SKF_LockDev = [this](DEVHANDLE h, ULONG) {
    Use(h, "SKF_LockDev");
    HOSTILE_RESULT(kSlot_SKF_LockDev);
    return SAR_OK;
  };
  on.SKF_UnlockDev = [this](DEVHANDLE h) {
    Use(h, "SKF_UnlockDev");
    HOSTILE_RESULT(kSlot_SKF_UnlockDev);
    return SAR_OK;
  };
  on.SKF_EnumApplication = [this](DEVHANDLE h, LPSTR buf, ULONG *len) {
    Use(h, "SKF_EnumApplication");
    HOSTILE_RESULT(kSlot_SKF_EnumApplication);
    return WriteList(kSlot_SKF_EnumApplication, appNames, buf, len);
  };
  on.SKF_OpenApplication = [this](DEVHANDLE h, LPSTR, HAPPLICATION *phApp) {
    Use(h, "SKF_OpenApplication");
    HOSTILE_RESULT(kSlot_SKF_OpenApplication);
    return Open(kSlot_SKF_OpenApplication, kApp, phApp);
  };
  on.SKF_CloseApplication = [this](HAPPLICATION h) {
    const ULONG r = Close(h, kApp, "SKF_CloseApplication");
    HOSTILE_RESULT(kSlot_SKF_CloseApplication);
    return r;
  };
  on.SKF_GetPINInfo = [this](HAPPLICATION h, ULONG, ULONG *max, ULONG *remaining, BOOL *def) {
    Use(h, "SKF_GetPINInfo");
    HOSTILE_RESULT(kSlot_SKF_GetPINInfo);
    *max = 10;
    *remaining = script_.Value(kSlot_SKF_GetPINInfo, 10);
    *def = 0;
    return SAR_OK;
  };
  on.SKF_VerifyPIN = [this](HAPPLICATION h, ULONG, LPSTR, ULONG *retries) {
    Use(h, "SKF_VerifyPIN");
    *retries = 9;
    HOSTILE_RESULT(kSlot_SKF_VerifyPIN);
    return SAR_OK;
  };
  on.SKF_EnumContainer = [this](HAPPLICATION h, LPSTR buf, ULONG *len) {
    Use(h, "SKF_EnumContainer");
    HOSTILE_RESULT(kSlot_SKF_EnumContainer);
    std::vector<std::string> names;
    for (const auto &c : containers) names.push_back(c.first);
    return WriteList(kSlot_SKF_EnumContainer, names, buf, len);
  };
  on.SKF_OpenContainer = [this](HAPPLICATION h, LPSTR name, HCONTAINER *phContainer) {
    Use(h, "SKF_OpenContainer");
    HOSTILE_RESULT(kSlot_SKF_OpenContainer);
    ULONG type = CONTAINER_TYPE_ECC;
    for (const auto &c : containers) {
      // The last container with a matching name decides the type; an unknown name gets ECC.
      if (c.first == name) type = c.second;
    }
    const ULONG r = Open(kSlot_SKF_OpenContainer, kContainer, phContainer);
    if (r != SAR_OK) return r;
    // Locked only after Open returns, because Open takes the same non-recursive mutex itself.
    std::lock_guard<std::mutex> lock(mutex_);
    containerTypes_[reinterpret_cast<std::uintptr_t>(*phContainer)] = type;
    return SAR_OK;
  };
  on.SKF_CloseContainer = [this](HCONTAINER h) {
    const ULONG r = Close(h, kContainer, "SKF_CloseContainer");
    HOSTILE_RESULT(kSlot_SKF_CloseContainer);
    return r;
  };
  on.SKF_GetContainerType = [this](HCONTAINER h, ULONG *type) {
    Use(h, "SKF_GetContainerType");
    HOSTILE_RESULT(kSlot_SKF_GetContainerType);
    *type = script_.Value(kSlot_SKF_GetContainerType, ContainerTypeOf(h));
    return SAR_OK;
  };
  on.SKF_ExportCertificate = [this](HCONTAINER h, BOOL sign, BYTE *buf, ULONG *len) {
    Use(h, "SKF_ExportCertificate");
    HOSTILE_RESULT(kSlot_SKF_ExportCertificate);
    std::vector<BYTE> cert = CertBytes(certSize, sign ? 0x30 : 0x31);
    script_.Bytes(kSlot_SKF_ExportCertificate, cert);
    return WriteBytes(kSlot_SKF_ExportCertificate, std::move(cert), buf, len);
  };
  on.SKF_ExportPublicKey = [this](HCONTAINER h, BOOL sign, BYTE *buf, ULONG *len) {
    Use(h, "SKF_ExportPublicKey");
    HOSTILE_RESULT(kSlot_SKF_ExportPublicKey);
    std::vector<BYTE> blob;
    if (ContainerTypeOf(h) == CONTAINER_TYPE_RSA) {
      // The blob is filled with a byte that differs between signing and the other key, then AlgID
      // and the scriptable BitLen are written over it; the ECC branch writes BitLen only.
      blob.assign(sizeof(RSAPUBLICKEYBLOB), static_cast<BYTE>(sign ? 0x41 : 0x42));
      Put<ULONG>(&blob[offsetof(RSAPUBLICKEYBLOB, AlgID)], SGD_RSA);
      Put<ULONG>(&blob[offsetof(RSAPUBLICKEYBLOB, BitLen)],
                 script_.Value(kSlot_SKF_ExportPublicKey, 2048));
    } else {
      blob.assign(sizeof(ECCPUBLICKEYBLOB), static_cast<BYTE>(sign ? 0x51 : 0x52));
      Put<ULONG>(&blob[offsetof(ECCPUBLICKEYBLOB, BitLen)],
                 script_.Value(kSlot_SKF_ExportPublicKey, 256));
    }
    script_.Bytes(kSlot_SKF_ExportPublicKey, blob);
    return WriteBytes(kSlot_SKF_ExportPublicKey, std::move(blob), buf, len);
  };
  on.SKF_RSASignData = [this](HCONTAINER h, BYTE *, ULONG, BYTE *sig, ULONG *len) {
    Use(h, "SKF_RSASignData");
    HOSTILE_RESULT(kSlot_SKF_RSASignData);
    // A fixed 256-byte signature that the script can still cut short or misreport through
    // WriteBytes.
    return WriteBytes(kSlot_SKF_RSASignData, std::vector<BYTE>(256, 0x5A), sig, len);
  };
  on.SKF_ECCSignData = [this](HCONTAINER h, BYTE *, ULONG, ECCSIGNATUREBLOB *sig) {
    Use(h, "SKF_ECCSignData");
    HOSTILE_RESULT(kSlot_SKF_ECCSignData);
    std::memset(sig, 0x5B, sizeof *sig);
    return SAR_OK;
  };
  on.SKF_RSAVerify = [this](DEVHANDLE h, RSAPUBLICKEYBLOB *, BYTE *, ULONG, BYTE *, ULONG) {
    Use(h, "SKF_RSAVerify");
    HOSTILE_RESULT(kSlot_SKF_RSAVerify);
    return SAR_OK;
  };
  on.SKF_ExtECCVerify = [this](DEVHANDLE h, ECCPUBLICKEYBLOB *, BYTE *, ULONG, ECCSIGNATUREBLOB *) {
    Use(h, "SKF_ExtECCVerify");
    HOSTILE_RESULT(kSlot_SKF_ExtECCVerify);
    return SAR_OK;
  };
  on.SKF_ExtECCEncrypt = [this](DEVHANDLE h, ECCPUBLICKEYBLOB *, BYTE *data, ULONG len,
                                ECCCIPHERBLOB *cipher) {
    Use(h, "SKF_ExtECCEncrypt");
    HOSTILE_RESULT(kSlot_SKF_ExtECCEncrypt);
    // The blob the caller gave has room for `len` cipher bytes; the
    // CipherLen written may claim anything.
    std::memset(cipher, 0x61, ECCCIPHERBLOB_HEAD);
    // The honest claim is the plaintext length, since the cipher bytes are a straight copy of the
    // input.
    const ULONG claimed = script_.Value(kSlot_SKF_ExtECCEncrypt, len);
    std::memcpy(&cipher->CipherLen, &claimed, sizeof claimed);
    if (len > 0) std::memcpy(cipher->Cipher, data, len);
    return SAR_OK;
  };
  on.SKF_ExtRSAPubKeyOperation = [this](DEVHANDLE h, RSAPUBLICKEYBLOB *, BYTE *in, ULONG inLen,
                                        BYTE *out, ULONG *outLen) {
    Use(h, "SKF_ExtRSAPubKeyOperation");
    HOSTILE_RESULT(kSlot_SKF_ExtRSAPubKeyOperation);
    return WriteBytes(kSlot_SKF_ExtRSAPubKeyOperation, std::vector<BYTE>(in, in + inLen), out,
                      outLen);
  };
  on.SKF_DigestInit = [this](DEVHANDLE h, ULONG, ECCPUBLICKEYBLOB *, BYTE *, ULONG,
                             HANDLE *phHash) {
    Use(h, "SKF_DigestInit");
    HOSTILE_RESULT(kSlot_SKF_DigestInit);
    return Open(kSlot_SKF_DigestInit, kHash, phHash);
  };
  on.SKF_DigestUpdate = [this](HANDLE h, BYTE *, ULONG) {
    Use(h, "SKF_DigestUpdate");
    HOSTILE_RESULT(kSlot_SKF_DigestUpdate);
    return SAR_OK;
  };
  on.SKF_DigestFinal = [this](HANDLE h, BYTE *out, ULONG *len) {
    Use(h, "SKF_DigestFinal");
    HOSTILE_RESULT(kSlot_SKF_DigestFinal);
    return WriteBytes(kSlot_SKF_DigestFinal, std::vector<BYTE>(32, 0x71), out, len);
  };
  on.SKF_CloseHandle = [this](HANDLE h) {
    // A hash handle of 0 (a driver that handed out none) is closed too.
    if (h != nullptr) Close(h, kHash, "SKF_CloseHandle");
    // Close's own result is ignored; the script alone decides what is returned.
    return script_.Result(kSlot_SKF_CloseHandle);
  };
  auto rsaDecrypt = [this](Slot slot, HCONTAINER h, BYTE *in, ULONG inLen, BYTE *out,
                           ULONG *outLen) {
    Use(h, SlotName(slot));
    HOSTILE_RESULT(slot);
    // 11 bytes fewer than the input, or none for inputs of 11 bytes or less; a 256-byte input
    // yields 245 bytes.
    const ULONG plain = inLen > 11 ? inLen - 11 : 0;
    return WriteBytes(slot, std::vector<BYTE>(in, in + plain), out, outLen);
  };
  on.SKF_RSADecrypt = [rsaDecrypt](HCONTAINER h, BOOL, BYTE *in, ULONG inLen, BYTE *out,
                                   ULONG *outLen) {
    return rsaDecrypt(kSlot_SKF_RSADecrypt, h, in, inLen, out, outLen);
  };
  on.SKFEX_RSADecrypt = [rsaDecrypt](HCONTAINER h, BYTE *in, ULONG inLen, BYTE *out, ULONG *outLen,
                                     ULONG) {
    return rsaDecrypt(kSlot_SKFEX_RSADecrypt, h, in, inLen, out, outLen);
  };
  auto eccDecrypt = [this](Slot slot, HCONTAINER h, ECCCIPHERBLOB *cipher, BYTE *out,
                           ULONG *outLen) {
    Use(h, SlotName(slot));
    HOSTILE_RESULT(slot);
    ULONG cipherLen = 0;
    // The length is taken from the caller's blob as written, and that many bytes are copied from
    // Cipher.
    std::memcpy(&cipherLen, &cipher->CipherLen, sizeof cipherLen);
    return WriteBytes(slot, std::vector<BYTE>(cipher->Cipher, cipher->Cipher + cipherLen), out,
                      outLen);
  };
  on.SKF_ECCDecrypt = [eccDecrypt](HCONTAINER h, BOOL, ECCCIPHERBLOB *cipher, BYTE *out,
                                   ULONG *outLen) {
    // Both decrypt variants share one body but pass their own slot, so a script can make them
    // behave differently.
    return eccDecrypt(kSlot_SKF_ECCDecrypt, h, cipher, out, outLen);
  };
  on.SKFEX_ECCDecrypt = [eccDecrypt](HCONTAINER h, ULONG, ECCCIPHERBLOB *cipher, BYTE *out,
                                     ULONG *outLen) {
    return eccDecrypt(kSlot_SKFEX_ECCDecrypt, h, cipher, out, outLen);
  };
}

}  // namespace hostile
