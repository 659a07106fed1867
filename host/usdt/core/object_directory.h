/*
 * The per-user directory that generated objects live in, and the one way it
 * is reached: from "/" one component at a time through directory descriptors
 * (openat with O_NOFOLLOW and O_DIRECTORY, then fstat of what was opened), so
 * that no rename or symbolic link made by another user can redirect a step
 * after it was checked. dlopen and tracers are then given the path of
 * directories that were all checked, with no symbolic link left in it.
 *
 * A directory on the way must be one whose entries no other user can rename:
 * owned by root or by this user, and, where its group or others may write to
 * it, with the sticky bit. The object directory itself must be this user's
 * own, a directory and not a symbolic link, writable by nobody else.
 */
#ifndef VETL_USDT_OBJECT_DIRECTORY_H
#define VETL_USDT_OBJECT_DIRECTORY_H

#include <string>
#include <vector>

namespace usdt {

// The system property that names the object directory; the host reads it
// through JNI at each activation. Java's name for it, for the Objects
// command and users: norv.tracing.dtrace.usdt.Objects.DIRECTORY_PROPERTY.
constexpr const char *kObjectDirectoryProperty = "norv.tracing.dtrace.usdt.dir";

// The directory when none is configured:
//   $CACHE_DIRECTORY/vetl/usdt, its first entry, where it exists (systemd's
//     CacheDirectory=, the service's own);
//   else $XDG_CACHE_HOME/vetl/usdt, when it is an absolute path;
//   else <home>/.cache/vetl/usdt, where the home ($HOME when absolute, else
//     the password database's) exists and is not / (a home is never made),
//     and where that cannot be used, /var/tmp/vetl-<uid>/usdt: the folder
//     this user's own (mode 0700) in a root-owned sticky /var/tmp; one made
//     by another user is refused.
// A directory the environment names is used or refused, never passed over.
// Path is the checked one (openObjectDirectory's). False with what was tried
// and why each could not serve.
bool defaultObjectDirectory(std::string *path, std::string *error);

// The candidates above that apply in this environment, in order, with
// nothing made or checked; why each left out was, where that says something
// (a missing home), in passedOver.
std::vector<std::string> objectDirectoryCandidates(std::vector<std::string> *passedOver);

// Opens path (absolute) as the object directory, making each missing
// component 0700 on the way, with every step checked as above. A symbolic
// link on the way is followed only where it is owned by root or this user
// (the directory holding it was checked, so nobody else made it); ".." goes
// back to the directory already opened before it. Returns the descriptor
// (O_RDONLY | O_DIRECTORY) and the checked path, or -1 with the reason,
// which names the path and what is wrong with which part of it.
int openObjectDirectory(const std::string &path, std::string *checkedPath, std::string *error);

}  // namespace usdt

#endif
