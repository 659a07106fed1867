/*
 * What the native benchmarks and the instruction counts run on: the fake
 * JNIEnv with the framework's classes, providers of a given shape built in
 * it, and the check that the reference host registered all of them.
 */
#ifndef VETL_BENCH_FAKE_WORKLOADS_H
#define VETL_BENCH_FAKE_WORKLOADS_H

#include <string>

#include "fake_jni.h"
#include "framework_builder.h"

namespace vetlbench {

struct Workload {
    int providers = 0;
    int probesEach = 0;
    fakejni::ObjectId moduleName = fakejni::kNull;
    fakejni::BuiltProviders built;
};

// The process's one fake, with the framework's classes defined.
fakejni::FakeJni &fake();

// Providers "provider<i>" with probes "function<i>_<j>", "probe<i>_<j>".
Workload buildWorkload(fakejni::FakeJni &jni, int providers, int probesEach);

// Empty when the live activation holds every provider and probe of the
// workload, by name and method; otherwise what differs.
std::string registrationMismatch(fakejni::FakeJni &jni, jlong handle, const Workload &workload);

}  // namespace vetlbench

#endif
