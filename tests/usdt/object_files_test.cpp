// The object directory and the files in it: which directories are refused and
// why, the walk through symbolic links and "..", a truncated, tampered or
// foreign file replaced before anything loads it, a foreign file that a
// process maps left alone, long names cut to what file and memfd names allow,
// a full directory falling back to memory, the bound on loaded objects, and
// the sweep's rule.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "elf_reader.h"
#include "loaded_object.h"
#include "object_directory.h"
#include "object_files.h"
#include "test_files.h"
#include "usdt_registry.h"

namespace {

char probeMethod = 0;  // its address is the method key

// lstat looks at the name itself, so a symbolic link counts as existing even when its target is
// gone.
bool exists(const std::string &path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

// Keeps the permission bits with set-id and sticky, so a sticky shared directory reads as 01777. A
// missing path gives 0, which no expected mode here equals.
mode_t modeOf(const std::string &path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// A file that cannot be opened reads as an empty string, so comparisons with expected bytes fail
// rather than crash.
std::string contentsOf(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Unlinking first and creating with O_EXCL gives a new file and never writes through a link left
// at the name. The final mode is set by chmod, because the umask could strip bits from the mode
// given to open. A failed assertion in here leaves only this helper, so the caller runs on unless
// it checks for it.
void writeFile(const std::string &path, const std::string &bytes, mode_t mode = 0500) {
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// The inode of the file this process maps at the given path, or 0.
ino_t mappedInode(const std::string &path) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        // The path is the last field of a maps line, so the line's end is compared. A mapped file
        // that has been unlinked gets " (deleted)" after its path and does not match, which is how
        // a replaced file is told from its successor.
        if (line.size() > path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0) {
            std::istringstream fields(line);
            std::string range, permissions, offset, device;
            unsigned long inode = 0;
            // The inode is the fifth field: "7f00-7f10 r-xp 00000000 08:01 4242 /d/x.so" gives
            // 4242.
            fields >> range >> permissions >> offset >> device >> inode;
            return static_cast<ino_t>(inode);
        }
    }
    return 0;
}

// One provider with one probe of one signed argument. The same name gives the same object whatever
// the directory, which the store tests rely on to know an object's file name and bytes beforehand.
// Another name gives another object.
usdt::ActivationRequest oneProvider(const std::string &directory, const std::string &name = "store") {
    usdt::ActivationRequest request;
    request.directory = directory;
    request.providers.push_back(
        usdt::ProviderRequest{name, {usdt::ProbeRequest{&probeMethod, "f", "fired", {usdt::ArgumentKind::SIGNED}}}});
    return request;
}

// ---- Which directories are used, and why the others are not.

struct DirectoryCase {
    const char *title;
    // Runs in an empty root before the directory is opened. Its assertions return from the lambda
    // alone, so the test checks for fatal failures afterwards.
    std::function<void(const std::string &root)> setUp;
    const char *path;     // under the case's own root
    // Also chooses the half of the test that runs: refusal and fallback to memory, or use of the
    // directory.
    const char *refusal;  // a part of the reason; "" when the directory is used
    const char *checked;  // the checked path under the root, when used
    bool needsRoot;       // to give a file to another user
};

// The refusals in the table spell this number out, so both must change together.
constexpr uid_t kOtherUser = 54321;  // any uid but ours and root's

// The mode is set by chmod because mkdir applies the umask, which would usually turn 0777 or 0770
// into something the checks accept.
void makeDirectory(const std::string &path, mode_t mode) {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// Paths and reasons are relative to a root that is new for each case. A refused case leaves the
// checked path empty. Test names come from the position in this table, so inserting a case
// renumbers those after it.
const DirectoryCase kDirectoryCases[] = {
    {"missing directories are made, 0700", [](const std::string &) {}, "a/b/objects", "", "a/b/objects", false},
    {"the object directory may not be a symbolic link",
     [](const std::string &root) {
         makeDirectory(root + "/real", 0700);
         ASSERT_EQ(symlink("real", (root + "/link").c_str()), 0);
     },
     "link", "link is a symbolic link; name the directory itself", "", false},
    {"a symbolic link of this user's on the way is followed",
     [](const std::string &root) {
         makeDirectory(root + "/real", 0700);
         ASSERT_EQ(symlink((root + "/real").c_str(), (root + "/via").c_str()), 0);
     },
     "via/objects", "", "real/objects", false},
    {"a relative symbolic link and .. on the way",
     [](const std::string &root) {
         makeDirectory(root + "/a", 0700);
         makeDirectory(root + "/b", 0700);
         // The link leads from a to b, so ".." after it means b's parent, the root, and the path
         // ends at a/objects. Dropping "up/.." as text would give a/a/objects instead, which is
         // what this case tells apart.
         ASSERT_EQ(symlink("../b", (root + "/a/up").c_str()), 0);
     },
     "a/up/../a/./objects", "", "a/objects", false},
    {"a group-writable object directory", [](const std::string &root) { makeDirectory(root + "/objects", 0770); },
     "objects", "objects is writable by its group or by others", "", false},
    {"a world-writable object directory, sticky or not",
     [](const std::string &root) { makeDirectory(root + "/objects", 01777); }, "objects",
     "objects is writable by its group or by others", "", false},
    {"a world-writable directory on the way without the sticky bit",
     [](const std::string &root) { makeDirectory(root + "/shared", 0777); }, "shared/objects",
     "shared is writable by its group or by others, without the sticky bit", "", false},
    {"a group-writable directory on the way without the sticky bit",
     [](const std::string &root) { makeDirectory(root + "/shared", 0770); }, "shared/objects",
     "shared is writable by its group or by others, without the sticky bit", "", false},
    {"a world-writable directory on the way with the sticky bit, as /tmp",
     [](const std::string &root) { makeDirectory(root + "/shared", 01777); }, "shared/objects", "", "shared/objects",
     false},
    {"a file where a directory is expected", [](const std::string &root) { writeFile(root + "/file", "x", 0600); },
     "file/objects", "file is not a directory", "", false},
    {"a directory on the way owned by another user",
     [](const std::string &root) {
         makeDirectory(root + "/theirs", 0755);
         ASSERT_EQ(chown((root + "/theirs").c_str(), kOtherUser, kOtherUser), 0);
     },
     "theirs/objects", "theirs is owned by uid 54321, neither root nor this user", "", true},
    {"an object directory owned by another user",
     [](const std::string &root) {
         makeDirectory(root + "/objects", 0700);
         ASSERT_EQ(chown((root + "/objects").c_str(), kOtherUser, kOtherUser), 0);
     },
     "objects", "objects is owned by uid 54321, not by this user", "", true},
    {"a symbolic link on the way owned by another user",
     [](const std::string &root) {
         makeDirectory(root + "/real", 0700);
         ASSERT_EQ(symlink((root + "/real").c_str(), (root + "/via").c_str()), 0);
         // lchown changes the link itself. chown would follow it and give away the directory
         // behind it, which is a different case.
         ASSERT_EQ(lchown((root + "/via").c_str(), kOtherUser, kOtherUser), 0);
     },
     "via/objects", "via is a symbolic link owned by uid 54321, neither root nor this user", "", true},
};

// googletest finds this by its name and prints the title in place of the raw bytes of the struct.
void PrintTo(const DirectoryCase &which, std::ostream *out) { *out << which.title; }

class ObjectDirectory : public ::testing::TestWithParam<DirectoryCase> {};

// Each case is tried twice: directly through openObjectDirectory, for the descriptor, the checked
// path and the reason, and then through a registry, for where the object really ends up.
TEST_P(ObjectDirectory, IsUsedOnlyWhereNoOtherUserCanRenameItsEntries) {
    const DirectoryCase &which = GetParam();
    if (which.needsRoot && geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a file to another user";
    }
    usdttest::TempDirectory root;
    which.setUp(root.path());
    if (HasFatalFailure()) {
        return;
    }
    std::string checked, error;
    int fd = usdt::openObjectDirectory(root.path() + "/" + which.path, &checked, &error);
    if (which.refusal[0] != '\0') {
        EXPECT_LT(fd, 0);
        EXPECT_NE(error.find(which.refusal), std::string::npos) << error;
        // The message names the path as the caller gave it, before any link is resolved, so users
        // recognise their own setting. The reason after it names the component at fault.
        EXPECT_EQ(error.rfind(root.path() + "/" + which.path + ": not used for USDT objects: ", 0), 0u) << error;
        // And activation goes on from memory, saying why.
        usdt::Registry registry;
        // A refused directory does not fail the activation: the handle is valid, the one object is
        // listed as in memory with the same reason, and its path is under /proc.
        usdt::ActivationOutcome outcome = registry.activate(oneProvider(root.path() + "/" + which.path));
        ASSERT_NE(outcome.handle, 0) << outcome.failure;
        ASSERT_EQ(outcome.inMemory.size(), 1u);
        EXPECT_NE(outcome.inMemory[0].find(which.refusal), std::string::npos) << outcome.inMemory[0];
        EXPECT_EQ(registry.objects().at(0).rfind("/proc/", 0), 0u);
        return;
    }
    ASSERT_GE(fd, 0) << error;
    close(fd);
    // The checked path has its links and dots resolved, so "via/objects" comes back as
    // "real/objects".
    EXPECT_EQ(checked, root.path() + "/" + which.checked);
    // In every accepted case the last directory did not exist before the call, so this is the mode
    // it was created with.
    EXPECT_EQ(modeOf(checked), 0700u);
    usdt::Registry registry;
    usdt::ActivationOutcome outcome = registry.activate(oneProvider(root.path() + "/" + which.path));
    ASSERT_NE(outcome.handle, 0) << outcome.failure;
    // The message is evaluated only when the expectation fails, and then the list has a first
    // element.
    EXPECT_TRUE(outcome.inMemory.empty()) << outcome.inMemory[0];
    // The request still holds the unresolved path, yet the object must be loaded by the checked
    // one. Loading through the original path would follow links again after they were checked.
    EXPECT_EQ(registry.objects().at(0).rfind(checked + "/store-", 0), 0u) << registry.objects()[0];
}

INSTANTIATE_TEST_SUITE_P(Cases, ObjectDirectory, ::testing::ValuesIn(kDirectoryCases),
                         [](const ::testing::TestParamInfo<DirectoryCase> &info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // titles cannot serve and the index does.
                             return "case" + std::to_string(info.index);
                         });

TEST(ObjectDirectory, ARelativePathIsRefused) {
    std::string checked, error;
    EXPECT_LT(usdt::openObjectDirectory("relative/objects", &checked, &error), 0);
    // Compared whole, as no component of the path is looked at before this refusal.
    EXPECT_EQ(error, "relative/objects: not used for USDT objects: not an absolute path");
}

// The default's candidates by environment, in order; <temp> is a folder of
// the run's own that exists, <temp>/gone one that does not. Nothing is made:
// the directories themselves are opened by the walk (cases above), and the
// whole choice is run as service users in tests/usdt/java.
struct CandidatesCase {
    const char *cacheDirectory;  // null: unset
    const char *xdgCacheHome;
    const char *home;
    std::vector<std::string> expected;  // <per-user>: /var/tmp/vetl-<uid>/usdt
    const char *passedOver;             // in the reasons, or null for none
};

TEST(ObjectDirectory, TheDefaultsCandidatesFollowTheEnvironment) {
    const std::vector<CandidatesCase> cases = {
        {"<temp>:<temp>/second", "/some/cache", "<temp>", {"<temp>/vetl/usdt"}, nullptr},
        {"<temp>/gone",
         "/some/cache",
         "<temp>",
         {"/some/cache/vetl/usdt"},
         "CACHE_DIRECTORY names <temp>/gone, which is not an existing directory"},
        {"relative",
         nullptr,
         "<temp>/",
         {"<temp>/.cache/vetl/usdt", "<per-user>"},
         "does not begin with an absolute path"},
        {nullptr, "relative", "<temp>", {"<temp>/.cache/vetl/usdt", "<per-user>"}, nullptr},  // not absolute (XDG)
        {nullptr, nullptr, "/", {"<per-user>"}, "the home (from HOME) is /, where no .cache is made"},
        {nullptr, nullptr, "<temp>/gone", {"<per-user>"}, "does not exist, and a home is never made"},
    };
    const char *names[] = {"CACHE_DIRECTORY", "XDG_CACHE_HOME", "HOME"};
    std::string saved[3];
    bool wasSet[3];
    for (int index = 0; index < 3; index++) {
        wasSet[index] = getenv(names[index]) != nullptr;
        saved[index] = wasSet[index] ? getenv(names[index]) : "";
    }
    usdttest::TempDirectory temp;
    auto expand = [&](std::string text) {
        for (size_t at; (at = text.find("<temp>")) != std::string::npos;) {
            text.replace(at, 6, temp.path());
        }
        return text;
    };
    const std::string perUser = "/var/tmp/vetl-" + std::to_string(geteuid()) + "/usdt";
    for (const CandidatesCase &each : cases) {
        const char *values[] = {each.cacheDirectory, each.xdgCacheHome, each.home};
        for (int index = 0; index < 3; index++) {
            if (values[index] == nullptr) {
                unsetenv(names[index]);
            } else {
                setenv(names[index], expand(values[index]).c_str(), 1);
            }
        }
        std::vector<std::string> expected;
        for (const std::string &path : each.expected) {
            expected.push_back(path == "<per-user>" ? perUser : expand(path));
        }
        std::vector<std::string> passedOver;
        EXPECT_EQ(usdt::objectDirectoryCandidates(&passedOver), expected) << expand(each.home);
        std::string reasons;
        for (const std::string &reason : passedOver) {
            reasons += reason + "\n";
        }
        if (each.passedOver == nullptr) {
            EXPECT_TRUE(passedOver.empty()) << reasons;
        } else {
            EXPECT_NE(reasons.find(expand(each.passedOver)), std::string::npos) << reasons;
        }
    }
    EXPECT_EQ(usdttest::TempDirectory::entries(temp.path()), std::vector<std::string>()) << "something was made";
    for (int index = 0; index < 3; index++) {
        if (wasSet[index]) {
            setenv(names[index], saved[index].c_str(), 1);
        } else {
            unsetenv(names[index]);
        }
    }
}

// ---- The files: what is found at an object's name before it is loaded.

class ObjectStore : public ::testing::Test {
  protected:
    // Activates the request once elsewhere to learn the file name and the bytes, then makes an
    // empty directory where each test puts what it likes at that name. A fatal failure here keeps
    // the test body from running.
    void SetUp() override {
        // The expected bytes, from a directory of the test's own.
        usdt::Registry registry;
        usdt::ActivationOutcome outcome = registry.activate(oneProvider(reference.path() + "/objects"));
        ASSERT_NE(outcome.handle, 0) << outcome.failure;
        referencePath = registry.objects().at(0);
        expected = contentsOf(referencePath);
        name = referencePath.substr(referencePath.rfind('/') + 1);
        ASSERT_FALSE(expected.empty());
        // Released before the test, so that the object mapped later comes from the directory under
        // test.
        registry.dispose(outcome.handle);
        directory = store.path() + "/objects";
        // The mode matters: a directory writable by its group or by others would be refused, and
        // the object would come from memory.
        ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
        path = directory + "/" + name;
    }

    // Two directories, so that the reference copy is not found where the object under test is
    // looked for.
    usdttest::TempDirectory reference, store;
    std::string referencePath, expected, name, directory, path;
};

// Something that stands at the object's name but is not acceptable as the object: wrong bytes,
// wrong permissions or the wrong kind of file.
struct FoundAtTheName {
    const char *title;
    std::function<void(const std::string &path, const std::string &expected)> place;
};

const FoundAtTheName kFoundAtTheName[] = {
    {"truncated", [](const std::string &path,
                     const std::string &expected) { writeFile(path, expected.substr(0, expected.size() / 2)); }},
    {"empty", [](const std::string &path, const std::string &) { writeFile(path, ""); }},
    {"one byte changed",
     [](const std::string &path, const std::string &expected) {
         std::string tampered = expected;
         // XOR with a value other than 0 always changes the byte. The size stays right, so only a
         // comparison of contents can notice.
         tampered[tampered.size() / 2] ^= 0x5a;
         writeFile(path, tampered);
     }},
    {"one byte more", [](const std::string &path, const std::string &expected) { writeFile(path, expected + "x"); }},
    {"the right bytes, writable by others",
     [](const std::string &path, const std::string &expected) { writeFile(path, expected, 0777); }},
    {"a symbolic link to the right bytes elsewhere",
     [](const std::string &path, const std::string &expected) {
         // The link leads to exactly the right bytes, so a check that follows links would accept
         // it. The target is kept beside the link to show later that it was left alone.
         writeFile(path + ".elsewhere", expected);
         ASSERT_EQ(symlink((path + ".elsewhere").c_str(), path.c_str()), 0);
     }},
};

void PrintTo(const FoundAtTheName &which, std::ostream *out) { *out << which.title; }

class ObjectStoreReplaces : public ObjectStore, public ::testing::WithParamInterface<FoundAtTheName> {};

// Whatever stood at the name, the outcome is the same: a regular file with the expected bytes and
// mode 0500 at that very name, loaded from there and not from memory.
TEST_P(ObjectStoreReplaces, WhatIsNotExactlyTheObjectBeforeLoadingIt) {
    GetParam().place(path, expected);
    if (HasFatalFailure()) {
        return;
    }
    usdt::Registry registry;
    usdt::ActivationOutcome outcome = registry.activate(oneProvider(directory));
    ASSERT_NE(outcome.handle, 0) << outcome.failure;
    EXPECT_TRUE(outcome.inMemory.empty()) << outcome.inMemory[0];
    ASSERT_EQ(registry.objects().at(0), path);
    EXPECT_EQ(contentsOf(path), expected) << "replaced by the object's own bytes";
    EXPECT_EQ(modeOf(path), 0500u);
    struct stat file;
    // lstat, so that a link still standing at the name fails the regular-file check below instead
    // of passing through its target.
    ASSERT_EQ(lstat(path.c_str(), &file), 0);
    ASSERT_TRUE(S_ISREG(file.st_mode));
    // Equal bytes on disk do not show what was loaded. The inode in the process's own maps does:
    // loading first and replacing afterwards would leave the old file mapped.
    EXPECT_EQ(mappedInode(path), file.st_ino) << "what is loaded is the new file";
    // True for the symbolic link case alone, since no other case makes this file.
    if (exists(path + ".elsewhere")) {
        EXPECT_EQ(contentsOf(path + ".elsewhere"), expected) << "a link's target is never touched";
    }
    registry.dispose(outcome.handle);
}

INSTANTIATE_TEST_SUITE_P(Cases, ObjectStoreReplaces, ::testing::ValuesIn(kFoundAtTheName),
                         [](const ::testing::TestParamInfo<FoundAtTheName> &info) {
                             return "case" + std::to_string(info.index);
                         });

// The counterpart of the replacements: with the right bytes and mode in place, the inode noted
// before activation is the one mapped afterwards, so the file was not written anew.
TEST_F(ObjectStore, AnExistingFileOfExactlyItsBytesIsLoadedAsItIs) {
    writeFile(path, expected);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    usdt::Registry registry;
    usdt::ActivationOutcome outcome = registry.activate(oneProvider(directory));
    ASSERT_NE(outcome.handle, 0) << outcome.failure;
    EXPECT_EQ(mappedInode(path), before.st_ino);
    EXPECT_EQ(usdttest::TempDirectory::entries(directory), std::vector<std::string>{name}) << "no temporary left";
    registry.dispose(outcome.handle);
}

// A process that maps the file holds it shared: a foreign file there is left
// to it, and this activation loads from memory, saying why.
TEST_F(ObjectStore, AForeignFileThatAProcessMapsIsLeftAndTheObjectComesFromMemory) {
    // The same length with another last byte, so the difference shows in the contents and not in
    // the size.
    const std::string foreign = expected.substr(0, expected.size() - 1) + "!";
    writeFile(path, foreign);
    // The first pipe tells the parent that the lock is held, the second tells the child to let go.
    // Without the first, activation could run before the lock and simply replace the file.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        int fd = open(path.c_str(), O_RDONLY);
        // The shared lock stands for a process that has the object loaded; nothing needs to be
        // mapped for it. It lasts until the child exits and its descriptor closes.
        char byte = flock(fd, LOCK_SH) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &byte, 1);
        (void)!read(release[0], &byte, 1);
        // _exit skips the exit handlers and buffered output that the child inherited from the test
        // program.
        _exit(0);
    }
    char byte = 0;
    // Blocks until the child has tried to take the lock. 'n' means that it failed, and the test
    // stops there.
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    {
        // A registry of its own, gone before the second attempt, so that attempt starts without an
        // object already loaded.
        usdt::Registry registry;
        usdt::ActivationOutcome outcome = registry.activate(oneProvider(directory));
        ASSERT_NE(outcome.handle, 0) << outcome.failure;
        ASSERT_EQ(outcome.inMemory.size(), 1u);
        EXPECT_NE(outcome.inMemory[0].find("holds other bytes than its object's, and a process maps it"),
                  std::string::npos)
            << outcome.inMemory[0];
        EXPECT_EQ(registry.objects().at(0).rfind("/proc/", 0), 0u);
        EXPECT_EQ(contentsOf(path), foreign) << "never replaced while a process maps it";
        registry.dispose(outcome.handle);
    }
    (void)!write(release[1], "x", 1);
    // Once the child has been waited for, its lock is gone, so the next activation cannot meet it
    // by chance.
    ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
    usdt::Registry registry;
    usdt::ActivationOutcome outcome = registry.activate(oneProvider(directory));
    ASSERT_NE(outcome.handle, 0) << outcome.failure;
    EXPECT_TRUE(outcome.inMemory.empty());
    EXPECT_EQ(contentsOf(path), expected) << "replaced once nothing maps it";
    registry.dispose(outcome.handle);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) {
        close(fd);
    }
}

// File names stay under 255 bytes, and memfd names under 249, whatever the
// provider's name: it is cut, and the digest after it tells objects apart.
TEST_F(ObjectStore, ALongProviderNameIsCutInTheFileAndTheMemfdName) {
    // Longer than either limit on its own, before the digest and the suffix are added.
    const std::string longName(300, 'p');
    for (bool inMemory : {false, true}) {
        SCOPED_TRACE(inMemory ? "memfd" : "file");
        usdt::RegistryOptions options;
        // Skips the directory altogether, so the same request is named once as a file and once as
        // a memory file.
        options.memfdOnly = inMemory;
        usdt::Registry registry(options);
        usdt::ActivationOutcome outcome = registry.activate(oneProvider(directory, longName));
        ASSERT_NE(outcome.handle, 0) << outcome.failure;
        std::string loaded = registry.objects().at(0);
        if (inMemory) {
            char target[512] = {};
            // readlink writes no terminating zero. The zeroed buffer, read one byte short,
            // supplies it.
            ASSERT_GT(readlink(loaded.c_str(), target, sizeof target - 1), 0);
            // The link reads "/memfd:name (deleted)". The prefix has 7 characters, so for
            // "/memfd:abc (deleted)" the suffix is found at 10 and 10 - 7 = 3 characters are kept.
            loaded = std::string(target).substr(7, std::string(target).find(" (deleted)") - 7);  // "/memfd:"
        }
        const std::string fileName = loaded.substr(loaded.rfind('/') + 1);
        EXPECT_EQ(fileName.size(), usdt::kMaxProviderInFileName + 20) << fileName;  // "-<16 hex>.so"
        // What remains of the name is its beginning, at the full permitted length, with the dash
        // directly after it.
        EXPECT_EQ(fileName.rfind(std::string(usdt::kMaxProviderInFileName, 'p') + "-", 0), 0u) << fileName;
        registry.dispose(outcome.handle);
    }
}

// Where the directory has no room, the object comes from memory; once there
// is room again, the next new object is a file.
TEST_F(ObjectStore, AFullDirectoryFallsBackToMemoryUntilThereIsRoom) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to mount a small file system";
    }
    // The mount hides the directory made in SetUp, so the mode is given again here; tmpfs would
    // otherwise be world-writable with the sticky bit, and refused.
    ASSERT_EQ(system(("mount -t tmpfs -o size=64k,mode=0700 tmpfs " + directory).c_str()), 0);
    const std::string filler = directory + "/filler";
    // Asks for 64 blocks of 4 KB, 256 KB in a 64 KB file system, so dd stops when it is full. The
    // closing "true" hides that expected failure from the exit status.
    ASSERT_EQ(system(("dd if=/dev/zero of=" + filler + " bs=4k count=64 status=none 2>/dev/null; true").c_str()), 0);
    {
        // In a block of its own, so that the registry is gone before umount, which fails while a
        // file there is in use.
        usdt::Registry registry;
        usdt::ActivationOutcome outcome = registry.activate(oneProvider(directory));
        ASSERT_NE(outcome.handle, 0) << outcome.failure;
        ASSERT_EQ(outcome.inMemory.size(), 1u);
        EXPECT_NE(outcome.inMemory[0].find("No space left on device"), std::string::npos) << outcome.inMemory[0];
        // A write that failed halfway must also remove its temporary file, or it would go on
        // taking up the little room there is.
        EXPECT_EQ(usdttest::TempDirectory::entries(directory), std::vector<std::string>{"filler"})
            << "no temporary left behind";
        unlink(filler.c_str());
        // Another provider name, hence a new object. The same registry is used, so the earlier
        // failure must not have made it give up on the directory.
        usdt::ActivationOutcome later = registry.activate(oneProvider(directory, "later"));
        ASSERT_NE(later.handle, 0) << later.failure;
        EXPECT_TRUE(later.inMemory.empty()) << later.inMemory[0];
        // Objects are listed in the order they were loaded: the one in memory is at 0, this one at
        // 1.
        EXPECT_EQ(registry.objects().at(1).rfind(directory + "/later-", 0), 0u) << registry.objects().at(1);
    }
    EXPECT_EQ(system(("umount " + directory).c_str()), 0);
}

