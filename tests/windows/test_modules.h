/*
 * Paths of the modules that the build copies next to the test programs: vetl.dll
 * beside each program, and each reference host as <variant>\jvm.dll below it.
 * Full paths, so that LoadLibrary loads exactly that file.
 */
#ifndef VETL_TESTS_WINDOWS_TEST_MODULES_H
#define VETL_TESTS_WINDOWS_TEST_MODULES_H

#include <windows.h>

#include <string>

inline std::string besideExecutable(const std::string &relative) {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string directory(path, length);
    return directory.substr(0, directory.find_last_of("\\/") + 1) + relative;
}

inline std::string hostPath(const char *variant) { return besideExecutable(std::string(variant) + "\\jvm.dll"); }

// A variant's folder name as a test name, which allows no '-'.
inline std::string variantTestName(const char *variant) {
    std::string name(variant);
    for (char &c : name) {
        c = c == '-' ? '_' : c;
    }
    return name;
}

#endif
