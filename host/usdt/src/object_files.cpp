#include "object_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <mutex>
#include <set>

namespace usdt {

namespace {

struct Directory {
    std::mutex lock;
    bool chosen = false;
    std::string path;  // "" when unusable
    bool executable = false;
    pid_t owner = 0;              // the process that made it; a forked child leaves it alone
    std::set<std::string> files;  // linked and loaded
};

// Never destroyed: the exit handler and late disposals still use it.
Directory &directory() {
    static Directory *instance = new Directory();
    return *instance;
}

bool isPrivateDirectory(const std::string &path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid() &&
           (status.st_mode & 077) == 0;
}

// A directory of ours at path: made 0700, or already there, ours and private.
bool ensurePrivateDirectory(const std::string &path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    return isPrivateDirectory(path);
}

bool isProcessId(const char *name, pid_t *pid) {
    if (*name == '\0') {
        return false;
    }
    long value = 0;
    for (const char *digit = name; *digit != '\0'; digit++) {
        if (*digit < '0' || *digit > '9' || value > 100000000) {
            return false;
        }
        value = value * 10 + (*digit - '0');
    }
    *pid = static_cast<pid_t>(value);
    return value > 0;
}

// Removes the files of one flat directory and the directory itself.
void removeTree(const std::string &path) {
    DIR *listing = opendir(path.c_str());
    if (listing != nullptr) {
        while (struct dirent *entry = readdir(listing)) {
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
                unlink((path + "/" + entry->d_name).c_str());
            }
        }
        closedir(listing);
    }
    rmdir(path.c_str());
}

std::string parentDirectory(bool runtime) {
    if (runtime) {
        const char *base = getenv("XDG_RUNTIME_DIR");
        if (base == nullptr || base[0] != '/' || access(base, W_OK | X_OK) != 0) {
            return "";
        }
        return std::string(base) + "/vetl-usdt";
    }
    const char *base = getenv("TMPDIR");
    if (base == nullptr || base[0] != '/') {
        base = "/tmp";
    }
    return std::string(base) + "/vetl-usdt-" + std::to_string(geteuid());
}

void removeAtExit() {
    Directory &state = directory();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.path.empty() || state.owner != getpid()) {
        return;
    }
    for (const std::string &file : state.files) {
        unlink(file.c_str());
    }
    state.files.clear();
    rmdir(state.path.c_str());
}

// Chooses and makes the directory on first use; the caller holds the lock.
void choose(Directory &state) {
    if (state.chosen) {
        return;
    }
    state.chosen = true;
    for (bool runtime : {true, false}) {
        std::string parent = parentDirectory(runtime);
        if (parent.empty() || !ensurePrivateDirectory(parent)) {
            continue;
        }
        sweepDeadProcesses(parent);
        std::string own = parent + "/" + std::to_string(getpid());
        // Left by an earlier process of the same id, which has ended.
        if (isPrivateDirectory(own)) {
            removeTree(own);
        }
        if (!ensurePrivateDirectory(own)) {
            continue;
        }
        struct statvfs filesystem;
        state.path = own;
        state.executable = statvfs(own.c_str(), &filesystem) == 0 && (filesystem.f_flag & ST_NOEXEC) == 0;
        state.owner = getpid();
        atexit(removeAtExit);
        return;
    }
}

bool createMemfd(const std::string &fileName, ObjectFile *file, std::string *error) {
    int fd = memfd_create(fileName.c_str(), MFD_CLOEXEC);
    if (fd < 0) {
        *error = std::string("memfd_create: ") + strerror(errno);
        return false;
    }
    file->memfd = fd;
    file->writeFd = fd;
    file->path = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
    return true;
}

}  // namespace

bool createObjectFile(const std::string &fileName, bool memfdOnly, ObjectFile *file, std::string *error) {
    *file = ObjectFile();
    Directory &state = directory();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        choose(state);
        if (!memfdOnly && !state.path.empty() && state.executable) {
            for (int attempt = 0; attempt < 100; attempt++) {
                std::string path = state.path + "/" + (attempt == 0 ? "" : std::to_string(attempt) + ".") + fileName;
                int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
                if (fd >= 0) {
                    file->path = path;
                    file->writeFd = fd;
                    state.files.insert(path);
                    return true;
                }
                if (errno != EEXIST) {
                    break;
                }
            }
        }
    }
    return createMemfd(fileName, file, error);
}

void finishWriting(ObjectFile *file) {
    if (file->onDisk() && file->writeFd >= 0) {
        close(file->writeFd);
    }
    file->writeFd = -1;
}

void removeObjectFile(ObjectFile *file) {
    finishWriting(file);
    if (file->onDisk()) {
        if (!file->path.empty()) {
            Directory &state = directory();
            std::lock_guard<std::mutex> guard(state.lock);
            unlink(file->path.c_str());
            state.files.erase(file->path);
        }
    } else {
        close(file->memfd);
        file->memfd = -1;
    }
    file->path.clear();
}

std::string objectDirectory() {
    Directory &state = directory();
    std::lock_guard<std::mutex> guard(state.lock);
    choose(state);
    return state.path;
}

int sweepDeadProcesses(const std::string &parent) {
    DIR *listing = opendir(parent.c_str());
    if (listing == nullptr) {
        return 0;
    }
    int swept = 0;
    while (struct dirent *entry = readdir(listing)) {
        pid_t pid;
        if (!isProcessId(entry->d_name, &pid) || pid == getpid()) {
            continue;
        }
        if (kill(pid, 0) != 0 && errno == ESRCH) {
            removeTree(parent + "/" + entry->d_name);
            swept++;
        }
    }
    closedir(listing);
    return swept;
}

}  // namespace usdt
