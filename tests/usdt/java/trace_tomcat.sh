#!/bin/bash
# Debian's Tomcat 10 run as its unit runs it (user tomcat, the unit's
# environment, catalina.sh run, no new privileges), with a CATALINA_BASE of
# this run's own built from Debian's, listening on a free loopback port. A
# war whose listener activates a provider and never closes it is redeployed
# six times through the manager, the JVM given one processor as a container
# of one gives it (a pool of one thread, whose work the sending thread used
# to run itself); once Tomcat has let the old generations go,
# no more web application loaders are alive and no more copies of the
# library or objects are mapped than with one generation, and the manager's
# leak report names no application.
#   trace_tomcat.sh --java <java> --jdk <label> --jar <vetl jar>
#                   --listener <NeverClosed.java> --work <folder>
set -u
java=""
jdk=""
jar=""
listener=""
work=""
while [ $# -gt 0 ]; do
    case "$1" in
        --java) java=$2 ;;
        --jdk) jdk=$2 ;;
        --jar) jar=$2 ;;
        --listener) listener=$2 ;;
        --work) work=$2 ;;
        *)
            echo "unknown option $1"
            exit 2
            ;;
    esac
    shift 2
done
. "$(dirname "$0")/../../../scripts/lib/process_suite.sh"
if [ -z "$java" ] || [ ! -x "$java" ]; then
    skip "$jdk is not installed${java:+ ($java is missing)}"
fi

catalina_home=/usr/share/tomcat10
manager_app=/usr/share/tomcat10-admin/manager
if [ ! -x "$catalina_home/bin/catalina.sh" ] || [ ! -d "$manager_app" ]; then
    skip "Debian's tomcat10 and tomcat10-admin are not installed"
fi
id tomcat >/dev/null 2>&1 || skip "there is no tomcat user"
generations=6

rm -rf "$work"
mkdir -p "$work"
java_home=$(dirname "$(dirname "$(readlink -f "$java")")")

# The base: Debian's configuration, with this run's port and manager user,
# in a folder of the run's own under /tmp that user tomcat reaches: the
# build tree may lie where other users cannot look (a clone in a 0700 folder).
area=$(mktemp -d /tmp/vetl-tomcat.XXXXXX) || fail "no folder for Tomcat's base"
chmod 0755 "$area"
base=$area/base
mkdir -p "$base/conf/Catalina/localhost" "$base/lib" "$base/logs" "$base/webapps" "$base/work" "$base/temp" \
    "$base/cache"
for file in catalina.properties context.xml jaspic-providers.xml logging.properties web.xml; do
    cp "/etc/tomcat10/$file" "$base/conf/"
done
cp /etc/tomcat10/Catalina/localhost/manager.xml "$base/conf/Catalina/localhost/"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
sed -E "s|<Connector port=\"8080\" protocol=\"HTTP/1.1\"|<Connector port=\"$port\" address=\"127.0.0.1\" protocol=\"HTTP/1.1\"|" \
    /etc/tomcat10/server.xml >"$base/conf/server.xml"
[ "$(grep -c "port=\"$port\" address=\"127.0.0.1\"" "$base/conf/server.xml")" -eq 1 ] ||
    fail "Debian's server.xml has no HTTP connector on 8080 to move to the loopback port"
password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
cat >"$base/conf/tomcat-users.xml" <<USERS
<?xml version="1.0" encoding="UTF-8"?>
<tomcat-users xmlns="http://tomcat.apache.org/xml" version="1.0">
  <role rolename="manager-script"/>
  <user username="vetl" password="$password" roles="manager-script"/>
</tomcat-users>
USERS
chown -R tomcat:tomcat "$base"

# The war: the listener and the users' jar.
war=$work/war
mkdir -p "$war/WEB-INF/classes" "$war/WEB-INF/lib"
"$java_home/bin/javac" -d "$war/WEB-INF/classes" -cp "$catalina_home/lib/servlet-api.jar:$jar" "$listener" \
    >"$work/javac.out" 2>&1 || fail "the listener did not compile"
cp "$jar" "$war/WEB-INF/lib/"
(cd "$war" && "$java_home/bin/jar" cf "$work/vetl-never-closed.war" .) || fail "no war"
chmod a+r "$work/vetl-never-closed.war"

