#include "process_scan.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

namespace vetlprobes {

namespace {

const char kDeleted[] = " (deleted)";
const char kMemoryFilePrefix[] = "/memfd:";

bool endsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool readText(const std::string &path, std::string *text, int *error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    text->clear();
    char buffer[65536];
    for (;;) {
        ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            *error = errno;
            close(fd);
            return false;
        }
        if (count == 0) {
            break;
        }
        text->append(buffer, static_cast<size_t>(count));
    }
    close(fd);
    return true;
}

std::string firstLine(const std::string &path) {
    std::string text;
    int error = 0;
    if (!readText(path, &text, &error)) {
        return "";
    }
    return text.substr(0, text.find('\n'));
}

// One line of /proc/<pid>/maps.
struct MapsLine {
    std::string range;  // "start-end", as /proc/<pid>/map_files names it
    unsigned long long offset = 0;
    unsigned long long inode = 0;
    std::string path;
};

bool parseMapsLine(const std::string &line, MapsLine *parsed) {
    char range[64], permissions[8], device[32];
    unsigned long long offset = 0, inode = 0;
    int pathAt = 0;
    if (sscanf(line.c_str(), "%63s %7s %llx %31s %llu %n", range, permissions, &offset, device, &inode, &pathAt) < 5 ||
        pathAt <= 0) {
        return false;
    }
    parsed->range = range;
    parsed->offset = offset;
    parsed->inode = inode;
    parsed->path = line.substr(static_cast<size_t>(pathAt));
    return true;
}

std::string baseName(const std::string &path) { return path.substr(path.rfind('/') + 1); }

pid_t namespacePidOf(pid_t pid) {
    std::string status;
    int error = 0;
    if (!readText("/proc/" + std::to_string(pid) + "/status", &status, &error)) {
        return 0;
    }
    const size_t at = status.find("\nNSpid:");
    if (at == std::string::npos) {
        return pid;  // a kernel before 4.1: one namespace as far as it says
    }
    const std::string line = status.substr(at + 7, status.find('\n', at + 1) - at - 7);
    const size_t last = line.find_last_of(" \t");
    return static_cast<pid_t>(atol(line.c_str() + (last == std::string::npos ? 0 : last + 1)));
}

std::string cgroupOf(pid_t pid) {
    std::string text;
    int error = 0;
    if (!readText("/proc/" + std::to_string(pid) + "/cgroup", &text, &error)) {
        return "";
    }
    std::string joined;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.compare(0, 3, "0::") == 0) {
            return line.substr(3);
        }
        if (!line.empty()) {
            joined += (joined.empty() ? "" : " ") + line;
        }
    }
    return joined;
}

std::string linkOf(const std::string &path) {
    char target[4096];
    ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : "";
}

// Opens a candidate path and keeps it when it is the mapped inode.
int openIfInode(const std::string &path, unsigned long long inode, struct stat *status) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return -1;
    }
    if (fstat(fd, status) != 0 || static_cast<unsigned long long>(status->st_ino) != inode ||
        !S_ISREG(status->st_mode)) {
        close(fd);
        errno = ESTALE;
        return -1;
    }
    return fd;
}

// The memory file's descriptor in the process, "" when it holds none (then
// only map_files reaches it).
std::string descriptorOf(pid_t pid, unsigned long long inode) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR *descriptors = opendir(folder.c_str());
    if (descriptors == nullptr) {
        return "";
    }
    std::string found;
    while (struct dirent *entry = readdir(descriptors)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const std::string path = folder + "/" + entry->d_name;
        struct stat status;
        if (linkOf(path).compare(0, sizeof kMemoryFilePrefix - 1, kMemoryFilePrefix) == 0 &&
            stat(path.c_str(), &status) == 0 && static_cast<unsigned long long>(status.st_ino) == inode) {
            found = path;
            break;
        }
    }
    closedir(descriptors);
    return found;
}

void noteProblem(ScanResult *result, const ScannedProcess &process, const std::string &what, const std::string &why) {
    result->problems.push_back(ScanProblem{process.pid, process.command, what, why});
}

// Where this process reaches the mapped file: by its own path when the mount
// namespaces agree, else through the process's root; a memory file through
// the descriptor the process holds; map_files for the rest. fd open on it,
// or -1 with the paths tried in why.
int reachObject(const ScannedProcess &process, const MapsLine &line, MappedObject *mapped, std::string *why) {
    const std::string proc = "/proc/" + std::to_string(process.pid);
    std::vector<std::string> candidates;
    std::string path = line.path;
    const bool deleted = endsWith(path, kDeleted);
    mapped->memoryFile = path.compare(0, sizeof kMemoryFilePrefix - 1, kMemoryFilePrefix) == 0;
    if (mapped->memoryFile) {
        const std::string descriptor = descriptorOf(process.pid, line.inode);
        if (!descriptor.empty()) {
            candidates.push_back(descriptor);
        }
    } else if (!deleted) {
        if (!process.otherMountNamespace) {
            candidates.push_back(path);
        }
        candidates.push_back(proc + "/root" + path);
    }
    candidates.push_back(proc + "/map_files/" + line.range);
    for (const std::string &candidate : candidates) {
        struct stat status;
        int fd = openIfInode(candidate, line.inode, &status);
        if (fd >= 0) {
            mapped->path = candidate;
            mapped->device = status.st_dev;
            mapped->inode = status.st_ino;
            return fd;
        }
        *why += (why->empty() ? "" : "; ") + candidate + ": " + strerror(errno);
    }
    return -1;
}

