/*
 * The files of generated objects, shared by every process of the user.
 *
 * An object's file is named by its content, <provider>-<first 16 hex digits
 * of its digest>.so, in the object directory (object_directory.h), so every
 * activation of a provider in every process of the user maps the same file,
 * and a tracer given its path before the program starts sees every process
 * that maps it later. Semaphores stay per process: the kernel raises them in
 * each private mapping.
 *
 * The rules that make sharing safe:
 *   - A file is written under a temporary name in the same directory and
 *     renamed into place; once it has its name, nothing writes to it again
 *     (only its access time is set, as a mark of use).
 *   - An existing file is loaded only after its bytes were read and found to
 *     be exactly the expected ones, and it is loaded through that descriptor
 *     (/proc/<pid>/fd/N), never by name: a process of the same user may
 *     point the name elsewhere at any moment. A truncated or foreign file is
 *     replaced. Whoever can write the directory can still change a file
 *     after the check (it is theirs): they must be trusted.
 *   - A new name is made with RENAME_NOREPLACE, or a hard link where the
 *     kernel (ENOSYS) or the file system (EINVAL: FUSE) refuses it.
 *   - A process that maps a file holds a shared flock on it. Whoever changes
 *     what a name points to (a replacement, the sweep) first takes an
 *     exclusive flock without waiting and gives up when it cannot: no process
 *     removes or replaces a file another maps, in any pid namespace, since
 *     locks belong to the file.
 *   - A process with objects loaded from the directory holds a shared flock
 *     on the directory too, which systemd-tmpfiles takes as "skip this
 *     directory" when it cleans by age.
 *   - The directory is bounded by a sweep (sweepObjectDirectory).
 *
 * Where the directory cannot be used, cannot hold executable objects or has
 * no room, an object is a memfd, loaded through /proc/<pid>/fd/N where
 * <pid> is this process as the mounted /proc names it (read from its
 * /proc/self, and checked to name the same file as the descriptor).
 */
#ifndef VETL_USDT_OBJECT_FILES_H
#define VETL_USDT_OBJECT_FILES_H

#include <sys/types.h>
#include <time.h>

#include <memory>
#include <string>

#include "elf_object_writer.h"

namespace usdt {

// The object directory, opened and checked, and locked shared while objects
// loaded from it are; one per directory in a process.
struct ObjectDirectory {
    int fd = -1;
    std::string path;  // checked, without symbolic links
    dev_t device = 0;
    ino_t inode = 0;
    bool executable = false;  // false on a file system mounted noexec
    ~ObjectDirectory();
};

// Opens the configured directory, or the default one when configured is "".
// Null with the reason when it cannot be used.
std::shared_ptr<ObjectDirectory> openDirectoryForObjects(const std::string &configured, std::string *error);

struct ObjectFile {
    std::string path;      // what tracers are given: the file's path, or the memfd's loadPath
    std::string loadPath;  // what dlopen is given: /proc/<pid>/fd/N of fd, the file whose bytes were checked
    int fd = -1;           // a file's, locked shared; or the memfd itself
    bool inMemory = false;
    std::shared_ptr<ObjectDirectory> directory;  // a file's, kept locked with it
};

// File names never reach 255 bytes, nor memfd names 249: a long provider name
// is cut, the digest that follows it tells objects apart.
constexpr size_t kMaxProviderInFileName = 200;

// <provider>-<first 16 hex of the digest>.so, each byte of the provider's
// name outside [A-Za-z0-9._-] made '_'.
std::string objectFileName(const std::string &provider, const Digest &digest);

// The file of image in the directory: the existing one when its bytes are
// exactly the image's, else a new one written and renamed into place. The
// file is left open and locked shared. False with the reason (no room, a
// foreign file at the name that a process maps, ...).
bool placeInDirectory(const std::shared_ptr<ObjectDirectory> &directory, const std::string &name,
                      const ObjectImage &image, ObjectFile *file, std::string *error);

// The image as a memfd named name, and the /proc path that loads it.
bool placeInMemory(const std::string &name, const ObjectImage &image, ObjectFile *file, std::string *error);

// Closes the file, or the memfd; call only after dlclose. Files are never
// removed here: other processes may map them, and the sweep bounds them.
void releaseObjectFile(ObjectFile *file);

// The rule that bounds the directory: an object that no process maps and
// that was not used (its access time, set at every load) for unusedFor
// seconds is removed, and beyond keepAtMost objects the least recently used
// of those no process maps are removed too, though none used within
// recentFor seconds (which may be about to be loaded); temporary files left
// by a process killed while writing go after temporaryFor seconds. Only
// regular files of this user with the names this host gives, that it can
// tell it made (an object's build-id starts with its name's digits; a
// temporary is 0500, empty or an ELF file's start), are ever touched.
struct SweepRule {
    time_t unusedFor = 30 * 24 * 3600;
    size_t keepAtMost = 4096;
    time_t recentFor = 3600;
    time_t temporaryFor = 24 * 3600;
};

// Applies the rule in the directory; returns how many files it removed.
int sweepObjectDirectory(int directory, time_t now, const SweepRule &rule);

}  // namespace usdt

#endif
