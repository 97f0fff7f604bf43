// A driver that takes no time: one key "NULLDEV" with an SM2 container
// "sm2" and an RSA container "rsa", answering every call the natives make
// at once with fixed, well-formed outputs (no cryptography). Built under
// the built-in driver file name in its own folder, so that scripts/bench
// can measure our natives' overhead where the driver's own time, and its
// noise, is next to nothing.
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "../softkey/exports.inc"
#include "skf/skftypes.h"

namespace {

HANDLE const kDev = reinterpret_cast<HANDLE>(0x10);
HANDLE const kApp = reinterpret_cast<HANDLE>(0x20);
HANDLE const kSm2 = reinterpret_cast<HANDLE>(0x31);
HANDLE const kRsa = reinterpret_cast<HANDLE>(0x32);
HANDLE const kHash = reinterpret_cast<HANDLE>(0x40);

// SignWork: MIROL_BENCH_SIGN_WORK_US microseconds of computation in every
// ECCSignData (0 when unset), with no lock: a driver that lets two threads
// sign at once, for the scaling measurement.
long SignWork() {
  static const long us = [] {
    const char *v = std::getenv("MIROL_BENCH_SIGN_WORK_US");
    return v ? std::atol(v) : 0L;
  }();
  return us;
}

volatile unsigned g_spin;

// Out writes `n` bytes of `content` (or the length only) the way the
// two-call functions do.
ULONG Out(const void *content, ULONG n, BYTE *buf, ULONG *len) {
  if (buf == nullptr) {
    *len = n;
    return SAR_OK;
  }
  if (*len < n) {
    *len = n;
    return SAR_BUFFER_TOO_SMALL;
  }
  std::memcpy(buf, content, n);
  *len = n;
  return SAR_OK;
}

// Impl: every function not specialised below is not supported.
template <std::size_t S>
struct Impl {
  template <typename... A>
  static ULONG Call(A...) {
    return SAR_NOTSUPPORTYETERR;
  }
};

template <>
struct Impl<kSlot_SKF_EnumDev> {
  static ULONG Call(BOOL, LPSTR buf, ULONG *len) {
    return Out("NULLDEV\0", 9, reinterpret_cast<BYTE *>(buf), len);
  }  // namespace
};
template <>
struct Impl<kSlot_SKF_ConnectDev> {
  static ULONG Call(LPSTR, DEVHANDLE *h) {
    *h = kDev;
    return SAR_OK;
  }
};
template <>
struct Impl<kSlot_SKF_DisConnectDev> {
  static ULONG Call(DEVHANDLE) { return SAR_OK; }
};
template <>
struct Impl<kSlot_SKF_GetDevInfo> {
  static ULONG Call(DEVHANDLE, DEVINFO *info) {
    std::memcpy(info->SerialNumber, "NULLSN0000000001", 16);
    return SAR_OK;
  }
};
template <>
struct Impl<kSlot_SKF_LockDev> {
  static ULONG Call(DEVHANDLE, ULONG) { return SAR_OK; }
};
template <>
struct Impl<kSlot_SKF_UnlockDev> {
  static ULONG Call(DEVHANDLE) { return SAR_OK; }
};
template <>
struct Impl<kSlot_SKF_EnumApplication> {
  static ULONG Call(DEVHANDLE, LPSTR buf, ULONG *len) {
    return Out("NAPP\0", 6, reinterpret_cast<BYTE *>(buf), len);
  }
};
template <>
struct Impl<kSlot_SKF_OpenApplication> {
  static ULONG Call(DEVHANDLE, LPSTR, HAPPLICATION *h) {
    *h = kApp;
    return SAR_OK;
  }
};
template <>
struct Impl<kSlot_SKF_CloseApplication> {
  static ULONG Call(HAPPLICATION) { return SAR_OK; }
};
template <>
struct Impl<kSlot_SKF_GetPINInfo> {
  static ULONG Call(HAPPLICATION, ULONG, ULONG *max, ULONG *remaining, BOOL *def) {
    *max = 10;
    *remaining = 10;
    *def = 0;
    return SAR_OK;
  }
};
template <>
struct Impl<kSlot_SKF_VerifyPIN> {
  static ULONG Call(HAPPLICATION, ULONG, LPSTR, ULONG *retries) {
    *retries = 10;
    return SAR_OK;
  }
};
template <>
struct Impl<kSlot_SKF_EnumContainer> {
  static ULONG Call(HAPPLICATION, LPSTR buf, ULONG *len) {
    return Out("sm2\0rsa\0", 9, reinterpret_cast<BYTE *>(buf), len);
  }
};
template <>
struct Impl<kSlot_SKF_OpenContainer> {
  static ULONG Call(HAPPLICATION, LPSTR name, HCONTAINER *h) {
    *h = std::strcmp(name, "rsa") == 0 ? kRsa : kSm2;
    return SAR_OK;
  }
};
template <>
struct Impl<kSlot_SKF_CloseContainer> {
  static ULONG Call(HCONTAINER) { return SAR_OK; }
};
template <>
struct Impl<kSlot_SKF_GetContainerType> {
  static ULONG Call(HCONTAINER h, ULONG *type) {
    *type = h == kRsa ? CONTAINER_TYPE_RSA : CONTAINER_TYPE_ECC;
    return SAR_OK;
  }
};
template <>
struct Impl<kSlot_SKF_ExportCertificate> {
  static ULONG Call(HCONTAINER, BOOL, BYTE *buf, ULONG *len) {
    static BYTE cert[600];
    std::memset(cert, 0x30, sizeof cert);
    return Out(cert, sizeof cert, buf, len);
  }
};
template <>
struct Impl<kSlot_SKF_ExportPublicKey> {
  static ULONG Call(HCONTAINER h, BOOL, BYTE *buf, ULONG *len) {
    if (h == kRsa) {
      RSAPUBLICKEYBLOB key;
      std::memset(&key, 0x41, sizeof key);
      key.AlgID = SGD_RSA;
      key.BitLen = 2048;
      return Out(&key, sizeof key, buf, len);
    }
    ECCPUBLICKEYBLOB key;
    std::memset(&key, 0x51, sizeof key);
    key.BitLen = 256;
    return Out(&key, sizeof key, buf, len);
  }
};
template <>
struct Impl<kSlot_SKF_ECCSignData> {
  static ULONG Call(HCONTAINER, BYTE *, ULONG, ECCSIGNATUREBLOB *sig) {
    if (const long us = SignWork()) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
      unsigned x = 1;
      while (std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 64; ++i) x = x * 1664525u + 1013904223u;
      }
      g_spin = x;
    }
    std::memset(sig->r + 32, 0x52, 32);
    std::memset(sig->s + 32, 0x53, 32);
    return SAR_OK;
  }
};
template <>
struct Impl<kSlot_SKF_ExtECCVerify> {
  static ULONG Call(DEVHANDLE, ECCPUBLICKEYBLOB *, BYTE *, ULONG, ECCSIGNATUREBLOB *) {
    return SAR_OK;
  }
};
template <>
struct Impl<kSlot_SKF_ExtRSAPubKeyOperation> {
  static ULONG Call(DEVHANDLE, RSAPUBLICKEYBLOB *, BYTE *in, ULONG inLen, BYTE *out, ULONG *len) {
    return Out(in, inLen, out, len);
  }
};
template <>
struct Impl<kSlot_SKF_DigestInit> {
  static ULONG Call(DEVHANDLE, ULONG, ECCPUBLICKEYBLOB *, BYTE *, ULONG, HANDLE *h) {
    *h = kHash;
    return SAR_OK;
  }
};
template <>
struct Impl<kSlot_SKF_DigestUpdate> {
  static ULONG Call(HANDLE, BYTE *, ULONG) { return SAR_OK; }
};
template <>
struct Impl<kSlot_SKF_DigestFinal> {
  static ULONG Call(HANDLE, BYTE *out, ULONG *len) {
    static const BYTE digest[32] = {1, 2, 3};
    return Out(digest, sizeof digest, out, len);
  }
};
template <>
struct Impl<kSlot_SKF_CloseHandle> {
  static ULONG Call(HANDLE) { return SAR_OK; }
};

}  // namespace

#define NULL_EXPORT(name, params)                                               \
  extern "C" __attribute__((visibility("default"))) ULONG SKF_API name params { \
    return Impl<kSlot_##name>::Call ARGS_##name;                                \
  }
SKF_FUNCTION_LIST(NULL_EXPORT)
