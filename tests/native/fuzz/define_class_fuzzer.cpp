// libFuzzer target over defineClass0's inputs on the fake JNIEnv: the name's
// UTF-16 units, the array's size, the offset and the length. Whatever they
// are, the name that reaches DefineClass is the input's modified UTF-8 with
// every "." turned into "/", the bytes are the slice, and no block is left.
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fake_jni.h"
#include "framework_builder.h"
#include "modified_utf8.h"
#include "native_calls.h"
#include "vetl_host.h"

namespace {

const char *const kLibraryTagPrefix = "JDK " VETL_TEST_LIBRARY_SOURCE ":";

// The abort is what libFuzzer takes as a crash, so it saves the input that broke the rule.
void fail(const std::string &what) {
    fprintf(stderr, "defineClass0: %s\n", what.c_str());
    abort();
}

// The input, byte by byte: flags, array size, offset, length, then the name.
struct Input {
    bool nullName = false;
    bool nullBytes = false;
    bool noTerminator = false;
    int arraySize = 0;
    jint offset = 0;
    jint length = 0;
    std::u16string name;
};

// Accepts any input; fewer than four bytes give the defaults, an empty array with an empty name.
// The bytes 00 0A 02 03 41 00 give an array of 10, offset 2, length 3 and the name "A".
Input decode(const uint8_t *data, size_t size) {
    Input input;
    if (size < 4) {
        return input;
    }
    uint8_t flags = data[0];
    input.nullName = (flags & 1) != 0;
    input.nullBytes = (flags & 2) != 0;
    input.noTerminator = (flags & 4) != 0;
    input.arraySize = data[1] % 64;
    // Read as signed, so that 0xFF means -1. The range -128 to 127 reaches both below zero and
    // past the largest array, which has 63 bytes.
    input.offset = static_cast<int8_t>(data[2]);
    if ((flags & 8) != 0) {
        input.offset = (flags & 16) != 0 ? INT_MAX : INT_MIN;  // the end overflows a jint
    }
    input.length = static_cast<int8_t>(data[3]);
    // Units are little-endian and may be lone surrogates or zero; an odd last byte is dropped.
    for (size_t index = 4; index + 1 < size; index += 2) {
        input.name.push_back(static_cast<char16_t>(data[index] | (data[index + 1] << 8)));
    }
    return input;
}

}  // namespace

// Works out from the input alone what must happen, then compares the result, the pending
// exception, the defined class and the blocks left over with it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input input = decode(data, size);
    fakejni::FakeJni jni;
    std::vector<jbyte> content;
    for (int index = 0; index < input.arraySize; index++) {
        // Gives each position a value of its own, so a nonempty slice from a wrong offset can't
        // compare equal.
        content.push_back(static_cast<jbyte>(index ^ 0x5A));
    }
    fakejni::ObjectId bytes = input.nullBytes ? fakejni::kNull : jni.newByteArray(content);
    fakejni::ObjectId name = input.nullName ? fakejni::kNull : jni.newString(input.name);
    jni.setUtfTerminator(input.noTerminator ? fakejni::Terminator::Marker : fakejni::Terminator::Zero);

    fakejni::ObjectId defined = vetltest::callDefineClass(jni, fakejni::kNull, name, bytes, input.offset, input.length);

    // These two cases are decided before the slice is looked at: the call returns null and leaves
    // no exception, even if the offset is bad too.
    bool refused = input.nullBytes || input.length < 0;
    // Summed in 64 bits, since INT_MAX + 3 doesn't fit a jint. For an array of 10, offset 8 with
    // length 3 ends at 11 and is outside, while offset 10 with length 0 is inside.
    bool inside = input.offset >= 0 && int64_t(input.offset) + input.length <= int64_t(content.size());
    bool reaches = !refused && inside;
    if (jni.definedClasses().size() != (reaches ? 1u : 0u)) {
        fail("DefineClass reached " + std::to_string(jni.definedClasses().size()) + " times");
    }
    if ((defined != fakejni::kNull) != reaches) {
        fail("wrong result");
    }
    bool slicePending = !refused && !inside;
    // Checks both directions: the exception must be there for a bad slice, and nothing at all may
    // be pending otherwise.
    if ((jni.pendingClassName() == "java/lang/ArrayIndexOutOfBoundsException") != slicePending ||
        (!slicePending && jni.pendingException() != fakejni::kNull)) {
        fail("wrong pending exception: " + jni.pendingClassName());
    }
    if (reaches) {
        const fakejni::DefinedClass &got = jni.definedClasses()[0];
        std::string expected = fakejni::modifiedUtf8(input.name);
        for (char &c : expected) {
            c = c == '.' ? '/' : c;
        }
        // A null name still defines the class, only without a name; it is no reason to refuse.
        if (got.named != !input.nullName || (!input.nullName && got.name != expected)) {
            fail("name " + got.name + " for " + expected);
        }
        if (got.length != input.length ||
            got.bytes !=
                std::vector<jbyte>(content.begin() + input.offset, content.begin() + input.offset + input.length)) {
            fail("the bytes are not the slice");
        }
    }
    if (vetlhost_liveBlocks(kLibraryTagPrefix) != 0 || vetlhost_badReleases() != 0) {
        fail("blocks left or released wrongly");
    }
    if (!jni.violations().empty()) {
        fail("JNI rule broken: " + jni.violations()[0]);
    }
    return 0;
}
