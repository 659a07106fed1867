// A fresh directory under the test temporary directory, removed with all it holds.
#ifndef VETL_TESTS_USDT_TEST_FILES_H
#define VETL_TESTS_USDT_TEST_FILES_H

#include <dirent.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace usdttest {

// From the command line (test_main.cpp): "" when not given.
extern std::string probeProgram;
extern std::string hostModule;
extern std::string nameCases;  // probe_names.tsv, which the framework's suite reads too

// The run's own default object directory (test_main.cpp points
// XDG_CACHE_HOME into a fresh directory).
inline std::string defaultObjectDirectory() {
    const char *cache = getenv("XDG_CACHE_HOME");
    return std::string(cache != nullptr ? cache : "") + "/vetl/usdt";
}

class TempDirectory {
  public:
    TempDirectory() {
        std::string pattern = ::testing::TempDir() + "vetl-usdt-test-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) != nullptr) {
            path_ = buffer.data();
        }
        EXPECT_FALSE(path_.empty());
    }
    ~TempDirectory() {
        if (!path_.empty()) {
            nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
        }
    }
    TempDirectory(const TempDirectory &) = delete;
    TempDirectory &operator=(const TempDirectory &) = delete;

    const std::string &path() const { return path_; }

    // The names in a directory, without "." and "..".
    static std::vector<std::string> entries(const std::string &path) {
        std::vector<std::string> names;
        DIR *listing = opendir(path.c_str());
        if (listing == nullptr) {
            return names;
        }
        while (struct dirent *entry = readdir(listing)) {
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
                names.push_back(entry->d_name);
            }
        }
        closedir(listing);
        return names;
    }

  private:
    static int removeEntry(const char *path, const struct stat *, int, struct FTW *) {
        remove(path);
        return 0;
    }

    std::string path_;
};

}  // namespace usdttest

#endif
