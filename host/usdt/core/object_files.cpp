#include "object_files.h"

#include <dirent.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "descriptor.h"
#include "object_directory.h"
#include "probe_names.h"

namespace usdt {

namespace {

// Through syscall(): the C library's wrappers of these are younger than the
// oldest C library the host is built to run on.
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#ifndef MFD_CLOEXEC
#define MFD_CLOEXEC 0x0001U
#endif

// Gives the file at from the name to unless that name is taken (EEXIST):
// renameat2's RENAME_NOREPLACE, or where the kernel (ENOSYS, before 3.15) or
// the file system (EINVAL: FUSE, older NFS, ...) has none, a hard link and
// the unlink of from, which no more replaces an existing name. 0, or why not.
int nameNoReplace(int directory, const char *from, const char *to, std::string *how) {
    if (syscall(SYS_renameat2, directory, from, directory, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    const int refused = errno;
    if (refused != EINVAL && refused != ENOSYS) {
        return refused;
    }
    if (linkat(directory, from, directory, to, 0) != 0) {
        const int failure = errno;
        *how = std::string("renameat2 with RENAME_NOREPLACE: ") + strerror(refused) + "; link";
        return failure;
    }
    unlinkat(directory, from, 0);  // one left behind is swept as a temporary
    return 0;
}

int createMemfd(const char *name) { return static_cast<int>(syscall(SYS_memfd_create, name, MFD_CLOEXEC)); }

// Random bytes for temporary names; the time and the process mixed in where
// the kernel gives none.
uint64_t randomWord() {
    uint64_t word = 0;
    if (syscall(SYS_getrandom, &word, sizeof word, 0) == static_cast<long>(sizeof word)) {
        return word;
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    static uint64_t counter = 0;
    return (static_cast<uint64_t>(now.tv_nsec) << 20) ^ static_cast<uint64_t>(getpid()) ^
           __atomic_add_fetch(&counter, 0x9e3779b97f4a7c15ull, __ATOMIC_RELAXED);
}

constexpr const char kTemporaryPrefix[] = ".tmp-";
constexpr size_t kDigestHexInName = 16;
constexpr mode_t kObjectMode = 0500;  // never written once named

// Tries a change of what a name points to a few times while others hold the
// file for a moment (a sweep, a replacement), a millisecond apart.
constexpr int kPlacementAttempts = 100;

std::string errorText(const std::string &what, int error) { return what + ": " + strerror(error); }

bool isHex(char character) { return (character >= '0' && character <= '9') || (character >= 'a' && character <= 'f'); }

bool isObjectName(const std::string &name) {
    const std::string suffix = ".so";
    const size_t tail = 1 + kDigestHexInName + suffix.size();  // "-<hex>.so"
    // A provider's name may start with a dot: its objects are swept as any.
    // A temporary's name never ends in "-<hex>.so".
    if (name.size() <= tail || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0 ||
        name[name.size() - tail] != '-') {
        return false;
    }
    for (size_t at = name.size() - tail + 1; at < name.size() - suffix.size(); at++) {
        if (!isHex(name[at])) {
            return false;
        }
    }
    return true;
}

bool isTemporaryName(const std::string &name) {
    const size_t prefix = sizeof kTemporaryPrefix - 1;
    if (name.size() != prefix + kDigestHexInName || name.compare(0, prefix, kTemporaryPrefix) != 0) {
        return false;
    }
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix), name.end(), isHex);
}

// Whether the open file is one this host made for that name: an ELF object
// whose GNU build-id starts with the name's digest, as every object's does
// (the build-id and the name both come from its digest). A file that merely
// has an object's name, in a directory a user named, is not.
bool madeForName(int fd, const std::string &name) {
    const std::string digest = name.substr(name.size() - 3 - kDigestHexInName, kDigestHexInName);
    Elf64_Ehdr header;
    if (pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum > 16) {
        return false;
    }
    for (unsigned index = 0; index < header.e_phnum; index++) {
        Elf64_Phdr program;
        if (pread(fd, &program, sizeof program, static_cast<off_t>(header.e_phoff + index * sizeof program)) !=
            static_cast<ssize_t>(sizeof program)) {
            return false;
        }
        if (program.p_type != PT_NOTE || program.p_filesz > 4096) {
            continue;
        }
        std::vector<unsigned char> notes(program.p_filesz);
        if (pread(fd, notes.data(), notes.size(), static_cast<off_t>(program.p_offset)) !=
            static_cast<ssize_t>(notes.size())) {
            return false;
        }
        for (size_t at = 0; at + sizeof(Elf64_Nhdr) <= notes.size();) {
            Elf64_Nhdr note;
            memcpy(&note, notes.data() + at, sizeof note);
            const size_t nameAt = at + sizeof note, descAt = nameAt + ((note.n_namesz + 3) & ~3u);
            if (descAt + note.n_descsz > notes.size()) {
                break;
            }
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && memcmp(notes.data() + nameAt, "GNU", 4) == 0 &&
                note.n_descsz >= kDigestHexInName / 2) {
                return hexOf(notes.data() + descAt, kDigestHexInName / 2) == digest;
            }
            at = descAt + ((note.n_descsz + 3) & ~3u);
        }
    }
    return false;
}

// Whether a temporary file is empty or starts as an ELF file: a writer
// killed before or while it wrote left it.
bool startsAsObject(int directory, const std::string &name) {
    Descriptor fd(openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    char magic[SELFMAG];
    const ssize_t count = fd.valid() ? pread(fd.get(), magic, sizeof magic, 0) : -1;
    return count == 0 || (count == SELFMAG && memcmp(magic, ELFMAG, SELFMAG) == 0);
}

bool sameFile(const struct stat &one, const struct stat &other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Whether the name in the directory still points to the file open at fd.
bool stillNamed(int directory, const std::string &name, int fd) {
    struct stat named, opened;
    return fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &opened) == 0 &&
           sameFile(named, opened);
}

bool readFully(int fd, unsigned char *into, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t count = pread(fd, into + done, size - done, static_cast<off_t>(done));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        done += static_cast<size_t>(count);
    }
    return true;
}

// Whether the open file is a file of this user that nobody else may write,
// holding exactly the image's bytes.
bool holdsExactly(int fd, const ObjectImage &image) {
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid() ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 || static_cast<size_t>(status.st_size) != image.bytes.size()) {
        return false;
    }
    std::vector<unsigned char> bytes(image.bytes.size());
    return readFully(fd, bytes.data(), bytes.size()) && bytes == image.bytes;
}

// A temporary file of the directory, holding an image, removed with its
// owner unless it was given its name.
class Temporary {
  public:
    explicit Temporary(int directory) : directory_(directory) {}
    ~Temporary() {
        if (!name_.empty()) {
            unlinkat(directory_, name_.c_str(), 0);
        }
    }
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;