TEST_F(ObjectStore, AProcessHoldsAtMostItsBoundOfObjects) {
    usdt::RegistryOptions options;
    options.maxObjects = 4;
    usdt::Registry registry(options);
    std::vector<int64_t> handles;
    for (int index = 0; index < 4; index++) {
        usdt::ActivationOutcome outcome = registry.activate(oneProvider(directory, "bound" + std::to_string(index)));
        ASSERT_NE(outcome.handle, 0) << outcome.failure;
        handles.push_back(outcome.handle);
    }
    usdt::ActivationOutcome refused = registry.activate(oneProvider(directory, "bound4"));
    EXPECT_EQ(refused.handle, 0);
    EXPECT_EQ(refused.failure,
              "bound4: this process already holds 4 USDT objects, the most it may (a sixteenth of "
              "vm.max_map_count, at most 4096); close activations it no longer needs");
    EXPECT_EQ(registry.loadedObjects(), 4u);
    usdt::ActivationOutcome shared = registry.activate(oneProvider(directory, "bound0"));
    EXPECT_NE(shared.handle, 0) << "a loaded object serves another activation without counting again";
    registry.dispose(shared.handle);
    registry.dispose(handles[3]);
    usdt::ActivationOutcome room = registry.activate(oneProvider(directory, "bound4"));
    EXPECT_NE(room.handle, 0) << room.failure;
    EXPECT_GE(usdt::maxObjects(), 16u);
    EXPECT_LE(usdt::maxObjects(), 4096u);
}