# Tomcat as the unit starts it; catalina.sh run execs the JVM, so this is its pid.
# The quoted variables are the environment's, expanded by the shell run as tomcat.
# shellcheck disable=SC2016
setpriv --reuid tomcat --regid tomcat --init-groups --no-new-privs \
    env -i PATH=/usr/bin:/bin JAVA_HOME="$java_home" CATALINA_HOME="$catalina_home" CATALINA_BASE="$base" \
    CATALINA_TMPDIR="$base/temp" CACHE_DIRECTORY="$base/cache" JAVA_OPTS="-Djava.awt.headless=true -XX:ActiveProcessorCount=1" \
    sh -c 'cd "$CATALINA_BASE" && exec "$CATALINA_HOME/bin/catalina.sh" run' >"$work/catalina.out" 2>&1 &
tomcat_pid=$!
children+=("$tomcat_pid")
stop_tomcat() {
    kill "$tomcat_pid" 2>/dev/null
    for _ in $(seq 1 60); do
        kill -0 "$tomcat_pid" 2>/dev/null || return 0
        sleep 0.5
    done
    kill -9 "$tomcat_pid" 2>/dev/null
}
trap 'stop_tomcat; rm -rf "$area"' EXIT

manager() {
    curl -sS --max-time 60 -u "vetl:$password" "$@"
}
for _ in $(seq 1 240); do
    manager "http://127.0.0.1:$port/manager/text/list" >"$work/list.out" 2>/dev/null && grep -q '^OK' "$work/list.out" &&
        break
    kill -0 "$tomcat_pid" 2>/dev/null || fail "Tomcat ended before its manager answered"
    sleep 0.5
done
grep -q '^OK' "$work/list.out" || fail "Tomcat's manager did not answer on port $port"

# What Tomcat's own applications hold: web application loaders alive after
# a full collection (the histogram makes one), and the vetl mappings.
loaders() {
    setpriv --reuid tomcat --regid tomcat --init-groups "$java_home/bin/jcmd" "$tomcat_pid" GC.class_histogram |
        awk '$4 == "org.apache.catalina.loader.ParallelWebappClassLoader" { print $2; found = 1 }
             END { if (!found) print 0 }'
}
mappings() {
    awk '{ print $6 }' "/proc/$tomcat_pid/maps" | grep -c -E '/libvetl(-[0-9a-f]{16})?\.so$|-[0-9a-f]{16}\.so$'
}
before=$(loaders)

for generation in $(seq 1 $generations); do
    manager -T "$work/vetl-never-closed.war" "http://127.0.0.1:$port/manager/text/deploy?path=/vetl&update=true" \
        >"$work/deploy.out" 2>&1
    grep -q '^OK' "$work/deploy.out" || fail "generation $generation was not deployed: $(cat "$work/deploy.out")"
    if [ "$generation" -eq 1 ]; then
        one_generation=$(mappings)
        [ "$one_generation" -gt 0 ] || fail "the first generation maps no copy of the library nor an object"
    fi
done
activations=$(cat "$base"/logs/localhost.*.log | grep -c 'vetl activation Activation\[vetl-tomcat, handle [1-9]')
[ "$activations" -eq "$generations" ] ||
    fail "$activations of $generations generations were active: $(grep 'vetl activation' "$base"/logs/localhost.*.log)"

# The dropped generations go within a few collections; a kept one never does.
for _ in $(seq 1 60); do
    alive=$(loaders)
    mapped=$(mappings)
    [ "$alive" -le $((before + 1)) ] && [ "$mapped" -le "$one_generation" ] && break
    sleep 1
done
manager "http://127.0.0.1:$port/manager/text/findleaks?statusLine=true" >"$work/findleaks.out" 2>&1
echo "loaders alive: $before before, $alive after $generations generations; vetl mappings: $one_generation" \
    "of one generation, $mapped after; findleaks: $(tr '\n' ' ' <"$work/findleaks.out")"
[ "$alive" -le $((before + 1)) ] || fail "$alive web application loaders alive, more than one generation's"
[ "$mapped" -le "$one_generation" ] || fail "$mapped vetl mappings, more than one generation's $one_generation"
grep -q '^OK' "$work/findleaks.out" || fail "the leak report did not run: $(cat "$work/findleaks.out")"
[ "$(grep -c -v '^OK' "$work/findleaks.out")" -eq 0 ] || fail "the leak report names $(grep -v '^OK' "$work/findleaks.out")"
! grep -E 'SEVERE|memory leak' "$base"/logs/catalina.*.log "$work/catalina.out" | grep -q '\[vetl\]' ||
    fail "Tomcat warned of the application: $(grep -E 'SEVERE|memory leak' "$base"/logs/catalina.*.log | grep '\[vetl\]')"
echo "PASSED on $jdk: $generations redeploys of a never-closed activation left one generation's loaders and mappings and no leak"
