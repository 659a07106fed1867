/*
 * What the host asks of the JVM besides the records it is handed: the text of
 * a Java string as real UTF-8 and back, a system property read or set, a
 * line in the application's log, and the tool interface it reads methods
 * with. The last three are the host's own questions, not the
 * caller's: an exception they raise is cleared and the host goes on without
 * (no property, no log line), so that neither changes what the caller sees.
 */
#ifndef VETL_USDT_JAVA_SERVICES_H
#define VETL_USDT_JAVA_SERVICES_H

#include <jni.h>
#include <jvmti.h>

#include <string>

namespace usdt {

// The string's UTF-16 as real UTF-8; null stays "". False with an exception
// pending.
bool copyName(JNIEnv *env, jstring text, std::string *into);

// A Java string of a real UTF-8 text; null with an exception pending.
jstring javaString(JNIEnv *env, const std::string &utf8);

// System.getProperty(name), "" when it is unset, cannot be read, or env is null.
std::string systemProperty(JNIEnv *env, const char *name);

// System.setProperty(name, utf8); nothing where it cannot be set.
void setSystemProperty(JNIEnv *env, const char *name, const std::string &utf8);

// The host's one JVMTI environment, got at the first call; null where the
// JVM offers none.
jvmtiEnv *toolInterface(JNIEnv *env);

// A WARNING through System.getLogger("norv.tracing.dtrace.usdt"), so that it
// reaches whatever logging the application uses; nothing where env is null.
void logWarning(JNIEnv *env, const std::string &utf8);

}  // namespace usdt

#endif
