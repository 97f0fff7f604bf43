// nativeEnumContainer: one UsbKeyContainer per usable container on every
// present key of every loaded driver.
#include <cstdio>
#include <vector>

#include "com_qov_jni_usbkeycontainer_UsbKeyContainer.h"
#include "jni/jniframe.h"

namespace {

using ContainerList = std::vector<std::shared_ptr<SKFContainer>>;

// A container is usable with a key type, both certificates and both public
// keys. A failed size query only means "not usable".
bool IsUsable(SKFContainer &container) {
  const ULONG type = container.ContainerType();
  if (type != CONTAINER_TYPE_RSA && type != CONTAINER_TYPE_ECC) return false;
  return container.HasCertificate(true) && container.HasCertificate(false) &&
         container.HasPublicKey(true) && container.HasPublicKey(false);
}

void EnumerateKey(SKFDevice &device, ContainerList &kept) {
  for (const std::string &appName : device.EnumAppName()) {
    std::shared_ptr<SKFApplication> app = device.OpenApplication(appName);
    for (const std::string &containerName : app->EnumContainerName()) {
      std::shared_ptr<SKFContainer> container = app->OpenContainer(containerName);
      if (IsUsable(*container)) kept.push_back(container);
    }
  }
}

// Unlocks after a failed enumeration of a locked key. The enumeration's
// own error is what Java sees; an unlock failure on top of it goes to
// standard error, like a failed close.
void UnlockAfterFailure(SKFDevice &device) noexcept {
  try {
    device.UnlockDev();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "nativeEnumContainer unlock exception:%s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "nativeEnumContainer unlock exception\n");
  }
}

// Holds the key locked while it is enumerated. A failing unlock after a
// successful enumeration is reported to Java: the key stays locked, and the
// caller must know.
void EnumerateLockedKey(SKFDevice &device, ULONG timeout, ContainerList &kept) {
  device.LockDev(timeout);
  try {
    EnumerateKey(device, kept);
  } catch (...) {
    UnlockAfterFailure(device);
    throw;
  }
  device.UnlockDev();
}

jobjectArray MakeJavaObjects(JNIEnv *env, jclass cls, const ContainerList &kept) {
  jobjectArray array = env->NewObjectArray(static_cast<jsize>(kept.size()), cls, nullptr);
  if (array == nullptr) throw SKFException("JVM OutOfMemory");
  // Handles stored so far; freed again if a later element fails, since Java
  // never receives the array then.
  std::vector<std::unique_ptr<ContainerHandle>> made;
  made.reserve(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    jfieldID fid = env->GetFieldID(cls, "cppObjPtr", "J");
    if (fid == nullptr) throw SKFException("UsbKeyContainer has no long field cppObjPtr");
    jobject obj = env->AllocObject(cls);
    if (obj == nullptr) throw SKFException("JVM OutOfMemory");
    ScopeDone deleteRef([env, obj] { env->DeleteLocalRef(obj); });
    made.push_back(std::make_unique<ContainerHandle>(ContainerHandle{kept[i]}));
    env->SetLongField(obj, fid, HandleToJava(made.back().get()));
    env->SetObjectArrayElement(array, static_cast<jsize>(i), obj);
    RaiseIfJavaException(env, "JVM OutOfMemory");
  }
  for (auto &handle : made) handle.release();  // now owned through Java's cppObjPtr
  return array;
}

}  // namespace

MIROL_NATIVE(jobjectArray, nativeEnumContainer)
(JNIEnv *env, jclass cls, jboolean lock, jint timeout) {
  return JniBoundary<jobjectArray>(env, nullptr, [&] {
    SKFInit();
    ContainerList kept;
    for (const auto &entry : SKFDevice::EnumDeviceName()) {
      auto device = std::make_shared<SKFDevice>(entry.first, entry.second);
      device->Connect();
      if (lock) {
        EnumerateLockedKey(*device, static_cast<ULONG>(timeout), kept);
      } else {
        EnumerateKey(*device, kept);
      }
    }
    return MakeJavaObjects(env, cls, kept);
  });
}
