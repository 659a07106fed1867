/*
 * The machine-dependent part of the JNI header for 64-bit Windows, used with
 * the JDK's portable jni.h when building for Windows on another machine.
 *
 * Windows is LLP64: long stays 32 bits, so jint is a long, and jlong needs
 * long long. Both compilers that target Windows (MSVC and mingw-w64) read
 * __declspec and __stdcall; on x64 the latter is accepted and ignored, since
 * there is one calling convention, and it keeps the declarations the same as
 * for 32-bit code.
 */
#ifndef NORV_WIN32_JNI_MD_H
#define NORV_WIN32_JNI_MD_H

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef long jint;
typedef long long jlong;
typedef signed char jbyte;

#endif
