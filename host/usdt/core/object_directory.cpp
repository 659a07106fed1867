#include "object_directory.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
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

}  // namespace

bool defaultObjectDirectory(std::string *path, std::string *error) {
    const char *cache = getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/') {
        *path = std::string(cache) + "/vetl/usdt";
        return true;
    }
    std::string home;
    const char *fromEnvironment = getenv("HOME");
    if (fromEnvironment != nullptr && fromEnvironment[0] == '/') {
        home = fromEnvironment;
    } else {
        struct passwd entry;
        struct passwd *found = nullptr;
        std::vector<char> buffer(16384);
        if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
            found->pw_dir == nullptr || found->pw_dir[0] != '/') {
            *error =
                "no object directory: neither XDG_CACHE_HOME nor HOME is an absolute path, and the password "
                "database gives this user (uid " +
                std::to_string(geteuid()) + ") no home";
            return false;
        }
        home = found->pw_dir;
    }
    *path = home + "/.cache/vetl/usdt";
    return true;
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
