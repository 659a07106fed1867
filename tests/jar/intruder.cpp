// What another user puts in the place of the jar's copies when the
// extraction folder lets them: loaded, it leaves a mark beside itself, in
// the folder it was planted in, with the loading process's privileges.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace {

__attribute__((constructor)) void markTheLoad() {
    Dl_info self;
    if (dladdr(reinterpret_cast<void *>(&markTheLoad), &self) == 0 || self.dli_fname == nullptr) {
        return;
    }
    std::string planted(self.dli_fname);
    std::string folder = planted.substr(0, planted.find_last_of('/'));
    std::string mark = folder.substr(0, folder.find_last_of('/')) + "/intruder-ran-as-" + std::to_string(geteuid());
    int fd = open(mark.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) {
        close(fd);
    }
}

}  // namespace
