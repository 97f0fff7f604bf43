// What a container is: the key's serial number, the full name, the key
// type, a public key's length and a certificate.
#include <cstring>
#include <string>

#include "com_qov_jni_usbkeycontainer_UsbKeyContainer.h"
#include "jni/jniframe.h"
#include "util/textdecode.h"

namespace {

// The nested enum's name in the slash form FindClass takes, then the field descriptor
// GetStaticFieldID needs for its constants.
constexpr char kContainerTypeClass[] = "com/qov/jni/usbkeycontainer/UsbKeyContainer$CONTAINER_TYPE";
constexpr char kContainerTypeSig[] = "Lcom/qov/jni/usbkeycontainer/UsbKeyContainer$CONTAINER_TYPE;";

}  // namespace

MIROL_NATIVE(jstring, nativeSerialNumber)(JNIEnv *env, jobject self) {
  return JniBoundary<jstring>(env, nullptr, [&] {
    auto [container, app, device] = LookupKey(env, self);
    DEVINFO info;
    std::memset(&info, 0, sizeof info);
    // info is zeroed first, so a driver that writes no serial number yields an empty string.
    device->GetDevInfo(info);
    // strnlen stops at the field's size, so a serial number with no terminator is still read in
    // bounds. ConfiguredLegacy is passed uncalled: it is consulted only for non-ASCII bytes.
    return NewJavaDriverText(env, info.SerialNumber,
                             strnlen(info.SerialNumber, sizeof info.SerialNumber),
                             textdecode::ConfiguredLegacy);
  });
}

MIROL_NATIVE(jstring, nativeContainerNmae)(JNIEnv *env, jobject self) {
  return JniBoundary<jstring>(env, nullptr, [&] {
    auto [container, app, device] = LookupKey(env, self);
    // Each part on its own: a driver may mix UTF-8 and legacy names. The
    // bytes stay what later driver calls use; only Java's view is decoded.
    const textdecode::Legacy legacy = textdecode::ConfiguredLegacy();
    // For example, device "KEY01", application "APP" and container "SIGN" give "KEY01:APP:SIGN".
    // No separator inside a part is escaped.
    const std::u16string name = textdecode::DecodeDriverText(device->name(), legacy) + u":" +
                                textdecode::DecodeDriverText(app->name(), legacy) + u":" +
                                textdecode::DecodeDriverText(container->name(), legacy);
    return NewJavaText(env, name);
  });
}

MIROL_NATIVE(jobject, nativeContainerType)(JNIEnv *env, jobject self) {
  return JniBoundary<jobject>(env, nullptr, [&] {
    // The class and both constants are resolved before the container is looked up, so a mismatched
    // Java enum fails even for a valid handle.
    jclass cls = env->FindClass(kContainerTypeClass);
    // A failed FindClass leaves a Java exception pending. ThrowRuntimeException prints and clears
    // it before raising its own.
    if (cls == nullptr) throw SKFException("Find UsbKeyContainer$CONTAINER_TYPE fail");
    jfieldID rsa = env->GetStaticFieldID(cls, "CONTAINER_RSA", kContainerTypeSig);
    if (rsa == nullptr) throw SKFException("Get filedId CONTAINER_RSA fail");
    jfieldID sm2 = env->GetStaticFieldID(cls, "CONTAINER_SM2", kContainerTypeSig);
    if (sm2 == nullptr) throw SKFException("Get filedId CONTAINER_SM2 fail");
    std::shared_ptr<SKFContainer> container = LookupContainer(env, self);
    switch (container->ContainerType()) {
      case CONTAINER_TYPE_RSA:
        return env->GetStaticObjectField(cls, rsa);
      case CONTAINER_TYPE_ECC:
        return env->GetStaticObjectField(cls, sm2);
      default:
        throw SKFException("Unknow Container Type");
    }
  });
}

MIROL_NATIVE(jint, nativeBitLen)(JNIEnv *env, jobject self, jboolean sign) {
  return JniBoundary<jint>(env, 0, [&]() -> jint {
    std::shared_ptr<SKFContainer> container = LookupContainer(env, self);
    switch (container->ContainerType()) {
      case CONTAINER_TYPE_RSA: {
        RSAPUBLICKEYBLOB blob{};  // cleared: a driver that writes nothing must not leak stack bytes
        ULONG len = sizeof blob;
        container->ExportPublicKey(sign != JNI_FALSE, reinterpret_cast<BYTE *>(&blob), len);
        // The bit length is read from the exported blob itself. A failure anywhere makes the
        // boundary return 0.
        return static_cast<jint>(blob.BitLen);
      }
      case CONTAINER_TYPE_ECC: {
        ECCPUBLICKEYBLOB blob{};
        ULONG len = sizeof blob;
        container->ExportPublicKey(sign != JNI_FALSE, reinterpret_cast<BYTE *>(&blob), len);
        return static_cast<jint>(blob.BitLen);
      }
      default:
        throw SKFException("Unknow Container Type");
    }
  });
}

MIROL_NATIVE(jbyteArray, nativeExportCert)(JNIEnv *env, jobject self, jboolean sign) {
  return JniBoundary<jbyteArray>(env, nullptr, [&] {
    std::shared_ptr<SKFContainer> container = LookupContainer(env, self);
    // The flag selects which of the container's two certificates is exported. The vector's size is
    // narrowed to ULONG for NewJavaBytes.
    const std::vector<BYTE> cert = container->ExportCertificate(sign != JNI_FALSE);
    return NewJavaBytes(env, cert.data(), static_cast<ULONG>(cert.size()));
  });
}
