// GoogleTest's main, which keeps the files given after GoogleTest's own
// arguments: the probe program, the host module and the table of names.
// Every run gets an object directory of its own, never the user's:
// XDG_CACHE_HOME points into a fresh directory that the run removes at the
// end, and the probe programs it starts inherit it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "test_files.h"

namespace usdttest {

std::string probeProgram;
std::string hostModule;
std::string nameCases;

}  // namespace usdttest

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1) {
        usdttest::probeProgram = argv[1];
    }
    if (argc > 2) {
        usdttest::hostModule = argv[2];
    }
    if (argc > 3) {
        usdttest::nameCases = argv[3];
    }
    int status;
    {
        usdttest::TempDirectory cache;
        if (cache.path().empty() || setenv("XDG_CACHE_HOME", cache.path().c_str(), 1) != 0) {
            return 1;
        }
        status = RUN_ALL_TESTS();
    }
    return status;
}
