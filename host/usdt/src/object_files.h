/*
 * Where generated objects live while they are loaded. Tracers find an object
 * by its path and cannot attach to a deleted one, so each stays linked until
 * after dlclose: in a private per-process directory
 * ($XDG_RUNTIME_DIR/vetl-usdt/<pid>, else <TMPDIR or /tmp>/vetl-usdt-<uid>/<pid>),
 * or, where that directory cannot hold executable objects, as a memfd loaded
 * through /proc/<pid>/fd/N (never /proc/self, which a debugger would resolve in
 * its own process). What is left at exit is removed; what a killed process
 * left is swept when the next process first creates its directory.
 */
#ifndef VETL_USDT_OBJECT_FILES_H
#define VETL_USDT_OBJECT_FILES_H

#include <string>

namespace usdt {

struct ObjectFile {
    std::string path;  // what dlopen and tracers are given
    int writeFd = -1;  // open for writing until finishWriting
    int memfd = -1;    // kept open while the object is loaded
    bool onDisk() const { return memfd < 0; }
};

// Creates an empty object file named fileName (exclusively; a clash gets a new
// name), as a memfd when asked or when the directory cannot be used.
bool createObjectFile(const std::string &fileName, bool memfdOnly, ObjectFile *file, std::string *error);

// Closes the writing descriptor, once the object is written.
void finishWriting(ObjectFile *file);

// Unlinks a file or closes a memfd; call only after dlclose.
void removeObjectFile(ObjectFile *file);

// The per-process directory, or "" when none can be used (then every object is a memfd).
std::string objectDirectory();

// Removes the <pid> directories under parent whose process has ended; returns how many.
int sweepDeadProcesses(const std::string &parent);

}  // namespace usdt

#endif