    // Writes the image to a new file; false with the reason.
    bool write(const ObjectImage &image, std::string *error) {
        Descriptor fd;
        for (int attempt = 0; attempt < 16 && !fd.valid(); attempt++) {
            const uint64_t word = randomWord();
            name_ = kTemporaryPrefix + hexOf(reinterpret_cast<const unsigned char *>(&word), sizeof word);
            fd.reset(
                openat(directory_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kObjectMode));
            if (!fd.valid() && errno != EEXIST) {
                *error = errorText("cannot create a file there", errno);
                name_.clear();
                return false;
            }
        }
        if (!fd.valid()) {
            *error = "cannot create a file there: every name tried was taken";
            name_.clear();
            return false;
        }
        std::string writeError;
        bool written = writeImage(fd.get(), image, &writeError);
        if (close(fd.release()) != 0 && written) {
            written = false;
            writeError = errorText("close", errno);
        }
        if (!written) {
            *error = "cannot write a file there: " + writeError;
        }
        return written;
    }
    const std::string &name() const { return name_; }
    void named() { name_.clear(); }  // it has its name now: nothing to remove

  private:
    int directory_;
    std::string name_;
};

// Marks the file used now, for the sweep.
void markUsed(int fd) {
    const struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
    futimens(fd, times);
}

// When the process last swept each directory, by device and inode.
struct SweepClock {
    std::mutex lock;
    std::map<std::pair<dev_t, ino_t>, std::pair<time_t, int>> swept;  // time, new files since
};

SweepClock &sweepClock() {
    static SweepClock *clock = new SweepClock();  // never destroyed: late disposals may still write
    return *clock;
}

// A process sweeps a directory when it first writes a new object there,
// then after a day or 1024 new objects, whichever comes first.
void sweepIfDue(const ObjectDirectory &directory) {
    const time_t now = time(nullptr);
    SweepClock &clock = sweepClock();
    {
        std::lock_guard<std::mutex> guard(clock.lock);
        auto found = clock.swept.find({directory.device, directory.inode});
        if (found != clock.swept.end() && ++found->second.second < 1024 && now - found->second.first < 24 * 3600) {
            return;
        }
        clock.swept[{directory.device, directory.inode}] = {now, 0};
    }
    sweepObjectDirectory(directory.fd, now, SweepRule());
}

// The directories open in this process, so that each is opened and locked once.
struct OpenDirectories {
    std::mutex lock;
    std::vector<std::weak_ptr<ObjectDirectory>> open;
};

OpenDirectories &openDirectories() {
    static OpenDirectories *directories = new OpenDirectories();
    return *directories;
}

// The name of this process in the mounted /proc: its own /proc/self, which
// in a /proc of an ancestor pid namespace is not getpid().
bool procSelf(std::string *pid) {
    char target[32];
    ssize_t length = readlink("/proc/self", target, sizeof target - 1);
    if (length <= 0) {
        return false;
    }
    pid->assign(target, static_cast<size_t>(length));
    return pid->find_first_not_of("0123456789") == std::string::npos;
}

// The path that names the open file itself, whatever is renamed meanwhile:
// /proc/<pid>/fd/N, <pid> this process as the mounted /proc names it
// (/proc/self/fd/N would be opened by a debugger in its own process),
// checked to name the descriptor's own file.
bool procPathOf(int fd, std::string *path, std::string *error) {
    std::string pid;
    struct stat opened, named;
    *path = procSelf(&pid) ? "/proc/" + pid + "/fd/" + std::to_string(fd) : "";
    if (path->empty() || fstat(fd, &opened) != 0 || stat(path->c_str(), &named) != 0 || !sameFile(opened, named)) {
        *error = "no /proc is mounted that names this process's own descriptors";
        return false;
    }
    return true;
}

// The file whose bytes were checked, as the caller gets it: loaded through
// its descriptor, named by its path for tracers and marked used.
bool holdFile(Descriptor fd, const std::string &path, const std::shared_ptr<ObjectDirectory> &directory,
              ObjectFile *file, std::string *error) {
    std::string loadPath;
    if (!procPathOf(fd.get(), &loadPath, error)) {
        *error = path + " cannot be loaded through its descriptor: " + *error;
        return false;
    }
    markUsed(fd.get());
    file->path = path;
    file->loadPath = loadPath;
    file->fd = fd.release();
    file->inMemory = false;
    file->directory = directory;
    return true;
}

}  // namespace

