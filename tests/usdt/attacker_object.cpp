// What another user would like a victim to load: a shared object whose
// constructor runs in the loading process. Here it only leaves a mark, the
// file named by VETL_ATTACK_MARKER, so that the attack suites can tell that it
// ran; nothing of the host links it.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void markThatItRan() {
    const char *marker = getenv("VETL_ATTACK_MARKER");
    if (marker != nullptr) {
        int fd = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            close(fd);
        }
    }
}
