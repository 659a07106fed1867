// The same-user attacker's loop against a shared object directory: until the
// stop file exists, it swaps (renameat2 RENAME_EXCHANGE) the name of an
// object with a copy of its own library, so that whoever opens the name
// finds either one, and whoever opened it a moment ago finds the name
// pointing elsewhere. Run from another pid and mount namespace by the suite.
//
//   vetl_usdt_name_swapper <directory> <object name> <library> <stop file>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace {

bool copyFile(const char *from, int directory, const char *to) {
    int in = open(from, O_RDONLY | O_CLOEXEC);
    int out = openat(directory, to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0500);
    bool copied = in >= 0 && out >= 0;
    char buffer[65536];
    ssize_t count = 0;
    while (copied && (count = read(in, buffer, sizeof buffer)) > 0) {
        copied = write(out, buffer, static_cast<size_t>(count)) == count;
    }
    if (in >= 0) {
        close(in);
    }
    if (out >= 0) {
        close(out);
    }
    return copied && count == 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s <directory> <object name> <library> <stop file>\n", argv[0]);
        return 2;
    }
    int directory = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        perror(argv[1]);
        return 1;
    }
    const std::string decoy = std::string(".swap-") + argv[2];
    const std::string fresh = decoy + ".new";
    long swaps = 0;
    ino_t library = 0;  // the inode of the library's copy, at one name or the other
    struct stat status;
    while (stat(argv[4], &status) != 0) {
        struct stat atName, atDecoy;
        const bool named = fstatat(directory, argv[2], &atName, AT_SYMLINK_NOFOLLOW) == 0;
        const bool decoyed = fstatat(directory, decoy.c_str(), &atDecoy, AT_SYMLINK_NOFOLLOW) == 0;
        // The host replaced the copy it found at the name: a new one at the decoy's name.
        if ((!named || atName.st_ino != library) && (!decoyed || atDecoy.st_ino != library)) {
            if (!copyFile(argv[3], directory, fresh.c_str()) ||
                fstatat(directory, fresh.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
                renameat(directory, fresh.c_str(), directory, decoy.c_str()) != 0) {
                perror("copy");
                return 1;
            }
            library = status.st_ino;
        }
        if (syscall(SYS_renameat2, directory, decoy.c_str(), directory, argv[2], RENAME_EXCHANGE) == 0) {
            swaps++;
        } else if (errno != ENOENT) {
            perror("renameat2");
            return 1;
        }
    }
    // The name may be left at the decoy: the host replaces what it finds there.
    printf("swapped %ld\n", swaps);
    return 0;
}