ObjectDirectory::~ObjectDirectory() {
    if (fd >= 0) {
        close(fd);  // and with it the shared lock
    }
}

std::shared_ptr<ObjectDirectory> openDirectoryForObjects(const std::string &configured, std::string *error) {
    std::string path = configured;
    if (path.empty() && !defaultObjectDirectory(&path, error)) {
        return nullptr;
    }
    auto opened = std::make_shared<ObjectDirectory>();
    opened->fd = openObjectDirectory(path, &opened->path, error);
    struct stat status;
    if (opened->fd < 0) {
        return nullptr;
    }
    if (fstat(opened->fd, &status) != 0) {
        *error = errorText(opened->path, errno);
        return nullptr;
    }
    opened->device = status.st_dev;
    opened->inode = status.st_ino;
    OpenDirectories &directories = openDirectories();
    std::lock_guard<std::mutex> guard(directories.lock);
    for (auto at = directories.open.begin(); at != directories.open.end();) {
        std::shared_ptr<ObjectDirectory> existing = at->lock();
        if (existing == nullptr) {
            at = directories.open.erase(at);
            continue;
        }
        if (existing->device == opened->device && existing->inode == opened->inode && existing->path == opened->path) {
            return existing;
        }
        ++at;
    }
    struct statvfs filesystem;
    opened->executable = fstatvfs(opened->fd, &filesystem) == 0 && (filesystem.f_flag & ST_NOEXEC) == 0;
    // Cleaners that honour the flock protocol leave the directory alone
    // while a process holds objects from it; one that does not find the
    // lock is no reason to go without the directory.
    flock(opened->fd, LOCK_SH | LOCK_NB);
    directories.open.push_back(opened);
    return opened;
}

