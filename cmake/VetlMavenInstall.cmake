# Writes one artifact into a local Maven repository, in the layout Maven
# reads (cmake -P, from the target vetl_maven_install and the Maven suite):
#   <REPOSITORY>/<GROUP as folders>/<ARTIFACT>/<VERSION>/<ARTIFACT>-<VERSION>.jar, .pom,
#   -sources.jar and -javadoc.jar, and the artifact's maven-metadata-local.xml.
# Files without _remote.repositories count as installed locally, as
# "mvn install" leaves them.
foreach(variable REPOSITORY GROUP ARTIFACT VERSION JAR POM SOURCES JAVADOC)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "VetlMavenInstall.cmake: -D${variable}=... is missing")
  endif()
endforeach()
string(REPLACE "." "/" group_path "${GROUP}")
set(artifact_dir "${REPOSITORY}/${group_path}/${ARTIFACT}")
set(version_dir "${artifact_dir}/${VERSION}")
file(MAKE_DIRECTORY "${version_dir}")
set(base "${version_dir}/${ARTIFACT}-${VERSION}")
file(COPY_FILE "${JAR}" "${base}.jar")
file(COPY_FILE "${POM}" "${base}.pom")
file(COPY_FILE "${SOURCES}" "${base}-sources.jar")
file(COPY_FILE "${JAVADOC}" "${base}-javadoc.jar")
string(TIMESTAMP now "%Y%m%d%H%M%S" UTC)
file(WRITE "${artifact_dir}/maven-metadata-local.xml" "<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<metadata>
  <groupId>${GROUP}</groupId>
  <artifactId>${ARTIFACT}</artifactId>
  <versioning>
    <release>${VERSION}</release>
    <versions>
      <version>${VERSION}</version>
    </versions>
    <lastUpdated>${now}</lastUpdated>
  </versioning>
</metadata>
")
message(STATUS "Installed ${GROUP}:${ARTIFACT}:${VERSION} into ${REPOSITORY}")