// The same user truncating a mapped object: the pages past the new end fault
// with SIGBUS, the semaphores' private copies (written by the kernel as a
// tracer attaches) and the stubs alike, since truncation drops a file's
// private copies too; tracers need those mappings file-backed, so the host
// cannot keep copies of its own. What the program sees, as documented: the
// process that reads a semaphore or calls a stub is killed (Java's views
// see an InternalError). Another process finds other bytes at the name and
// loads its object from memory (AForeignFileThatAProcessMaps...).
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VETL_UNDER_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(VETL_UNDER_SANITIZER)
// A sanitizer takes the fault itself: it reports a BUS and exits with its own code.
bool exitedWithError(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }
#define VETL_EXPECT_SIGBUS(statement) EXPECT_EXIT(statement, exitedWithError, "BUS on")
#else
#define VETL_EXPECT_SIGBUS(statement) EXPECT_EXIT(statement, ::testing::KilledBySignal(SIGBUS), "")
#endif

TEST_F(ObjectStore, ATruncatedMappedObjectFaultsWhereItIsRead) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Untouched, and raised first as the kernel raises it for a tracer (its
    // page then a private copy).
    for (const bool raised : {false, true}) {
        VETL_EXPECT_SIGBUS({
            usdt::Registry registry;
            usdt::ActivationOutcome outcome = registry.activate(oneProvider(directory));
            usdt::Registry::SemaphoreView view;
            if (outcome.handle == 0 || !registry.openView(outcome.handle, 0, &view)) {
                _exit(2);
            }
            if (raised) {
                __atomic_add_fetch(const_cast<uint16_t *>(view.first), 1, __ATOMIC_RELAXED);
            }
            const std::string object = registry.objects().at(0);
            if (chmod(object.c_str(), 0700) != 0 || truncate(object.c_str(), 0) != 0) {
                _exit(3);
            }
            registry.isEnabled(&probeMethod);
            _exit(0);
        }) << (raised ? "a raised semaphore" : "an untouched semaphore");
    }
}