std::string objectFileName(const std::string &provider, const Digest &digest) {
    return fileNamePart(provider.substr(0, kMaxProviderInFileName)) + "-" + hexOf(digest.data(), kDigestHexInName / 2) +
           ".so";
}

namespace {

// Where the directory stands on the way to a loadable file at the name.
struct Look {
    enum Kind {
        kLoadable,  // fd holds exactly the image and is locked shared
        kMissing,   // nothing at the name
        kLink,      // a symbolic link at the name
        kForeign,   // other bytes, fd locked exclusively: nobody maps it
        kBusy,      // another process holds the file: look again soon
        kFailed,
    } kind;
    Descriptor fd;
    std::string problem;  // kBusy's and kFailed's
};

Look lookAt(int at, const std::string &name, const std::string &path, const ObjectImage &image) {
    Descriptor fd(openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ELOOP) {
            return Look{Look::kLink, Descriptor(), ""};
        }
        if (errno == ENOENT) {
            return Look{Look::kMissing, Descriptor(), ""};
        }
        return Look{Look::kFailed, Descriptor(), errorText(path + " cannot be opened", errno)};
    }
    if (holdsExactly(fd.get(), image)) {
        if (flock(fd.get(), LOCK_SH | LOCK_NB) == 0 && stillNamed(at, name, fd.get())) {
            return Look{Look::kLoadable, std::move(fd), ""};
        }
        return Look{Look::kBusy, Descriptor(), path + " is being removed or replaced by another process"};
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !stillNamed(at, name, fd.get())) {
        return Look{Look::kBusy, Descriptor(), path + " holds other bytes than its object's, and a process maps it"};
    }
    return Look{Look::kForeign, std::move(fd), ""};
}

// A new file at the name, unless another process gave it one first (then
// true all the same: the caller looks again).
bool nameNewFile(const ObjectDirectory &directory, const std::string &name, const ObjectImage &image,
                 std::string *error) {
    Temporary temporary(directory.fd);
    if (!temporary.write(image, error)) {
        *error = directory.path + ": " + *error;
        return false;
    }
    std::string how = "renameat2 with RENAME_NOREPLACE";
    const int failure = nameNoReplace(directory.fd, temporary.name().c_str(), name.c_str(), &how);
    if (failure == EEXIST) {
        return true;
    }
    if (failure != 0) {
        *error = directory.path + ": a new object cannot be named there (" + how + ": " + strerror(failure) + ")";
        return false;
    }
    temporary.named();
    sweepIfDue(directory);
    return true;
}

// Puts a new file in place of what is at the name: a symbolic link (whose
// target is never touched) or a file nobody maps, which the caller holds.
bool replaceAtName(const ObjectDirectory &directory, const std::string &name, const std::string &path,
                   const ObjectImage &image, std::string *error) {
    Temporary temporary(directory.fd);
    if (!temporary.write(image, error)) {
        *error = path + " holds other bytes and cannot be replaced: " + directory.path + ": " + *error;
        return false;
    }
    if (renameat(directory.fd, temporary.name().c_str(), directory.fd, name.c_str()) != 0) {
        *error = errorText(path + " holds other bytes and cannot be replaced", errno);
        return false;
    }
    temporary.named();
    return true;
}

}  // namespace

