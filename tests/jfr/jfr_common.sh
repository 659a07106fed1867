# shellcheck shell=bash
# Sourced by the JFR suite's scripts: their options, skipping, failing, the
# jar's settings file, and the start of a JVM through the one launcher.
#   <script> --java <java or empty> --jdk <label> --jar <vetl jar>
#            --class-path <path> --work <folder> [--preload <host>]
#            [--host-library <host>] [--library <libvetl.so>]
#            [--property <name=value>]... [--backends <HOST,JFR or JFR>]
# The loading options go to scripts/run_jvm.sh as they are; the JVM keeps
# JFR's repository in the work folder.

. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/jvm_runner.sh"
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/bpftrace.sh"
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/process_suite.sh"

jar=""
class_path=""
work=""
backends=""
loading=()
# shellcheck disable=SC2034  # backends is for the scripts that take it
option() {
    case "$1" in
        --jar) jar=$2 ;;
        --class-path) class_path=$2 ;;
        --work) work=$2 ;;
        --backends) backends=$2 ;;
        --preload | --host-library | --library | --property) loading+=("$1" "$2") ;;
        *) return 1 ;;
    esac
}
read_options "$@"
[ ${#arguments[@]} -eq 0 ] || usage_error "$(basename "$0") takes no arguments: ${arguments[*]}"

require_java
[ -f "$jar" ] || fail "$jar is not built"
tools="$(dirname "$java")"
rm -rf "$work"
mkdir -p "$work"

# The settings file as a user takes it: out of the jar.
(cd "$work" && "$tools/jar" xf "$jar" vetl.jfc) || fail "cannot extract vetl.jfc from $jar"
[ -f "$work/vetl.jfc" ] || fail "$jar holds no vetl.jfc"
# shellcheck disable=SC2034  # for the scripts
settings="$work/vetl.jfc"

# JDK 17 and later take a settings file's options and event settings on the
# command line (providers=shop,+shop.muted#enabled=false); JDK 11 takes only
# the file, so there a user writes them into a copy of it (settings_file).
# shellcheck disable=SC2034  # for the scripts
jfc_options=yes
feature=$(jdk_feature "$java")
# shellcheck disable=SC2034
[ "${feature:-17}" -ge 17 ] || jfc_options=no

# Writes $work/<name>.jfc, the jar's settings with the providers given and
# the event settings given as <event>#<setting>=<value>, as a JDK 11 user
# writes them; prints its path.
#   settings_file <name> <providers> [<event>#<setting>=<value>]...
settings_file() {
    local file="$work/$1.jfc" providers=$2 each event rest
    shift 2
    {
        sed -n '1,/<\/event>/p' "$settings" |
            sed "s|<setting name=\"providers\" control=\"providers\">[*]</setting>|<setting name=\"providers\">$providers</setting>|"
        for each in "$@"; do
            event=${each%%#*}
            rest=${each#*#}
            printf '  <event name="%s">\n    <setting name="%s">%s</setting>\n  </event>\n' \
                "$event" "${rest%%=*}" "${rest#*=}"
        done
        echo '</configuration>'
    } >"$file"
    grep -q "<setting name=\"providers\">$providers</setting>" "$file" || fail "cannot write $file from $settings"
    echo "$file"
}

# Runs a main class of the suite with JFR's repository in the work folder and
# the JVM options given before "--"; its output in $work/<name>.out.
#   run_program <name> [<JVM option>]... -- <main class> [<argument>]...
run_program() {
    local name=$1 jvm_options=()
    shift
    while [ "$1" != "--" ]; do
        jvm_options+=(--jvm-option "$1")
        shift
    done
    shift
    "$jvm_launcher" --java "$java" --jdk "$jdk" --quiet --log "$work/$name.out" --time-limit 600 "${loading[@]}" \
        --jvm-option "-XX:FlightRecorderOptions:repository=$work/repository" "${jvm_options[@]}" \
        --class-path "$class_path" -- "$@"
}

# Compares a recording with the events (and event types) a program wrote.
#   check_recording <recording> <module> <events file> [<types file>]
check_recording() {
    "$jvm_launcher" --java "$java" --jdk "$jdk" --quiet --log "$work/check-$(basename "$1").out" \
        --class-path "$class_path" -- norv.tracing.dtrace.jfr.tests.RecordingCheck "$@" ||
        fail "$(cat "$work/check-$(basename "$1").out")"
    cat "$work/check-$(basename "$1").out"
}
