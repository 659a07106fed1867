// GoogleTest's main, which keeps the two files given after GoogleTest's own
// arguments: the probe program and the host module.
#include <gtest/gtest.h>

#include "test_files.h"

namespace usdttest {

std::string probeProgram;
std::string hostModule;

}  // namespace usdttest

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1) {
        usdttest::probeProgram = argv[1];
    }
    if (argc > 2) {
        usdttest::hostModule = argv[2];
    }
    return RUN_ALL_TESTS();
}