bool placeInDirectory(const std::shared_ptr<ObjectDirectory> &directory, const std::string &name,
                      const ObjectImage &image, ObjectFile *file, std::string *error) {
    const std::string path = directory->path + "/" + name;
    if (!directory->executable) {
        *error = directory->path + " is on a file system mounted noexec";
        return false;
    }
    std::string contended;  // why the last look had to wait for another process
    for (int attempt = 0; attempt < kPlacementAttempts; attempt++) {
        Look look = lookAt(directory->fd, name, path, image);
        switch (look.kind) {
            case Look::kLoadable:
                return holdFile(std::move(look.fd), path, directory, file, error);
            case Look::kMissing:
                if (!nameNewFile(*directory, name, image, error)) {
                    return false;
                }
                break;
            case Look::kLink:
            case Look::kForeign:  // held exclusively until replaced
                if (!replaceAtName(*directory, name, path, image, error)) {
                    return false;
                }
                break;
            case Look::kBusy:
                contended = look.problem;
                usleep(1000);
                break;
            case Look::kFailed:
                *error = look.problem;
                return false;
        }
    }
    *error = contended.empty() ? path + " cannot be settled" : contended;
    return false;
}

bool placeInMemory(const std::string &name, const ObjectImage &image, ObjectFile *file, std::string *error) {
    Descriptor fd(createMemfd(name.c_str()));
    if (!fd.valid()) {
        const int failure = errno;
        *error = errorText("memory files cannot be made (memfd_create", failure) +
                 (failure == ENOSYS ? "; Linux 3.17 and later have them)" : ")");
        return false;
    }
    if (!writeImage(fd.get(), image, error)) {
        return false;
    }
    std::string path;
    if (!procPathOf(fd.get(), &path, error)) {
        return false;
    }
    file->path = path;
    file->loadPath = path;
    file->fd = fd.release();
    file->inMemory = true;
    file->directory.reset();
    return true;
}

void releaseObjectFile(ObjectFile *file) {
    if (file->fd >= 0) {
        close(file->fd);
    }
    file->fd = -1;
    file->directory.reset();
    file->path.clear();
    file->loadPath.clear();
}

int sweepObjectDirectory(int directory, time_t now, const SweepRule &rule) {
    int listingFd = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *listing = listingFd >= 0 ? fdopendir(listingFd) : nullptr;
    if (listing == nullptr) {
        if (listingFd >= 0) {
            close(listingFd);
        }
        return 0;
    }
    const uid_t self = geteuid();
    struct Candidate {
        std::string name;
        time_t used;
    };
    std::vector<Candidate> objects;
    int removed = 0;
    while (struct dirent *entry = readdir(listing)) {
        const std::string name = entry->d_name;
        const bool object = isObjectName(name);
        struct stat status;
        if ((!object && !isTemporaryName(name)) ||
            fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
            status.st_uid != self) {
            continue;
        }
        if (object) {
            objects.push_back(Candidate{name, status.st_atime});
        } else if (now - status.st_mtime > rule.temporaryFor && (status.st_mode & 07777) == kObjectMode &&
                   startsAsObject(directory, name) && unlinkat(directory, name.c_str(), 0) == 0) {
            removed++;  // never mapped: only a writer that was killed leaves one
        }
    }
    closedir(listing);

    std::sort(objects.begin(), objects.end(),
              [](const Candidate &one, const Candidate &other) { return one.used < other.used; });
    size_t kept = objects.size();
    for (const Candidate &candidate : objects) {
        const bool unused = now - candidate.used > rule.unusedFor;
        if (!unused && (kept <= rule.keepAtMost || now - candidate.used < rule.recentFor)) {
            break;  // the rest were used more recently
        }
        int fd = openat(directory, candidate.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat status;
        // A process that maps it holds it shared; one that loads it now
        // marks it used once it holds it.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
            status.st_uid == self && madeForName(fd, candidate.name) && stillNamed(directory, candidate.name, fd) &&
            (now - status.st_atime > rule.unusedFor ||
             (kept > rule.keepAtMost && now - status.st_atime >= rule.recentFor)) &&
            unlinkat(directory, candidate.name.c_str(), 0) == 0) {
            removed++;
            kept--;
        }
        close(fd);
    }
    return removed;
}

}  // namespace usdt
