#include "object_directory.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <vector>

#include "descriptor.h"

namespace usdt {

namespace {

// As the kernel's own bound on the links of one lookup.
constexpr int kMaxSymbolicLinks = 40;

std::string uidText(uid_t uid) { return "uid " + std::to_string(uid); }

std::string modeText(mode_t mode) {
    char text[8];
    snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why another user could rename the entries of a directory on the way, or "".
std::string unsafeOnTheWay(const struct stat &status, uid_t self) {
    if (status.st_uid != 0 && status.st_uid != self) {
        return "is owned by " + uidText(status.st_uid) + ", neither root nor this user (" + uidText(self) + ")";
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0) {
        return "is writable by its group or by others, without the sticky bit";
    }
    return "";
}

// Why a directory cannot be the object directory itself, or "".
std::string unsafeAsObjectDirectory(const struct stat &status, uid_t self) {
    if (status.st_uid != self) {
        return "is owned by " + uidText(status.st_uid) + ", not by this user (" + uidText(self) + ")";
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "is writable by its group or by others";
    }
    return "";
}

// The components of a path, without the empty ones and ".".
std::vector<std::string> componentsOf(const std::string &path) {
    std::vector<std::string> components;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string component = path.substr(start, end - start);
        if (!component.empty() && component != ".") {
            components.push_back(component);
        }
        start = end + 1;
    }
    return components;
}

bool readLink(int directory, const std::string &name, std::string *target) {
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t length = readlinkat(directory, name.c_str(), buffer.data(), buffer.size());
        if (length < 0) {
            return false;
        }
        if (static_cast<size_t>(length) < buffer.size()) {
            target->assign(buffer.data(), static_cast<size_t>(length));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The walk's state: the directories opened so far, root first, each checked.
struct Walk {
    uid_t self = geteuid();
    std::vector<Descriptor> opened;
    std::vector<std::string> names;  // of opened[1...]
    std::string path() const {
        std::string joined;
        for (const std::string &name : names) {
            joined += "/" + name;
        }
        return joined.empty() ? "/" : joined;
    }
    std::string pathOf(const std::string &name) const { return names.empty() ? "/" + name : path() + "/" + name; }
    int current() const { return opened.back().get(); }
};

bool openRoot(Walk &walk, std::string *problem) {
    walk.opened.clear();
    walk.names.clear();
    Descriptor root(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat status;
    if (root.get() < 0 || fstat(root.get(), &status) != 0) {
        *problem = std::string("/ cannot be opened: ") + strerror(errno);
        return false;
    }
    std::string unsafe = unsafeOnTheWay(status, walk.self);
    if (!unsafe.empty()) {
        *problem = "/ " + unsafe;
        return false;
    }
    walk.opened.push_back(std::move(root));
    return true;
}

// The entry's status, making it a 0700 directory when it is missing.
bool statOrMake(Walk &walk, const std::string &name, struct stat *entry, std::string *problem) {
    if (fstatat(walk.current(), name.c_str(), entry, AT_SYMLINK_NOFOLLOW) == 0) {
        return true;
    }
    if (errno != ENOENT) {
        *problem = walk.pathOf(name) + " cannot be examined: " + strerror(errno);
        return false;
    }
    if (mkdirat(walk.current(), name.c_str(), 0700) != 0 && errno != EEXIST) {
        *problem = walk.pathOf(name) + " cannot be made: " + strerror(errno);
        return false;
    }
    if (fstatat(walk.current(), name.c_str(), entry, AT_SYMLINK_NOFOLLOW) != 0) {
        *problem = walk.pathOf(name) + " cannot be examined: " + strerror(errno);
        return false;
    }
    return true;
}

// Puts the target's components in front of what is left to walk, and goes
// back to the root for an absolute target.
bool followLink(Walk &walk, const std::string &name, const struct stat &entry, std::deque<std::string> &pending,
                int *links, std::string *problem) {
    if (entry.st_uid != 0 && entry.st_uid != walk.self) {
        *problem = walk.pathOf(name) + " is a symbolic link owned by " + uidText(entry.st_uid) +
                   ", neither root nor this user (" + uidText(walk.self) + ")";
        return false;
    }
    if (++*links > kMaxSymbolicLinks) {
        *problem = walk.pathOf(name) + ": too many symbolic links";
        return false;
    }
    std::string target;
    if (!readLink(walk.current(), name, &target) || target.empty()) {
        *problem = walk.pathOf(name) + " is a symbolic link that cannot be read";
        return false;
    }
    std::vector<std::string> components = componentsOf(target);
    pending.insert(pending.begin(), components.begin(), components.end());
    return target[0] != '/' || openRoot(walk, problem);
}

// Opens the directory entry the walk stands before and checks what was opened.
bool enter(Walk &walk, const std::string &name, bool last, std::string *problem) {
    Descriptor next(openat(walk.current(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status;
    if (next.get() < 0 || fstat(next.get(), &status) != 0) {
        const int failure = errno;
        *problem = walk.pathOf(name) + (failure == ENOTDIR || failure == ELOOP
                                            ? " is not a directory"
                                            : " cannot be opened: " + std::string(strerror(failure)));
        return false;
    }
    std::string unsafe = last ? unsafeAsObjectDirectory(status, walk.self) : unsafeOnTheWay(status, walk.self);
    if (!unsafe.empty()) {
        *problem = walk.pathOf(name) + " " + unsafe;
        return false;
    }
    walk.opened.push_back(std::move(next));
    walk.names.push_back(name);
    return true;
}

// systemd's CacheDirectory= of the service: the first entry of
// $CACHE_DIRECTORY, which systemd made before the start. False when it is not
// set (problem empty) or names no existing directory (problem says why).
bool systemdCacheDirectory(std::string *directory, std::string *problem) {
    problem->clear();
    const char *listed = getenv("CACHE_DIRECTORY");
    if (listed == nullptr || listed[0] == '\0') {
        return false;
    }
    const std::string entries = listed;
    *directory = entries.substr(0, entries.find(':'));
    struct stat status;
    if (directory->empty() || (*directory)[0] != '/') {
        *problem = "CACHE_DIRECTORY (" + entries + ") does not begin with an absolute path";
        return false;
    }
    if (stat(directory->c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        *problem = "CACHE_DIRECTORY names " + *directory + ", which is not an existing directory";
        return false;
    }
    return true;
}

// This user's home when it exists: $HOME when absolute, else the password
// database's. "/" is no home (its .cache would be the root's own), and a
// missing home is never made, so service users without one go further down.
bool existingHome(std::string *home, std::string *problem) {
    const char *fromEnvironment = getenv("HOME");
    std::string source = "HOME";
    if (fromEnvironment != nullptr && fromEnvironment[0] == '/') {
        *home = fromEnvironment;
    } else {
        struct passwd entry;
        struct passwd *found = nullptr;
        std::vector<char> buffer(16384);
        if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
            found->pw_dir == nullptr || found->pw_dir[0] != '/') {
            *problem = "HOME is not an absolute path and the password database has no home for uid " +
                       std::to_string(geteuid());
            return false;
        }
        *home = found->pw_dir;
        source = "the password database";
    }
    while (home->size() > 1 && home->back() == '/') {
        home->pop_back();
    }
    struct stat status;
    if (*home == "/") {
        *problem = "the home (from " + source + ") is /, where no .cache is made";
        return false;
    }
    if (stat(home->c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        *problem = "the home " + *home + " (from " + source + ") does not exist, and a home is never made";
        return false;
    }
    return true;
}

// The last candidate's folder, the objects in usdt below it.
std::string perUserTemporaryPath() { return "/var/tmp/vetl-" + std::to_string(geteuid()); }

// Makes or finds /var/tmp/vetl-<uid> as this user's own: /var/tmp survives
// reboots and is shared, so it must be root's with the sticky bit (nobody
// else can then rename or remove the folder), and the folder, made through
// the checked descriptor, must be this user's, mode 0700, not a link. One
// that another user made first is refused, never used or taken over.
bool preparePerUserTemporary(std::string *problem) {
    const uid_t self = geteuid();
    const std::string name = "vetl-" + std::to_string(self);
    const std::string path = perUserTemporaryPath();
    Descriptor parent(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat status;
    for (const std::string &step : {std::string("/var"), std::string("/var/tmp")}) {
        const char *component = step.c_str() + step.rfind('/') + 1;
        Descriptor next(
            parent.get() < 0 ? -1 : openat(parent.get(), component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0 || fstat(next.get(), &status) != 0) {
            *problem = step + " cannot be opened as a directory: " + strerror(errno);
            return false;
        }
        parent = std::move(next);
    }
    if (status.st_uid != 0 || (status.st_mode & S_ISVTX) == 0) {
        *problem = "/var/tmp is not owned by root with the sticky bit, so no per-user folder is made in it";
        return false;
    }
    const bool made = mkdirat(parent.get(), name.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) {
        *problem = path + " cannot be made: " + strerror(errno);
        return false;
    }
    // Examined before it is opened: another user's 0700 folder cannot be.
    struct stat entry;
    if (fstatat(parent.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        *problem = path + " cannot be examined: " + strerror(errno);
        return false;
    }
    if (!S_ISDIR(entry.st_mode)) {
        *problem = path + " is not a directory but a " + (S_ISLNK(entry.st_mode) ? "link" : "file") + " of " +
                   uidText(entry.st_uid) + ", and it is not used";
        return false;
    }
    if (entry.st_uid != self) {
        *problem = path + " is owned by " + uidText(entry.st_uid) + ", not by this user (" + uidText(self) +
                   "): another user made it first, and it is not used";
        return false;
    }
    Descriptor opened(openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (opened.get() < 0 || fstat(opened.get(), &status) != 0) {
        *problem = path + " cannot be opened: " + strerror(errno);
        return false;
    }
    if (status.st_dev != entry.st_dev || status.st_ino != entry.st_ino || status.st_uid != self) {
        *problem = path + " was replaced while it was checked, and it is not used";
        return false;
    }
    // What the umask took from a folder made just now is given back.
    if (made && (status.st_mode & 07777) != 0700 && fchmod(opened.get(), 0700) == 0) {
        status.st_mode = (status.st_mode & ~07777) | 0700;
    }
    if ((status.st_mode & 07777) != 0700) {
        *problem = path + " has mode " + modeText(status.st_mode) + ", not 0700; not used";
        return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> objectDirectoryCandidates(std::vector<std::string> *passedOver) {
    // A directory the environment names is the one chosen: refused, it
    // gives memory files and the reason, as the property does, never
    // another directory. Only the home's, which nobody named, gives way.
    std::string directory, problem;
    if (systemdCacheDirectory(&directory, &problem)) {
        return {directory + "/vetl/usdt"};
    }
    if (!problem.empty()) {
        passedOver->push_back(problem);
    }
    const char *cache = getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/') {
        return {std::string(cache) + "/vetl/usdt"};
    }
    std::vector<std::string> candidates;
    if (existingHome(&directory, &problem)) {
        candidates.push_back(directory + "/.cache/vetl/usdt");
    } else {
        passedOver->push_back(problem);
    }
    candidates.push_back(perUserTemporaryPath() + "/usdt");
    return candidates;
}

bool defaultObjectDirectory(std::string *path, std::string *error) {
    std::vector<std::string> tried;
    const std::string perUser = perUserTemporaryPath() + "/usdt";
    for (const std::string &candidate : objectDirectoryCandidates(&tried)) {
        std::string checked, problem;
        if (candidate == perUser && !preparePerUserTemporary(&problem)) {
            tried.push_back(problem);
            continue;
        }
        Descriptor opened(openObjectDirectory(candidate, &checked, &problem));
        if (opened.get() >= 0) {
            *path = checked;
            return true;
        }
        tried.push_back(problem);
    }
    *error = "no directory for objects could be used: ";
    for (size_t index = 0; index < tried.size(); index++) {
        *error += (index == 0 ? "" : "; ") + tried[index];
    }
    return false;
}

int openObjectDirectory(const std::string &path, std::string *checkedPath, std::string *error) {
    std::string problem;
    auto refuse = [&](const std::string &why) {
        *error = path + ": not used for USDT objects: " + why;
        return -1;
    };
    if (path.empty() || path[0] != '/') {
        return refuse("not an absolute path");
    }
    Walk walk;
    if (!openRoot(walk, &problem)) {
        return refuse(problem);
    }
    std::vector<std::string> given = componentsOf(path);
    std::deque<std::string> pending(given.begin(), given.end());
    int links = 0;
    while (!pending.empty()) {
        std::string name = pending.front();
        pending.pop_front();
        if (name == "..") {
            if (walk.opened.size() > 1) {
                walk.opened.pop_back();
                walk.names.pop_back();
            }
            continue;
        }
        const bool last = pending.empty();
        struct stat entry;
        if (!statOrMake(walk, name, &entry, &problem)) {
            return refuse(problem);
        }
        if (S_ISLNK(entry.st_mode)) {
            if (last) {
                return refuse(walk.pathOf(name) + " is a symbolic link; name the directory itself");
            }
            if (!followLink(walk, name, entry, pending, &links, &problem)) {
                return refuse(problem);
            }
            continue;
        }
        if (!enter(walk, name, last, &problem)) {
            return refuse(problem);
        }
    }
    // Checked again as the object directory: ".." may have ended the walk
    // in a directory that was checked only as one on the way.
    struct stat status;
    if (walk.names.empty() || fstat(walk.current(), &status) != 0) {
        return refuse("the root directory holds no objects");
    }
    std::string unsafe = unsafeAsObjectDirectory(status, walk.self);
    if (!unsafe.empty()) {
        return refuse(walk.path() + " " + unsafe);
    }
    *checkedPath = walk.path();
    return walk.opened.back().release();
}

}  // namespace usdt
