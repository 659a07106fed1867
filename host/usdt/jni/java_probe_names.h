/*
 * The Java names of a probe's method for the probe section (probe_section.h):
 * its interface, name and descriptor, and its parameters' types, kinds and
 * names, the names through reflection where the class file has them
 * (javac -parameters). Asked at activation; what cannot be learned stays
 * empty, and the activation goes on as before.
 */
#ifndef VETL_USDT_JAVA_PROBE_NAMES_H
#define VETL_USDT_JAVA_PROBE_NAMES_H

#include <jni.h>
#include <jvmti.h>

#include "probe_section.h"

namespace usdt {

// Never leaves an exception pending; a null method gives nothing. Without a
// tool the JVM's JVMTI is asked for one.
void describeJavaProbe(JNIEnv *env, jvmtiEnv *tool, jmethodID method, JavaProbe *java);

}  // namespace usdt

#endif
