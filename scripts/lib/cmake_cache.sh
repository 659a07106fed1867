# shellcheck shell=bash
# Sourced by the scripts that run what a build made: cmake_cached <build
# dir> <variable> prints the variable's value in that build's CMakeCache.txt.
cmake_cached() {
    sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}
