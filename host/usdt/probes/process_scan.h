/*
 * Finds the host's objects that processes map: each process's maps, read
 * from /proc, and for every object a path valid in this process's mount
 * namespace, with what could not be read and why.
 */
#ifndef VETL_PROBES_PROCESS_SCAN_H
#define VETL_PROBES_PROCESS_SCAN_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "probe_object.h"

namespace vetlprobes {

struct MappedObject {
    std::string mappedAs;  // the path in the process's maps
    std::string path;      // the same file as this process reaches it
    bool memoryFile = false;
    dev_t device = 0;  // of the file opened by path: one per distinct file
    ino_t inode = 0;
    ProbeObject object;
};

struct ScannedProcess {
    pid_t pid = 0;
    pid_t namespacePid = 0;  // its pid in its own pid namespace
    std::string command;     // /proc/<pid>/comm
    std::string cgroup;      // the cgroup v2 path, else the controllers' lines joined
    bool otherMountNamespace = false;
    std::vector<MappedObject> objects;
};

// Something the scan could not read.
struct ScanProblem {
    pid_t pid = 0;  // 0 for what belongs to no process
    std::string command;
    std::string what;    // the path
    std::string reason;  // strerror or the reader's reason
};

struct ScanResult {
    std::vector<ScannedProcess> processes;  // those that map at least one object, by pid
    std::vector<ScanProblem> problems;
    size_t scanned = 0;  // processes whose maps were read
};

// Every process in /proc, or only those given; a pid that does not exist is
// a problem.
ScanResult scanProcesses(const std::vector<pid_t> &only);

// Whether a file name is the host's: "<provider>-<16 hex>.so", as written in
// the object directory or given to a memory file.
bool isObjectName(const std::string &name);

}  // namespace vetlprobes

#endif