// Each object holds a descriptor: under a small RLIMIT_NOFILE the bound is a
// quarter of it, said so, and the program keeps descriptors of its own.
TEST_F(ObjectStore, ASmallDescriptorLimitBoundsTheObjects) {
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &small), 0);
    EXPECT_EQ(usdt::maxObjects(), 16u);
    usdt::Registry registry;
    std::vector<int64_t> handles;
    usdt::ActivationOutcome outcome;
    for (int index = 0; index < 64; index++) {
        outcome = registry.activate(oneProvider(directory, "few" + std::to_string(index)));
        if (outcome.handle == 0) {
            break;
        }
        handles.push_back(outcome.handle);
    }
    EXPECT_EQ(handles.size(), 16u);
    EXPECT_EQ(outcome.failure,
              "few16: this process already holds 16 USDT objects, the most it may (a quarter of the soft "
              "RLIMIT_NOFILE, 64, since each holds a descriptor); close activations it no longer needs");
    std::vector<int> own;
    for (int index = 0; index < 16; index++) {
        own.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
        EXPECT_GE(own.back(), 0) << "the program's own descriptor " << index;
    }
    for (int fd : own) {
        close(fd);
    }
    for (int64_t handle : handles) {
        registry.dispose(handle);
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}

// 20,000 sites of one probe name in one function: one semaphore, and every
// stub a symbol of its own.
TEST_F(ObjectStore, TwentyThousandSitesOfOneNameGetASymbolEach) {
    // One byte per site, used only for its address: 20,000 elements give 20,000 different method
    // keys.
    static std::vector<char> methods(20000);
    usdt::ActivationRequest request;
    request.directory = directory;
    request.providers.push_back(usdt::ProviderRequest{"many", {}});
    // By reference, since the key is the element's address. A copy would give the same address
    // each time round.
    for (char &method : methods) {
        request.providers[0].probes.push_back(usdt::ProbeRequest{&method, "f", "same", {}});
    }
    usdt::Registry registry;
    usdt::ActivationOutcome outcome = registry.activate(request);
    ASSERT_NE(outcome.handle, 0) << outcome.failure;
    usdttest::ReadObject object = usdttest::readObject(registry.objects().at(0));
    ASSERT_TRUE(object.valid) << object.error;
    // The symbols are kept in a map by name, so a size equal to the number of sites shows that no
    // two stubs share a name.
    EXPECT_EQ(object.symbols.size(), methods.size());
    // The first stub has the bare name and later ones carry a number, up to 20000 for the last.
    EXPECT_EQ(object.symbols.count("many__f__same"), 1u);
    EXPECT_EQ(object.symbols.count("many__f__same__20000"), 1u);
    EXPECT_EQ(object.notes.size(), methods.size());
    registry.dispose(outcome.handle);
}

