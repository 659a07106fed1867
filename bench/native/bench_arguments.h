// The command line of the Google Benchmark programs: --check (each benchmark
// once at a small size, for its own checks alone) taken out, the rest handed
// to Google Benchmark.
#pragma once

#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

namespace vetlbench {

// Initialises Google Benchmark with every argument but --check; true when
// --check was given.
inline bool initializeBenchmarks(int argc, char **argv) {
    bool check = false;
    std::vector<char *> arguments;
    for (int index = 0; index < argc; index++) {
        if (strcmp(argv[index], "--check") == 0) {
            check = true;
        } else {
            arguments.push_back(argv[index]);
        }
    }
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    return check;
}

}  // namespace vetlbench
