# shellcheck shell=bash
# Sourced by the scripts that start JVMs through scripts/run_jvm.sh (the
# launcher, $jvm_launcher): their command line, and the skip when the JDK
# asked for is not installed.
#
# Each of them takes, besides options of its own,
#   --java <java>   the JDK's java, or empty when that JDK is not installed
#   --jdk <label>   the JDK's name in what the script reports ("the JDK")
# and the rest of its command line after "--". It names its own options in a
# function, option, called as "option <name> <value>" (as "option <name>" for
# those listed in option_flags, which take no value), that returns non-zero
# for a name it does not take. read_options "$@" then sets java, jdk and the
# script's own variables, and arguments to what follows "--".

java=""
jdk="the JDK"
# shellcheck disable=SC2034 # for the script that sources this
arguments=()
option_flags=()
# shellcheck disable=SC2034
jvm_launcher="$(dirname "${BASH_SOURCE[0]}")/../run_jvm.sh"

read_options() {
    local script
    script=$(basename "$0")
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        if [[ " ${option_flags[*]} " == *" $1 "* ]]; then
            option "$1" || usage_error "$script: unknown option $1"
            shift
            continue
        fi
        [ $# -ge 2 ] || usage_error "$script: $1 needs a value"
        case "$1" in
            --java) java=$2 ;;
            --jdk) jdk=$2 ;;
            *) option "$1" "$2" || usage_error "$script: unknown option $1" ;;
        esac
        shift 2
    done
    [ $# -eq 0 ] || shift
    # shellcheck disable=SC2034
    arguments=("$@")
}

# A command line the script cannot run: status 2, as the launcher's own.
usage_error() {
    echo "$1" >&2
    exit 2
}

# Exits 77 (skipped, the SKIP_RETURN_CODE of the CTest entries) when the JDK
# asked for is not installed.
require_java() {
    if [ -z "$java" ] || [ ! -x "$java" ]; then
        echo "SKIPPED: $jdk is not installed${java:+ ($java is missing)}"
        exit 77
    fi
}

# The feature release of a JDK's java (11, 17, 25), from its release file;
# empty when that file does not say.
jdk_feature() {
    local release
    release="$(dirname "$(dirname "$(readlink -f "$1")")")/release"
    sed -n -E 's/^JAVA_VERSION="(1[.])?([0-9]+).*/\2/p' "$release" 2>/dev/null
}
