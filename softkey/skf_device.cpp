// skf_device.cpp: the device functions: enumeration, connection, device lock, random numbers.
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "blobs.h"
#include "handles.h"
#include "params.h"
#include "skf_functions.h"
#include "store.h"
#include "token.h"

namespace softkey {
namespace impl {

ULONG SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG *pulSize) {
  // A Store is built from TokenDir on each call, so enumeration needs no handle and sees devices
  // added since the last call.
  Store store(TokenDir());
  PutList(store.DeviceNames(bPresent != 0), szNameList, pulSize);
  return SAR_OK;
}

ULONG SKF_ConnectDev(LPSTR szName, DEVHANDLE *phDev) {
  Need(phDev != nullptr);
  std::string name = NameArg(szName);
  // The device object is built first and the handle is added last. A missing or unreadable device
  // leaves no handle behind.
  auto dev = std::make_shared<DeviceObj>(TokenDir(), name);
  if (!dev->store.Present(name)) throw SkfError(SAR_DEVICE_REMOVED, "no such device");
  dev->store.Load(name);  // refuses a damaged file now rather than later
  *phDev = AddHandle(dev);
  return SAR_OK;
}

ULONG SKF_DisConnectDev(DEVHANDLE hDev) {
  // The object is fetched before Close so it stays alive through ReleaseLock after its handle is
  // gone.
  auto dev = GetDevUnchecked(hDev);
  Close(hDev, Kind::Device);
  // Unlock now, even while another thread still finishes a call on it.
  std::lock_guard<std::mutex> lock(dev->lockMutex);
  dev->ReleaseLock();
  return SAR_OK;
}

ULONG SKF_GetDevState(LPSTR szDevName, ULONG *pulDevState) {
  Need(pulDevState != nullptr);
  std::string name = NameArg(szDevName);
  *pulDevState = Store(TokenDir()).Present(name) ? DEV_PRESENT_STATE : DEV_ABSENT_STATE;
  return SAR_OK;
}

ULONG SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO *pDevInfo) {
  auto dev = GetDev(hDev);
  Need(pDevInfo != nullptr);
  auto device = dev->store.Load(dev->name);
  DEVINFO info{};
  info.Version = {1, 0};
  // info is zero-initialised and strncpy copies at most size - 1 bytes, so every string stays
  // terminated. Longer labels and serials are cut off.
  std::strncpy(info.Manufacturer, "mirol software token", sizeof info.Manufacturer - 1);
  std::strncpy(info.Issuer, "mirol", sizeof info.Issuer - 1);
  std::strncpy(info.Label, device->label.c_str(), sizeof info.Label - 1);
  std::strncpy(info.SerialNumber, device->serial.c_str(), sizeof info.SerialNumber - 1);
  info.HWVersion = {1, 0};
  info.FirmwareVersion = {1, 0};
  info.AlgSymCap = 0;
  info.AlgAsymCap = SGD_RSA | SGD_SM2_1 | SGD_SM2_3;
  info.AlgHashCap = SGD_SM3 | SGD_SHA1 | SGD_SHA256;
  // The space figures are fixed at 1 MiB and do not depend on the stored data.
  info.TotalSpace = 1024 * 1024;
  info.FreeSpace = 1024 * 1024;
  info.MaxECCBufferSize = kMaxEccPlain;
  info.MaxBufferSize = kMaxEccPlain;
  std::memcpy(pDevInfo, &info, sizeof info);
  return SAR_OK;
}

ULONG SKF_LockDev(DEVHANDLE hDev, ULONG ulTimeOut) {
  auto dev = GetDev(hDev);
  {
    std::lock_guard<std::mutex> lock(dev->lockMutex);
    // The mutex is released before the flock wait, so waiting never holds lockMutex.
    if (dev->lockFd >= 0) return SAR_OK;  // this handle holds it already
  }
  std::string path = dev->store.DeviceLockPath(dev->name);
  // Each attempt opens its own descriptor on the lock file, created with mode 0600 if absent.
  // O_CLOEXEC keeps it out of child processes.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw SkfError(SAR_FILEERR, "cannot open " + path);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ulTimeOut);
  for (;;) {
    // 0xFFFFFFFF means wait forever with a blocking flock. Any other value polls without blocking,
    // every 5 ms, until the deadline.
    int how = ulTimeOut == 0xFFFFFFFF ? LOCK_EX : LOCK_EX | LOCK_NB;
    if (::flock(fd, how) == 0) break;
    int err = errno;
    if (err == EINTR) continue;
    // EINTR retries straight away. Any error other than EWOULDBLOCK gives SAR_FILEERR. With
    // ulTimeOut 0 the deadline has already passed, so one failed try returns SAR_TIMEOUTERR.
    if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return err == EWOULDBLOCK ? SAR_TIMEOUTERR : SAR_FILEERR;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard<std::mutex> lock(dev->lockMutex);
  // When two threads of one handle both obtain the lock, the first one stored keeps lockFd and the
  // later one closes its descriptor.
  if (dev->lockFd >= 0) {
    ::close(fd);  // another thread of this handle got it first
  } else {
    dev->lockFd = fd;
  }
  return SAR_OK;
}

ULONG SKF_UnlockDev(DEVHANDLE hDev) {
  auto dev = GetDev(hDev);
  std::lock_guard<std::mutex> lock(dev->lockMutex);
  // ReleaseLock runs under lockMutex, the same mutex that guards lockFd in SKF_LockDev and
  // SKF_DisConnectDev.
  dev->ReleaseLock();
  return SAR_OK;
}

ULONG SKF_GenRandom(DEVHANDLE hDev, BYTE *pbRandom, ULONG ulRandomLen) {
  GetDev(hDev);
  // A null buffer is accepted only when the requested length is zero.
  Need(pbRandom != nullptr || ulRandomLen == 0);
  // RAND_bytes returns 1 on success. Any other result is reported as SAR_GENRANDERR.
  if (ulRandomLen > 0 && RAND_bytes(pbRandom, static_cast<int>(ulRandomLen)) != 1)
    return SAR_GENRANDERR;
  return SAR_OK;
}

}  // namespace impl
}  // namespace softkey
