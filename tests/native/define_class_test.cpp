// defineClass0: the name converted byte for byte, the class bytes copied from
// the slice, and every way it refuses or fails, with the allocator's blocks
// obtained and released per call site.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework_builder.h"
#include "hosted_test.h"
#include "native_calls.h"

namespace {

using fakejni::FakeJni;
using fakejni::kNull;
using fakejni::ObjectId;
using fakejni::Terminator;
using namespace vetltest;

// One row of the tables below, with input and expected outcome together. The defaults describe a
// success: all 16 bytes of the array, the name a.b.C and one block of 16. A row therefore states
// only what differs, and a change to a default reaches every row that leaves it alone.
struct DefineCase {
    const char *what = "";
    // Input.
    bool nullName = false;
    std::u16string name = u"a.b.C";
    bool nullBytes = false;
    bool nullLoader = false;
    int arraySize = 16;
    jint offset = 0;
    jint length = 16;
    int64_t failAllocation = -1;  // allocations of the call before the one that fails; -1 for none
    std::string defineFailure;    // the exception class DefineClass raises, if any
    Terminator terminator = Terminator::Zero;
    bool overrideUtfLength = false;
    jsize utfLength = 0;
    // Expected.
    bool reachesDefineClass = true;
    std::string definedName = "a/b/C";     // as DefineClass receives it
    std::vector<uint64_t> mallocs = {16};  // sizes asked for, in order
    std::string pending;                   // the exception class left pending, if any
    bool checkCalls = false;
    std::vector<std::string> calls;  // the whole JNI log, when checked
};

// Starts from the defaults and lets adjust overwrite fields. Expected values computed from the
// input, such as slashed(c.name), must be set after the input within adjust.
DefineCase row(const char *what, const std::function<void(DefineCase &)> &adjust) {
    DefineCase c;
    c.what = what;
    adjust(c);
    return c;
}

// An ASCII name of `length` characters with a dot at every odd index.
std::u16string dottedName(size_t length) {
    std::u16string name;
    for (size_t index = 0; index < length; index++) {
        // dottedName(5) is "a.b.c". The letters start again at 'a' after 26 of them. As the text
        // is ASCII, its encoded length equals length, which lets the rows place a name right at a
        // size limit.
        name.push_back(index % 2 == 1 ? u'.' : char16_t(u'a' + (index / 2) % 26));
    }
    return name;
}

std::string slashed(const std::u16string &ascii) {
    // Narrows each UTF-16 unit to one char, which is correct for ASCII names only. Rows with wider
    // characters spell out their expected bytes instead.
    std::string text(ascii.begin(), ascii.end());
    for (char &c : text) {
        c = c == '.' ? '/' : c;
    }
    return text;
}

std::vector<jbyte> classBytes(int size) {
    std::vector<jbyte> bytes;
    for (int index = 0; index < size; index++) {
        // Gives 1, 4, 7 and so on. Neighbouring bytes differ, so a slice copied from the wrong
        // offset does not match the expected one.
        bytes.push_back(jbyte(index * 3 + 1));
    }
    return bytes;
}

// The tag of each of the four memory sites, as seen over several calls.
using SiteTags = std::map<std::string, std::set<std::string>>;

void runCase(const DefineCase &c, SiteTags *sites) {
    SCOPED_TRACE(c.what);
    // A new fake for each row, so that its log, pending exception and defined classes start empty.
    // The host's allocator is shared between rows, which is why its log is restarted and its
    // failures cleared below.
    FakeJni jni;
    fakejni::defineFrameworkClasses(jni);
    // Stamps each JNI call with the number of allocator events so far. This is what lets the order
    // of JNI calls and allocations be compared later.
    jni.setStamp(&vetlhost_eventCount);
    ObjectId loader = c.nullLoader ? kNull : jni.newObject(jni.classNamed("java/lang/Object"));
    std::vector<jbyte> content = classBytes(c.arraySize);
    ObjectId bytes = c.nullBytes ? kNull : jni.newByteArray(content);
    ObjectId name = c.nullName ? kNull : jni.newString(c.name);
    jni.setUtfTerminator(c.terminator);
    if (c.overrideUtfLength) {
        jni.overrideUtfLength(c.utfLength);
    }
    if (!c.defineFailure.empty()) {
        jni.failDefineClass(c.defineFailure, "refused");
    }
    if (c.failAllocation >= 0) {
        vetlhost_failAllocation(kLibraryTagPrefix, c.failAllocation);
    }
    vetlhost_startEventLog();
    ObjectId defined = callDefineClass(jni, loader, name, bytes, c.offset, c.length);
    // The events are taken before anything is checked, so that a failed assertion cannot change
    // them. The injected failure is then cleared, or it could hit the next row.
    std::vector<vetlhost_Event> events = allocatorEvents();
    vetlhost_clearFailures();

    // DefineClass may be reached and still raise. Such a row has a recorded definition but a null
    // result.
    bool succeeds = c.reachesDefineClass && c.defineFailure.empty();
    EXPECT_EQ(defined != kNull, succeeds);
    EXPECT_EQ(jni.pendingClassName(), c.pending);
    ASSERT_EQ(jni.definedClasses().size(), c.reachesDefineClass ? 1u : 0u);
    if (c.reachesDefineClass) {
        const fakejni::DefinedClass &got = jni.definedClasses()[0];
        EXPECT_EQ(got.named, !c.nullName);
        if (!c.nullName) {
            EXPECT_EQ(got.name, c.definedName);
        }
        EXPECT_EQ(got.loader, loader);
        EXPECT_EQ(got.length, c.length);
        // The iterators are formed only for rows that reach DefineClass. In the rows that are
        // refused, offset and length may lie outside the array.
        EXPECT_EQ(got.bytes, std::vector<jbyte>(content.begin() + c.offset, content.begin() + c.offset + c.length));
        if (succeeds) {
            EXPECT_EQ(jni.className(defined), c.nullName ? "(unnamed)" : c.definedName);
        }
    }
    if (c.checkCalls) {
        EXPECT_EQ(jni.callTexts(), c.calls);
    }

    // Each block asked for, in order; each one had released once, the name's
    // before the body's.
    std::vector<uint64_t> mallocs;
    std::vector<const vetlhost_Event *> obtained;
    std::vector<const void *> released;
    for (const vetlhost_Event &event : events) {
        if (event.kind == VETLHOST_MALLOC) {
            mallocs.push_back(event.size);
            obtained.push_back(&event);
        } else {
            EXPECT_EQ(event.kind, VETLHOST_FREE);
            released.push_back(event.block);
        }
    }
    EXPECT_EQ(mallocs, c.mallocs);
    std::vector<const void *> expectedReleases;
    // Builds the expected releases by walking the requests backwards: body then name obtained
    // gives name then body released. A failed request has a null block and is skipped. The
    // decrement inside the condition ends the loop at 0 without an unsigned wrap.
    for (size_t index = obtained.size(); index-- > 0;) {
        if (obtained[index]->block != nullptr) {
            expectedReleases.push_back(obtained[index]->block);
        }
    }
    EXPECT_EQ(released, expectedReleases) << "the name's block, then the body";
    EXPECT_EQ(vetlhost_liveBlocks(kLibraryTagPrefix), 0) << leakReport();

    // The body is obtained before the slice is copied into it.
    for (const fakejni::Call &call : jni.calls()) {
        if (call.function == "GetByteArrayRegion") {
            // A stamp of 1 means that exactly one allocator event came before the copy, and the
            // first event is the request for the body.
            EXPECT_EQ(call.stamp, 1);
        }
    }
    const char *roles[] = {"body obtained", "name obtained"};
    // The first request is for the body and the second, made only for long names, is for the name.
    // A failed request counts too, as its tag was logged.
    for (size_t index = 0; index < obtained.size() && index < 2; index++) {
        (*sites)[roles[index]].insert(obtained[index]->tag);
    }
    for (const vetlhost_Event &event : events) {
        if (event.kind != VETLHOST_FREE) {
            continue;
        }
        // Both blocks are live at the same time, so their addresses differ and the address alone
        // tells which of the two is being released.
        bool body = !obtained.empty() && event.block == obtained[0]->block;
        (*sites)[body ? "body released" : "name released"].insert(event.tag);
    }
    expectNoViolations(jni);
}

// Four memory sites, each always under the same tag, no two alike.
void expectFourSites(const SiteTags &sites) {
    std::set<std::string> all;
    for (const auto &site : sites) {
        // A site whose tag varies between calls fails here. If two sites shared one tag, the
        // merged set would hold 3 tags for 4 sites and the last check would fail.
        EXPECT_EQ(site.second.size(), 1u) << site.first;
        all.insert(site.second.begin(), site.second.end());
    }
    // The name's two sites appear only when a name needs a heap block. Each table must therefore
    // keep at least one row with a name of 128 encoded bytes or more that gets its block.
    EXPECT_EQ(sites.size(), 4u);
    EXPECT_EQ(all.size(), sites.size());
}

using DefineClass = HostedTest;

TEST_F(DefineClass, NameReachesDefineClassWithEveryDotTurnedIntoASlash) {
    const std::string kSupplementary = "\xED\xA0\xB4\xED\xB4\x9E";  // U+1D11E as two surrogates
    const std::vector<DefineCase> cases = {
        row("dotted name",
            [](DefineCase &c) {
                c.checkCalls = true;
                // The bytes are copied and checked for an exception before the name is looked at.
                // "a.b.C" has 5 characters, hence the region 0,5.
                c.calls = {"GetByteArrayRegion 0,16", "ExceptionOccurred",      "GetStringUTFLength",
                           "GetStringLength",         "GetStringUTFRegion 0,5", "DefineClass a/b/C"};
            }),
        row("no dots",
            [](DefineCase &c) {
                c.name = u"Plain";
                c.definedName = "Plain";
            }),
        row("only dots",
            [](DefineCase &c) {
                c.name = u"...";
                c.definedName = "///";
            }),
        row("two-byte characters",
            [](DefineCase &c) {
                c.name = u"\u00e9t\u00e9.x";
                c.definedName = "\xC3\xA9t\xC3\xA9/x";
            }),
        row("continuation bytes that are a dot with the high bit set",
            [](DefineCase &c) {
                // Both characters end in the byte 0xAE, which is 0x2E, the dot, with its top bit
                // set. Those bytes have to survive while the real dot between them changes.
                c.name = u"\u00ae.\u042e";
                c.definedName = "\xC2\xAE/\xD0\xAE";
            }),
        row("three-byte characters",
            [](DefineCase &c) {
                c.name = u"\u4e2d.\u6587.C";
                c.definedName = "\xE4\xB8\xAD/\xE6\x96\x87/C";
            }),
        row("supplementary characters",
            [&](DefineCase &c) {
                c.name = u"\U0001D11E.a.\U0001D11E";
                c.definedName = kSupplementary + "/a/" + kSupplementary;
            }),
        row("all widths mixed",
            [&](DefineCase &c) {
                c.name = u"a\u00e9.\u4e2d.\U0001D11E.z";
                c.definedName = "a\xC3\xA9/\xE4\xB8\xAD/" + kSupplementary + "/z";
            }),
        row("U+0000 in the name",
            [](DefineCase &c) {
                // The length 4 is given explicitly, since a constructor without it would stop at
                // the U+0000. In modified UTF-8 that character is C0 80, so no zero byte cuts the
                // name short.
                c.name = std::u16string(u"a\0.b", 4);
                c.definedName = "a\xC0\x80/b";
            }),
        row("127 encoded bytes: on the stack",
            [](DefineCase &c) {
                c.name = dottedName(127);
                c.definedName = slashed(c.name);
            }),
        row("128 encoded bytes: a heap block of 129",
            [](DefineCase &c) {
                c.name = dottedName(128);
                c.definedName = slashed(c.name);
                // 128 bytes and a terminator make 129. One byte less, in the row above, needs no
                // second block.
                c.mallocs = {16, 129};
            }),
        row("100 characters in 150 encoded bytes: a heap block of 151",
            [](DefineCase &c) {
                c.name.clear();
                c.definedName.clear();
                for (int index = 0; index < 50; index++) {
                    // Each pair is 2 characters but 3 bytes, so 50 pairs give 100 characters and
                    // 150 bytes, plus 1 for the terminator. A size taken from the character count
                    // would be too small.
                    c.name += u"\u00e9.";
                    c.definedName += "\xC3\xA9/";
                }
                c.mallocs = {16, 151};
            }),
        row("a VM that writes no terminator, short name", [](DefineCase &c) { c.terminator = Terminator::None; }),
        row("a VM that writes a marker in place of the terminator, short name",
            [](DefineCase &c) { c.terminator = Terminator::Marker; }),
        row("a VM that writes a marker in place of the terminator, long name",
            [](DefineCase &c) {
                c.terminator = Terminator::Marker;
                c.name = dottedName(200);
                c.definedName = slashed(c.name);
                c.mallocs = {16, 201};
            }),
        row("a VM that writes no terminator, long name",
            [](DefineCase &c) {
                c.terminator = Terminator::None;
                c.name = dottedName(128);
                c.definedName = slashed(c.name);
                c.mallocs = {16, 129};
            }),
    };
    SiteTags sites;
    for (const DefineCase &c : cases) {
        runCase(c, &sites);
    }
    expectFourSites(sites);
}

TEST_F(DefineClass, RefusalsAndFailuresReleaseEveryBlock) {
    const std::vector<DefineCase> cases = {
        row("a null name reaches DefineClass as null",
            [](DefineCase &c) {
                c.nullName = true;
                c.checkCalls = true;
                c.calls = {"GetByteArrayRegion 0,16", "ExceptionOccurred", "DefineClass (null)"};
            }),
        row("a null loader is passed on", [](DefineCase &c) { c.nullLoader = true; }),
        row("a slice inside the array",
            [](DefineCase &c) {
                c.offset = 3;
                c.length = 9;
                c.mallocs = {9};
            }),
        row("a length of 0 with a block",
            [](DefineCase &c) {
                c.length = 0;
                // A request for 0 bytes is still made. When it yields a block, DefineClass is
                // reached with an empty body.
                c.mallocs = {0};
            }),
        row("a length of 0 without a block",
            [](DefineCase &c) {
                c.length = 0;
                c.failAllocation = 0;
                c.reachesDefineClass = false;
                c.mallocs = {0};
                // The list of calls is left empty on purpose: checking it then demands that no JNI
                // function was called at all.
                c.checkCalls = true;
            }),
        row("a negative length",
            [](DefineCase &c) {
                c.length = -1;
                c.reachesDefineClass = false;
                // A negative length is turned down before any block is asked for, and no exception
                // is left pending.
                c.mallocs = {};
                c.checkCalls = true;
            }),
        row("a null array",
            [](DefineCase &c) {
                c.nullBytes = true;
                c.reachesDefineClass = false;
                c.mallocs = {};
                c.checkCalls = true;
            }),
        row("a slice past the end",
            [](DefineCase &c) {
                c.arraySize = 8;
                c.offset = 5;
                c.length = 10;
                c.reachesDefineClass = false;
                // 5 + 10 = 15 lies past the 8 bytes. The range is judged by GetByteArrayRegion and
                // not beforehand, so the block of 10 has already been obtained and has to be
                // released.
                c.mallocs = {10};
                c.pending = "java/lang/ArrayIndexOutOfBoundsException";
                c.checkCalls = true;
                c.calls = {"GetByteArrayRegion 5,10", "ExceptionOccurred", "DeleteLocalRef"};
            }),
        row("a negative offset",
            [](DefineCase &c) {
                c.offset = -1;
                c.length = 2;
                c.reachesDefineClass = false;
                c.mallocs = {2};
                c.pending = "java/lang/ArrayIndexOutOfBoundsException";
            }),
        row("an offset whose end overflows",
            [](DefineCase &c) {
                // In 32 bits INT_MAX + 2 would wrap to a negative end and could pass a range
                // check. The fake adds in 64 bits and raises the exception.
                c.offset = INT_MAX;
                c.length = 2;
                c.reachesDefineClass = false;
                c.mallocs = {2};
                c.pending = "java/lang/ArrayIndexOutOfBoundsException";
            }),
        row("DefineClass fails, short name",
            [](DefineCase &c) {
                c.defineFailure = "java/lang/LinkageError";
                c.pending = c.defineFailure;
            }),
        row("DefineClass fails, long name",
            [](DefineCase &c) {
                c.defineFailure = "java/lang/ClassFormatError";
                c.pending = c.defineFailure;
                c.name = dottedName(300);
                c.definedName = slashed(c.name);
                c.mallocs = {16, 301};
            }),
        row("no block for the body",
            [](DefineCase &c) {
                c.failAllocation = 0;
                // The expected sizes keep their default of 16, because a request that fails is
                // logged with its size as well.
                c.reachesDefineClass = false;
                c.checkCalls = true;
            }),
        row("no block for the name",
            [](DefineCase &c) {
                // The 1 lets the body's request through and fails the name's. The body then has to
                // be released, and no characters of the name may be copied, so the calls stop
                // after the two length queries.
                c.failAllocation = 1;
                c.name = dottedName(128);
                c.reachesDefineClass = false;
                c.mallocs = {16, 129};
                c.checkCalls = true;
                c.calls = {"GetByteArrayRegion 0,16", "ExceptionOccurred", "GetStringUTFLength", "GetStringLength"};
            }),
        row("an encoded length that does not fit a jsize",
            [](DefineCase &c) {
                c.overrideUtfLength = true;
                // A negative value stands for a length too large for a jsize. Only the body's
                // block may be asked for, and DefineClass must not be reached.
                c.utfLength = -1;
                c.reachesDefineClass = false;
                c.checkCalls = true;
                c.calls = {"GetByteArrayRegion 0,16", "ExceptionOccurred", "GetStringUTFLength", "GetStringLength"};
            }),
    };
    SiteTags sites;
    for (const DefineCase &c : cases) {
        runCase(c, &sites);
    }
    expectFourSites(sites);
}

}  // namespace
