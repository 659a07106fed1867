#!/bin/bash
# The jar as a Maven user takes it: installs it, its pom, sources and Javadoc
# into a local repository of this run in Maven's layout, builds a small
# project that depends on norv.tracing:vetl offline (Debian's Maven and its
# plugins, from /usr/share/maven-repo; no network), and runs it with the
# class path Maven resolved, on the USDT host the jar carries. Exits 77
# (skipped) without Maven, its plugins or the JDK. With --release, the
# artifacts are those of a release folder (scripts/release.sh), checked
# first against the digests it records.
#   run_maven.sh --java <java or empty> --jdk <label> --project <folder>
#                --work <dir> -- <the install command, without -DREPOSITORY,
#                                 ending with -P <script>>
#   run_maven.sh --java <java or empty> --jdk <label> --project <folder>
#                --work <dir> --release <release folder>
set -u
here="$(dirname "$0")"
. "$here/../../scripts/lib/jvm_runner.sh"
. "$here/../../scripts/lib/maven_release.sh"
project=""
work=""
release=""
option() {
    case "$1" in
        --project) project=$2 ;;
        --work) work=$2 ;;
        --release) release=$2 ;;
        *) return 1 ;;
    esac
}
read_options "$@"
set -- "${arguments[@]}"
if [ -n "$release" ]; then
    (cd "$release" && sha256sum --check --quiet SHA256SUMS) || {
        echo "FAILED: the artifacts of $release differ from its SHA256SUMS"
        exit 1
    }
    release_install_command "$release" || exit 1
    set -- "${install_command[@]}"
fi
require_java
command -v mvn >/dev/null || {
    echo "SKIPPED: Maven is not installed"
    exit 77
}
plugins=/usr/share/maven-repo/org/apache/maven/plugins
if [ ! -d "$plugins/maven-compiler-plugin/3.10.1" ] || [ ! -d "$plugins/maven-resources-plugin/3.3.0" ]; then
    echo "SKIPPED: Debian's Maven compiler and resources plugins are not installed"
    exit 77
fi

rm -rf "$work"
mkdir -p "$work"
repository="$work/repository"
# The command ends with "-P <script>", which the repository must come before.
"${@:1:$#-2}" "-DREPOSITORY=$repository" "${@:$#-1}" >"$work/install.out" 2>&1 || {
    cat "$work/install.out"
    echo "FAILED: install"
    exit 1
}
group=$(sed -n 's/.*-DGROUP=//p' <<<"$(printf '%s\n' "$@")")
artifact=$(sed -n 's/.*-DARTIFACT=//p' <<<"$(printf '%s\n' "$@")")
version=$(sed -n 's/.*-DVERSION=//p' <<<"$(printf '%s\n' "$@")")
folder="$repository/${group//.//}/$artifact/$version"
for file in "$artifact-$version.jar" "$artifact-$version.pom" "$artifact-$version-sources.jar" \
    "$artifact-$version-javadoc.jar"; do
    [ -f "$folder/$file" ] || {
        echo "FAILED: $file is not in $folder"
        exit 1
    }
done

cat >"$work/settings.xml" <<SETTINGS
<settings>
  <offline>false</offline>
  <mirrors>
    <mirror><id>debian</id><mirrorOf>*</mirrorOf><url>file:///usr/share/maven-repo</url></mirror>
  </mirrors>
</settings>
SETTINGS
cp -r "$project" "$work/project"
sed -e "s/@GROUP@/$group/" -e "s/@ARTIFACT@/$artifact/" -e "s/@VERSION@/$version/" \
    "$project/pom.xml.in" >"$work/project/pom.xml"
rm "$work/project/pom.xml.in"
# Maven runs on the JDK under test.
export JAVA_HOME
JAVA_HOME="$(dirname "$(dirname "$java")")"
(cd "$work/project" && mvn -B -q -s "$work/settings.xml" "-Dmaven.repo.local=$repository" compile) \
    >"$work/mvn.out" 2>&1 || {
    cat "$work/mvn.out"
    echo "FAILED on $jdk: mvn compile"
    exit 1
}
mkdir -p "$work/tmp"
"$jvm_launcher" --java "$java" --jdk "$jdk" --log "$work/java.out" \
    --class-path "$work/project/target/classes:$folder/$artifact-$version.jar" \
    --property "java.io.tmpdir=$work/tmp" -- shop.MavenShop || exit 1
grep -q '^maven shop: ' "$work/java.out" || {
    echo "FAILED on $jdk: the program did not run its probes"
    exit 1
}
echo "PASSED on $jdk: installed into a local repository, built by Maven offline, its probes published and fired"
