// GoogleTest's main, which keeps the files given after GoogleTest's own
// arguments: the probe program, the host module and the table of names.
#include <gtest/gtest.h>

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
    return RUN_ALL_TESTS();
}
