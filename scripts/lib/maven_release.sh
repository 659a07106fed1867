# shellcheck shell=bash
# Sourced by scripts/release.sh and tests/maven/run_maven.sh:
# release_install_command <release folder> sets install_command to the
# command that writes the folder's artifacts (<artifact>-<version>.jar, .pom,
# -sources.jar and -javadoc.jar, as scripts/release.sh leaves them) into a
# local Maven repository, in the form of the build's VETL_MAVEN_INSTALL_COMMAND:
# without -DREPOSITORY, and ending with "-P <script>". The coordinates are
# the folder's one pom's.
release_install_command() {
    local folder=$1 poms pom group artifact version
    poms=("$folder"/*.pom)
    if [ ${#poms[@]} -ne 1 ] || [ ! -f "${poms[0]}" ]; then
        echo "$folder: not a release folder (it holds ${#poms[@]} poms)" >&2
        return 1
    fi
    pom=${poms[0]}
    # The project's own coordinates, at the pom's first level of indentation.
    group=$(sed -n 's:^  <groupId>\(.*\)</groupId>$:\1:p' "$pom")
    artifact=$(sed -n 's:^  <artifactId>\(.*\)</artifactId>$:\1:p' "$pom")
    version=$(sed -n 's:^  <version>\(.*\)</version>$:\1:p' "$pom")
    local base="$folder/$artifact-$version"
    if [ ! -f "$base.jar" ] || [ ! -f "$base-sources.jar" ] || [ ! -f "$base-javadoc.jar" ]; then
        echo "$folder: no $artifact-$version.jar, -sources.jar and -javadoc.jar beside $pom" >&2
        return 1
    fi
    # shellcheck disable=SC2034 # for the script that sources this
    install_command=(cmake "-DGROUP=$group" "-DARTIFACT=$artifact" "-DVERSION=$version" "-DJAR=$base.jar"
        "-DPOM=$pom" "-DSOURCES=$base-sources.jar" "-DJAVADOC=$base-javadoc.jar"
        -P "$(dirname "${BASH_SOURCE[0]}")/../../cmake/VetlMavenInstall.cmake")
}
