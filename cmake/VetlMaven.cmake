# The jar as Maven takes it, coordinates ${VETL_MAVEN_GROUP}:${VETL_MAVEN_ARTIFACT}:${PROJECT_VERSION}:
# the pom (also in the jar, under META-INF/maven), vetl-<version>-sources.jar
# and vetl-<version>-javadoc.jar beside the jar in build/<dir>/java, and the
# target vetl_maven_install, which writes the four into the local repository
# VETL_MAVEN_REPOSITORY in Maven's layout (VetlMavenInstall.cmake), the
# registry not needed. Included by VetlJar.cmake, after the pom's variables.

get_target_property(maven_classes_jar vetl_framework JAR_FILE)
set(VETL_SOURCES_JAR "${PROJECT_BINARY_DIR}/java/${VETL_MAVEN_ARTIFACT}-${PROJECT_VERSION}-sources.jar")
set(VETL_JAVADOC_JAR "${PROJECT_BINARY_DIR}/java/${VETL_MAVEN_ARTIFACT}-${PROJECT_VERSION}-javadoc.jar")
set(javadoc_dir "${PROJECT_BINARY_DIR}/java/javadoc")
get_filename_component(jdk_bin "${Java_JAVAC_EXECUTABLE}" DIRECTORY)
find_program(VETL_JAVADOC javadoc HINTS "${jdk_bin}" NO_DEFAULT_PATH)
find_program(VETL_JAVADOC javadoc REQUIRED)

# The sources of the module as javac compiles it: the assembled module-info
# (VetlUsdtJava.cmake) and the .java files of the framework and of the USDT
# host's Java side, with the license; not the service list, which is no
# source (mvn dependency:sources complained of it).
set(sources_jar_arguments -C "${VETL_MODULE_DESCRIPTOR_DIR}" module-info.java)
foreach(root "${PROJECT_SOURCE_DIR}/java/framework" "${PROJECT_SOURCE_DIR}/host/usdt/java")
  foreach(source IN LISTS VETL_FRAMEWORK_SOURCES VETL_USDT_JAVA_SOURCES)
    cmake_path(IS_PREFIX root "${source}" under_root)
    file(RELATIVE_PATH relative "${root}" "${source}")
    if(under_root AND NOT relative STREQUAL "module-info.java")
      list(APPEND sources_jar_arguments -C "${root}" "${relative}")
    endif()
  endforeach()
endforeach()
add_custom_command(
  OUTPUT "${VETL_SOURCES_JAR}"
  COMMAND "${CMAKE_COMMAND}" -E rm -f "${VETL_SOURCES_JAR}"
  COMMAND "${Java_JAR_EXECUTABLE}" --create --file "${VETL_SOURCES_JAR}" ${sources_jar_arguments}
          -C "${VETL_LICENSE_DIR}" META-INF/LICENSE
  DEPENDS ${VETL_FRAMEWORK_SOURCES} ${VETL_USDT_JAVA_SOURCES} "${VETL_MODULE_DESCRIPTOR_DIR}/module-info.java"
          "${VETL_LICENSE_DIR}/META-INF/LICENSE"
  COMMENT "The sources jar: ${VETL_MAVEN_ARTIFACT}-${PROJECT_VERSION}-sources.jar"
  VERBATIM)

# The exported packages' Javadoc, of the module as the jar has it (its
# assembled descriptor first on the path, VetlUsdtJava.cmake). Warnings are errors: doclint checks all but
# its "missing" group, since the API states its parameters and results in
# prose rather than in @param and @return tags.
add_custom_command(
  OUTPUT "${VETL_JAVADOC_JAR}"
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${javadoc_dir}"
  COMMAND "${VETL_JAVADOC}" --release ${VETL_JAR_JAVA_RELEASE} -Xdoclint:all,-missing -Werror -quiet -notimestamp
          --patch-module "jdk.jfr=${PROJECT_SOURCE_DIR}/java/jdk11-supertypes/jdk.jfr" -d "${javadoc_dir}"
          --module-source-path "norv.tracing.dtrace=${VETL_MODULE_DESCRIPTOR_DIR}:${PROJECT_SOURCE_DIR}/java/framework:${PROJECT_SOURCE_DIR}/host/usdt/java"
          --module norv.tracing.dtrace
  COMMAND "${CMAKE_COMMAND}" -E rm -f "${VETL_JAVADOC_JAR}"
  COMMAND "${Java_JAR_EXECUTABLE}" --create --file "${VETL_JAVADOC_JAR}" -C "${javadoc_dir}" .
          -C "${VETL_LICENSE_DIR}" META-INF/LICENSE
  DEPENDS ${VETL_FRAMEWORK_SOURCES} ${VETL_USDT_JAVA_SOURCES} "${VETL_MODULE_DESCRIPTOR_DIR}/module-info.java"
          "${VETL_LICENSE_DIR}/META-INF/LICENSE"
  COMMENT "The Javadoc jar: ${VETL_MAVEN_ARTIFACT}-${PROJECT_VERSION}-javadoc.jar"
  VERBATIM)
add_custom_target(vetl_maven_jars ALL DEPENDS "${VETL_SOURCES_JAR}" "${VETL_JAVADOC_JAR}")

set(VETL_MAVEN_REPOSITORY "$ENV{HOME}/.m2/repository" CACHE PATH
    "The local Maven repository vetl_maven_install writes to")
# The command without the repository, for the Maven suite, which gives its own.
set(VETL_MAVEN_INSTALL_COMMAND "${CMAKE_COMMAND}" "-DGROUP=${VETL_MAVEN_GROUP}" "-DARTIFACT=${VETL_MAVEN_ARTIFACT}"
    "-DVERSION=${PROJECT_VERSION}" "-DJAR=${VETL_JAR}" "-DPOM=${VETL_POM}" "-DSOURCES=${VETL_SOURCES_JAR}"
    "-DJAVADOC=${VETL_JAVADOC_JAR}" -P "${CMAKE_CURRENT_LIST_DIR}/VetlMavenInstall.cmake")
set(install_into_repository ${VETL_MAVEN_INSTALL_COMMAND})
list(INSERT install_into_repository 1 "-DREPOSITORY=${VETL_MAVEN_REPOSITORY}")
add_custom_target(vetl_maven_install
  COMMAND ${install_into_repository}
  DEPENDS vetl_jar vetl_maven_jars
  COMMENT "Installing ${VETL_MAVEN_GROUP}:${VETL_MAVEN_ARTIFACT}:${PROJECT_VERSION} into ${VETL_MAVEN_REPOSITORY}"
  VERBATIM)
