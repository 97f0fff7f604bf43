// jni_md.h: the Windows platform part of the JNI header, for the MinGW-w64
// cross build. jni.h takes the calling convention, the export attribute
// and the three machine-dependent integer types from here. Windows is LLP64:
// long is 32 bits there, so jint is long, as the JVM on Windows expects.
#ifndef MIROL_JNI_MD_WIN32_H
#define MIROL_JNI_MD_WIN32_H

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef long jint;
typedef __int64 jlong;
typedef signed char jbyte;

#endif
