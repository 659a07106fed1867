#!/bin/bash
# Runs a command with XDG_CACHE_HOME in a fresh directory of its own, removed
# after: the USDT host's default object directory ($XDG_CACHE_HOME/vetl/usdt)
# is then the run's own, never the user's, and two runs never share one.
#   fresh_cache.sh <command> [arguments]
set -u
cache=$(mktemp -d "${TMPDIR:-/tmp}/vetl-usdt-cache.XXXXXX") || exit 1
trap 'rm -rf "$cache"' EXIT
XDG_CACHE_HOME="$cache" "$@"
