/*
 * The flat records that describe providers and probes to the host VM at
 * activation. They are a binary interface with the host: every offset is fixed.
 */
#ifndef NORV_TRACING_DTRACE_DTRACE_RECORDS_H
#define NORV_TRACING_DTRACE_DTRACE_RECORDS_H

#include <stddef.h>

#include <jni.h>

struct AttributeTriple {
    jint nameStability;    // offset 0
    jint dataStability;    // offset 4
    jint dependencyClass;  // offset 8
};

struct ProbeRecord {
    jmethodID method;            // offset 0
    jstring function;            // offset 8
    jstring name;                // offset 16
    unsigned char reserved[32];  // offset 24, zero; the library never writes it
};

struct ProviderRecord {
    jstring name;                        // offset 0
    ProbeRecord *probes;                 // offset 8, probeCount records
    jint probeCount;                     // offset 16
    AttributeTriple providerAttributes;  // offset 20
    AttributeTriple moduleAttributes;    // offset 32
    AttributeTriple functionAttributes;  // offset 44
    AttributeTriple nameAttributes;      // offset 56
    AttributeTriple argsAttributes;      // offset 68
    unsigned char reserved[32];          // offset 80, zero; the library never writes it
};

static_assert(sizeof(jint) == 4 && sizeof(jstring) == 8 && sizeof(jmethodID) == 8,
              "the records are laid out for 64-bit code");

static_assert(sizeof(AttributeTriple) == 12, "AttributeTriple is 12 bytes");
static_assert(alignof(AttributeTriple) == 4, "AttributeTriple is aligned to 4");
static_assert(offsetof(AttributeTriple, nameStability) == 0, "AttributeTriple layout");
static_assert(offsetof(AttributeTriple, dataStability) == 4, "AttributeTriple layout");
static_assert(offsetof(AttributeTriple, dependencyClass) == 8, "AttributeTriple layout");

static_assert(sizeof(ProbeRecord) == 56, "ProbeRecord arrays have a stride of 56");
static_assert(offsetof(ProbeRecord, method) == 0, "ProbeRecord layout");
static_assert(offsetof(ProbeRecord, function) == 8, "ProbeRecord layout");
static_assert(offsetof(ProbeRecord, name) == 16, "ProbeRecord layout");
static_assert(offsetof(ProbeRecord, reserved) == 24, "ProbeRecord layout");

static_assert(sizeof(ProviderRecord) == 112, "ProviderRecord arrays have a stride of 112");
static_assert(offsetof(ProviderRecord, name) == 0, "ProviderRecord layout");
static_assert(offsetof(ProviderRecord, probes) == 8, "ProviderRecord layout");
static_assert(offsetof(ProviderRecord, probeCount) == 16, "ProviderRecord layout");
static_assert(offsetof(ProviderRecord, providerAttributes) == 20, "ProviderRecord layout");
static_assert(offsetof(ProviderRecord, moduleAttributes) == 32, "ProviderRecord layout");
static_assert(offsetof(ProviderRecord, functionAttributes) == 44, "ProviderRecord layout");
static_assert(offsetof(ProviderRecord, nameAttributes) == 56, "ProviderRecord layout");
static_assert(offsetof(ProviderRecord, argsAttributes) == 68, "ProviderRecord layout");
static_assert(offsetof(ProviderRecord, reserved) == 80, "ProviderRecord layout");

#endif
