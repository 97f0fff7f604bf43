/*
 * Wraps one opened container handle. It keeps its application alive through a shared pointer and
 * closes its own handle once on destruction. It reads the container type and public key blobs
 * through the driver, raising SKFException with the driver's code on any failure.
 */
#include <cstdio>

#include "skfdevice.h"

SKFContainer::SKFContainer(BlkSkfFunListTag *funList, const std::string &name,
                           HCONTAINER hContainer, std::shared_ptr<SKFApplication> application)
    : SKFFunListHolder(funList),
      name_(name),
      hContainer_(hContainer),
      application_(std::move(application)) {}

SKFContainer::~SKFContainer() {
  if (hContainer_ == nullptr) return;
  HCONTAINER hContainer = hContainer_;
  // Cleared before closing, so a repeated run returns early. Failures are only printed, since a
  // destructor must not throw.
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
  // A type above CONTAINER_TYPE_ECC raises instead of reaching the caller.
  if (type > CONTAINER_TYPE_ECC) throw SKFException("unknow container type");
  return type;
}

void SKFContainer::ExportPublicKey(bool sign, BYTE *blob, ULONG &length) {
  // length carries the blob's capacity in and the driver's byte count out; sign selects the
  // signing key (1) or the encryption key (0).
  const ULONG r = funList_->SKF_ExportPublicKey(hContainer_, sign ? 1 : 0, blob, &length);
  if (r != 0) {
    throw SKFException(funList_->driverName, static_cast<std::int32_t>(r),
                       "SKF_ExportPublicKey failed");
  }
}
