/*
 * The glibc functions whose default version in the glibc we build against is
 * newer than the natives' baseline (glibc 2.17), each defined here, hidden,
 * as a call of the same function at its oldest version. A reference to one
 * of them, from our code or from the static C++ runtime linked into the
 * module, binds to the definition here, so the module imports only the old
 * version. The old versions are the same functions: glibc 2.34 moved
 * libpthread and libdl into libc and gave their functions a new version
 * there, keeping the old one; the stat family became functions of their own
 * in 2.33, before which they were inline calls of __xstat and its kin.
 *
 * No glibc header is included: the definitions take the names the headers
 * declare, with types of their own, by their assembler names.
 */
#include <stddef.h>
#include <stdint.h>

#if defined(__x86_64__)
// The versions of glibc's first x86-64 release, and two functions added later.
#define VETL_GLIBC_FIRST "GLIBC_2.2.5"
#define VETL_GLIBC_DLINFO "GLIBC_2.3.3"
#define VETL_GLIBC_FXSTATAT "GLIBC_2.4"
// _STAT_VER_LINUX: the struct stat of the headers, which is the kernel's.
#define VETL_STAT_LAYOUT 1
#define VETL_SYS_MEMFD_CREATE 319
#elif defined(__aarch64__)
// glibc's first AArch64 release is the baseline itself.
#define VETL_GLIBC_FIRST "GLIBC_2.17"
#define VETL_GLIBC_DLINFO "GLIBC_2.17"
#define VETL_GLIBC_FXSTATAT "GLIBC_2.17"
#define VETL_STAT_LAYOUT 0
#define VETL_SYS_MEMFD_CREATE 279
#else
#error "no glibc baseline for this architecture"
#endif

#define VETL_HIDDEN __attribute__((visibility("hidden")))

// Defines `name`, hidden, as a call of name@version. The versioned function
// is reached through an alias of its own, which .symver binds.
#define VETL_FORWARD(result, name, version, parameters, arguments)               \
    extern "C" result vetl_glibc_##name parameters;                              \
    __asm__(".symver vetl_glibc_" #name ", " #name "@" version);                 \
    extern "C" VETL_HIDDEN result vetl_forward_##name parameters __asm__(#name); \
    extern "C" result vetl_forward_##name parameters { return vetl_glibc_##name arguments; }

// libdl
VETL_FORWARD(void *, dlopen, VETL_GLIBC_FIRST, (const char *file, int mode), (file, mode))
VETL_FORWARD(int, dlclose, VETL_GLIBC_FIRST, (void *handle), (handle))
VETL_FORWARD(void *, dlsym, VETL_GLIBC_FIRST, (void *handle, const char *name), (handle, name))
VETL_FORWARD(int, dladdr, VETL_GLIBC_FIRST, (const void *address, void *info), (address, info))
VETL_FORWARD(char *, dlerror, VETL_GLIBC_FIRST, (), ())
VETL_FORWARD(int, dlinfo, VETL_GLIBC_DLINFO, (void *handle, int request, void *argument), (handle, request, argument))

// libpthread
VETL_FORWARD(int, pthread_once, VETL_GLIBC_FIRST, (void *once, void (*routine)()), (once, routine))
VETL_FORWARD(int, pthread_key_create, VETL_GLIBC_FIRST, (void *key, void (*destructor)(void *)), (key, destructor))
VETL_FORWARD(int, __pthread_key_create, VETL_GLIBC_FIRST, (void *key, void (*destructor)(void *)), (key, destructor))
VETL_FORWARD(void *, pthread_getspecific, VETL_GLIBC_FIRST, (unsigned int key), (key))
VETL_FORWARD(int, pthread_setspecific, VETL_GLIBC_FIRST, (unsigned int key, const void *value), (key, value))
VETL_FORWARD(int, pthread_rwlock_init, VETL_GLIBC_FIRST, (void *lock, const void *attributes), (lock, attributes))
VETL_FORWARD(int, pthread_rwlock_destroy, VETL_GLIBC_FIRST, (void *lock), (lock))
VETL_FORWARD(int, pthread_rwlock_rdlock, VETL_GLIBC_FIRST, (void *lock), (lock))
VETL_FORWARD(int, pthread_rwlock_wrlock, VETL_GLIBC_FIRST, (void *lock), (lock))
VETL_FORWARD(int, pthread_rwlock_unlock, VETL_GLIBC_FIRST, (void *lock), (lock))
VETL_FORWARD(int, pthread_rwlockattr_init, VETL_GLIBC_FIRST, (void *attributes), (attributes))
VETL_FORWARD(int, pthread_rwlockattr_destroy, VETL_GLIBC_FIRST, (void *attributes), (attributes))
VETL_FORWARD(int, pthread_rwlockattr_setkind_np, VETL_GLIBC_FIRST, (void *attributes, int kind), (attributes, kind))

// The stat family, as glibc before 2.33 compiled it: a call of __xstat and
// its kin with the version of struct stat the headers describe.
VETL_FORWARD(int, __xstat, VETL_GLIBC_FIRST, (int layout, const char *path, void *into), (layout, path, into))
VETL_FORWARD(int, __lxstat, VETL_GLIBC_FIRST, (int layout, const char *path, void *into), (layout, path, into))
VETL_FORWARD(int, __fxstat, VETL_GLIBC_FIRST, (int layout, int fd, void *into), (layout, fd, into))
VETL_FORWARD(int, __fxstatat, VETL_GLIBC_FXSTATAT, (int layout, int dirfd, const char *path, void *into, int flags),
             (layout, dirfd, path, into, flags))

extern "C" VETL_HIDDEN int vetl_stat(const char *path, void *into) __asm__("stat");
extern "C" int vetl_stat(const char *path, void *into) { return vetl_glibc___xstat(VETL_STAT_LAYOUT, path, into); }
extern "C" VETL_HIDDEN int vetl_lstat(const char *path, void *into) __asm__("lstat");
extern "C" int vetl_lstat(const char *path, void *into) { return vetl_glibc___lxstat(VETL_STAT_LAYOUT, path, into); }
extern "C" VETL_HIDDEN int vetl_fstat(int fd, void *into) __asm__("fstat");
extern "C" int vetl_fstat(int fd, void *into) { return vetl_glibc___fxstat(VETL_STAT_LAYOUT, fd, into); }
extern "C" VETL_HIDDEN int vetl_fstatat(int dirfd, const char *path, void *into, int flags) __asm__("fstatat");
extern "C" int vetl_fstatat(int dirfd, const char *path, void *into, int flags) {
    return vetl_glibc___fxstatat(VETL_STAT_LAYOUT, dirfd, path, into, flags);
}

// memfd_create came with glibc 2.27; the system call with Linux 3.17. On an
// older kernel the call fails with ENOSYS, as glibc's wrapper would.
extern "C" long syscall(long number, ...);
extern "C" VETL_HIDDEN int vetl_memfd_create(const char *name, unsigned int flags) __asm__("memfd_create");
extern "C" int vetl_memfd_create(const char *name, unsigned int flags) {
    return static_cast<int>(syscall(VETL_SYS_MEMFD_CREATE, name, flags));
}

// glibc 2.32 tells the C++ runtime through this flag that the process has
// one thread only, so that it may skip atomic operations. A module loaded
// into a JVM never runs single-threaded: zero, always, keeps them.
extern "C" VETL_HIDDEN char __libc_single_threaded;
char __libc_single_threaded = 0;