// ---- The sweep.

// The file name of a real object of the provider, made in the directory.
std::string makeObject(const std::string &directory, const std::string &provider) {
    std::string path, error;
    usdt::ObjectLayout layout;
    std::vector<size_t> semaphores;
    const usdt::ProviderRequest request{provider, {usdt::ProbeRequest{&probeMethod, "", "fired", {}}}};
    EXPECT_TRUE(usdt::publishObject(request, directory, &path, &layout, &semaphores, &error)) << error;
    return path.substr(path.rfind('/') + 1);
}

struct SweepCase {
    const char *title;
    const char *provider;  // a real object of this provider, else the file below
    const char *name;      // a file of that name, holding contents
    const char *contents;
    int ageInDays;  // of its last use (atime; mtime for a temporary)
    bool held;      // a process maps it: a shared flock
    bool removed;
};

const SweepCase kSweepCases[] = {
    {"an object unused for 31 days", "old", nullptr, nullptr, 31, false, true},
    {"an object of a provider whose name starts with a dot", ".dotted", nullptr, nullptr, 31, false, true},
    {"an object used 29 days ago", "recent", nullptr, nullptr, 29, false, false},
    {"an object unused for 31 days that a process maps", "mapped", nullptr, nullptr, 31, true, false},
    {"a temporary file two days old", nullptr, ".tmp-0123456789abcdef", "", 2, false, true},
    {"a temporary file of today", nullptr, ".tmp-fedcba9876543210", "", 0, false, false},
    {"a temporary's name on a file that is no object", nullptr, ".tmp-00112233445566ff", "notes", 2, false, false},
    {"an object's name on a file that is no object", nullptr, "notes-0123456789abcdef.so", "x", 400, false, false},
    {"an object's name on an ELF file whose build-id is another's", nullptr, "lib-0123456789abcdef.so", "copy", 400,
     false, false},
    {"another name", nullptr, "notes-0123456789abcdef.txt", "x", 400, false, false},
    {"an object name without its digest", nullptr, "plain.so", "x", 400, false, false},
    {"a digest that is not hex", nullptr, "odd-0123456789abcdeg.so", "x", 400, false, false},
};

