# shellcheck shell=bash
# Sourced by scripts/test.sh, bench.sh and demo.sh: installs, with apt-get, those of the
# Debian packages given that are not installed yet (sudo only when not root),
# and a JDK 11 (ensure_jdk11).
ensure_packages() {
    local package missing=()
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    echo "installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# JDK 11, for the suites that run the users' jar on it: Debian 12 has none, so
# it comes from Debian 11 (bullseye), from the mirror the machine's Debian
# sources already name, pinned low so that nothing else is taken from there.
# It installs beside the others under /usr/lib/jvm, where the build finds it
# (cmake/VetlJava.cmake).
ensure_jdk11() {
    local sudo=() mirror
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    if compgen -G '/usr/lib/jvm/java-11-openjdk-*/bin/javac' >/dev/null; then
        return 0
    fi
    mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
        grep -o -E 'https?://[^ ]+/debian/?( |$)' | grep -v -- '-security' | head -n 1 | tr -d ' ')
    if [ -z "$mirror" ]; then
        echo "jdk11: no Debian mirror in the apt sources to take bullseye from" >&2
        return 1
    fi
    echo "deb ${mirror%/} bullseye main" | "${sudo[@]}" tee /etc/apt/sources.list.d/vetl-bullseye.list >/dev/null
    printf 'Package: *\nPin: release n=bullseye\nPin-Priority: 100\n' |
        "${sudo[@]}" tee /etc/apt/preferences.d/vetl-bullseye >/dev/null
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends \
        openjdk-11-jdk-headless
}
