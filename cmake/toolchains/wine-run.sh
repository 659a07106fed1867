#!/bin/bash
# Runs a Windows program under Wine in a prefix of the build tree's own.
# Usage: wine-run.sh <wine> <prefix> [<program.exe> [arguments...]]
# Without a program it only makes sure the prefix exists.
#
# The first run creates the prefix, once, under a lock, since CTest starts
# several programs at a time. Mono and Gecko stay disabled so that creating it
# neither downloads nor asks anything, and the menu builder so that nothing is
# written into the user's desktop menus; what Wine would still put in the
# user's data and configuration folders goes into the prefix. Wine's own
# diagnostics are silenced.
# The program's stdout loses its carriage returns (the C runtime writes text
# as CRLF), so tools that parse it, such as GoogleTest's test discovery, read
# plain lines; its exit status is kept.
set -u
wine=$1
export WINEPREFIX=$2
shift 2
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
export XDG_DATA_HOME=$WINEPREFIX/xdg/data XDG_CONFIG_HOME=$WINEPREFIX/xdg/config
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY

if [ ! -e "$WINEPREFIX/.vetl-ready" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [ ! -e "$WINEPREFIX/.vetl-ready" ]; then
            rm -rf "$WINEPREFIX"
            "$wine" wineboot.exe --init >/dev/null 2>&1 </dev/null
            wineserver=$(dirname "$(readlink -f "$wine")")/wineserver
            [ -x "$wineserver" ] || wineserver=wineserver
            "$wineserver" -w
            touch "$WINEPREFIX/.vetl-ready"
        fi
    ) 9>"$WINEPREFIX.lock"
fi

[ $# -gt 0 ] || exit 0
set -o pipefail
"$wine" "$@" </dev/null | tr -d '\r'