TEST(Sweep, RemovesWhatTheRuleSaysAndNothingElse) {
    usdttest::TempDirectory directory;
    usdttest::TempDirectory elsewhere;
    const std::string anObject = elsewhere.path() + "/" + makeObject(elsewhere.path(), "elsewhere");
    const time_t now = time(nullptr);
    std::vector<std::string> names;
    for (const SweepCase &file : kSweepCases) {
        names.push_back(file.provider != nullptr ? makeObject(directory.path(), file.provider) : file.name);
    }
    std::vector<int> holders;
    for (size_t index = 0; index < names.size(); index++) {
        const SweepCase &file = kSweepCases[index];
        const std::string path = directory.path() + "/" + names[index];
        if (file.provider == nullptr) {
            writeFile(path, std::string(file.contents) == "copy" ? contentsOf(anObject) : file.contents);
        }
        const time_t then = now - file.ageInDays * 24 * 3600 - 60;
        const struct timespec times[2] = {{then, 0}, {then, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        if (file.held) {
            int fd = open(path.c_str(), O_RDONLY);
            ASSERT_EQ(flock(fd, LOCK_SH), 0);
            holders.push_back(fd);
        }
    }
    // A link with an object's name to an object outside: neither is removed.
    ASSERT_EQ(symlink(anObject.c_str(), (directory.path() + "/link-0123456789abcdef.so").c_str()), 0);
    const struct timespec old[2] = {{now - 400 * 24 * 3600, 0}, {now - 400 * 24 * 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (directory.path() + "/link-0123456789abcdef.so").c_str(), old, AT_SYMLINK_NOFOLLOW),
              0);
    const std::string outside = contentsOf(anObject);

    int fd = open(directory.path().c_str(), O_RDONLY | O_DIRECTORY);
    const auto removed = std::count_if(std::begin(kSweepCases), std::end(kSweepCases),
                                       [](const SweepCase &file) { return file.removed; });
    EXPECT_EQ(usdt::sweepObjectDirectory(fd, now, usdt::SweepRule()), removed);
    close(fd);
    for (size_t index = 0; index < names.size(); index++) {
        EXPECT_EQ(exists(directory.path() + "/" + names[index]), !kSweepCases[index].removed)
            << kSweepCases[index].title;
    }
    EXPECT_TRUE(exists(directory.path() + "/link-0123456789abcdef.so"));
    EXPECT_EQ(contentsOf(anObject), outside);
    for (int holder : holders) {
        close(holder);
    }
}

// Past keepAtMost objects, the least recently used that no process maps go,
// however recent.
TEST(Sweep, BeyondItsBoundTheLeastRecentlyUsedGoFirst) {
    usdttest::TempDirectory directory;
    const time_t now = time(nullptr);
    std::string names[4];
    for (int index = 0; index < 4; index++) {
        names[index] = makeObject(directory.path(), std::string(1, static_cast<char>('a' + index)));
    }
    for (int index = 0; index < 4; index++) {
        const std::string path = directory.path() + "/" + names[index];
        const struct timespec times[2] = {{now - 3600 * (10 - index), 0}, {now, 0}};  // a the oldest use
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    int held = open((directory.path() + "/" + names[0]).c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_SH), 0);
    usdt::SweepRule rule;
    rule.keepAtMost = 2;
    int fd = open(directory.path().c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_EQ(usdt::sweepObjectDirectory(fd, now, rule), 2);
    close(fd);
    close(held);
    EXPECT_TRUE(exists(directory.path() + "/" + names[0])) << "mapped, however old";
    EXPECT_FALSE(exists(directory.path() + "/" + names[1]));
    EXPECT_FALSE(exists(directory.path() + "/" + names[2]));
    EXPECT_TRUE(exists(directory.path() + "/" + names[3]));
}

}  // namespace