void scanProcess(pid_t pid, const std::string &selfMountNamespace, ScanResult *result) {
    ScannedProcess process;
    process.pid = pid;
    const std::string proc = "/proc/" + std::to_string(pid);
    process.command = firstLine(proc + "/comm");
    std::string maps;
    int error = 0;
    if (!readText(proc + "/maps", &maps, &error)) {
        // A process that ended meanwhile is no problem of the listing's.
        if (error != ENOENT && error != ESRCH) {
            noteProblem(result, process, proc + "/maps", strerror(error));
        }
        return;
    }
    result->scanned++;
    const std::string mountNamespace = linkOf(proc + "/ns/mnt");
    process.otherMountNamespace = mountNamespace.empty() || mountNamespace != selfMountNamespace;
    std::set<unsigned long long> seen;
    size_t start = 0;
    while (start < maps.size()) {
        size_t end = maps.find('\n', start);
        end = end == std::string::npos ? maps.size() : end;
        MapsLine line;
        const bool parsed = parseMapsLine(maps.substr(start, end - start), &line);
        start = end + 1;
        if (!parsed || line.offset != 0 || line.inode == 0) {
            continue;  // each object once, by the mapping of its first page
        }
        std::string name = baseName(line.path);
        name = endsWith(name, kDeleted) ? name.substr(0, name.size() - (sizeof kDeleted - 1)) : name;
        if (!isObjectName(name) || !seen.insert(line.inode).second) {
            continue;
        }
        MappedObject mapped;
        mapped.mappedAs = line.path;
        std::string why;
        int fd = reachObject(process, line, &mapped, &why);
        if (fd < 0) {
            noteProblem(result, process, line.path, why);
            continue;
        }
        std::string readError;
        const bool read = readProbeObject(fd, &mapped.object, &readError);
        close(fd);
        if (!read) {
            // A library of another project that happens to be named alike.
            if (readError != "no .note.stapsdt section") {
                noteProblem(result, process, mapped.path, readError);
            }
            continue;
        }
        process.objects.push_back(std::move(mapped));
    }
    if (!process.objects.empty()) {
        process.namespacePid = namespacePidOf(pid);
        process.cgroup = cgroupOf(pid);
        result->processes.push_back(std::move(process));
    }
}

}  // namespace

bool isObjectName(const std::string &name) {
    const size_t kDigest = 16;
    const std::string suffix = ".so";
    if (name.size() < 1 + 1 + kDigest + suffix.size() || !endsWith(name, suffix)) {
        return false;
    }
    const size_t digest = name.size() - suffix.size() - kDigest;
    if (name[digest - 1] != '-') {
        return false;
    }
    for (size_t index = digest; index < digest + kDigest; index++) {
        const char digit = name[index];
        if (!((digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f'))) {
            return false;
        }
    }
    return true;
}

ScanResult scanProcesses(const std::vector<pid_t> &only) {
    ScanResult result;
    const std::string selfMountNamespace = linkOf("/proc/self/ns/mnt");
    std::vector<pid_t> pids = only;
    if (only.empty()) {
        DIR *proc = opendir("/proc");
        if (proc == nullptr) {
            result.problems.push_back(ScanProblem{0, "", "/proc", strerror(errno)});
            return result;
        }
        while (struct dirent *entry = readdir(proc)) {
            char *end = nullptr;
            const long pid = strtol(entry->d_name, &end, 10);
            if (*end == '\0' && pid > 0) {
                pids.push_back(static_cast<pid_t>(pid));
            }
        }
        closedir(proc);
        std::sort(pids.begin(), pids.end());
    }
    const pid_t self = getpid();
    for (pid_t pid : pids) {
        struct stat status;
        if (!only.empty() && stat(("/proc/" + std::to_string(pid)).c_str(), &status) != 0) {
            result.problems.push_back(ScanProblem{pid, "", "/proc/" + std::to_string(pid), "no such process"});
            continue;
        }
        if (pid != self) {
            scanProcess(pid, selfMountNamespace, &result);
        }
    }
    return result;
}

}  // namespace vetlprobes
