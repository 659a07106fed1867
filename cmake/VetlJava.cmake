# The Java side of the build: the JDK that compiles, the JDKs the suites run
# on, and the distribution's jars the suites use. Every part of the tree takes
# them from here.
#
#   VETL_JDK_HOME            the JDK of javac, whose jni.h the natives include
#   VETL_JAVAC_FLAGS         javac's options (also CMAKE_JAVA_COMPILE_FLAGS):
#                            Java 11, the oldest JDK the jar runs on, so that
#                            the suites run on every JDK they test
#   VETL_JAR_JAVAC_FLAGS     those for the classes of the users' jar
#   VETL_JAR_JAVA_RELEASE    their release, 11
#   VETL_JAVAC_17_FLAGS      for the few test classes that need Java 17's
#                            language (a sealed interface), which run on 17
#                            and later only
#   vetl_find_test_jdks()    VETL_JDK<feature>_HOME and VETL_JDK<feature>_JAVA
#                            for each of VETL_TEST_JDK_FEATURES; empty when
#                            that JDK is not installed, so that its entries
#                            skip instead of failing
#   vetl_find_test_jars()    VETL_JUNIT_API, VETL_JUNIT_PARAMS,
#                            VETL_JUNIT_CONSOLE, VETL_OPENTEST4J,
#                            VETL_APIGUARDIAN, VETL_ASM_JAR and
#                            VETL_REAL_WORLD_JARS; a missing one stops the
#                            configure with the package to install

find_package(Java 17 REQUIRED COMPONENTS Development)
include(UseJava)

get_filename_component(VETL_JAVAC "${Java_JAVAC_EXECUTABLE}" REALPATH)
get_filename_component(VETL_JDK_HOME "${VETL_JAVAC}" DIRECTORY)
get_filename_component(VETL_JDK_HOME "${VETL_JDK_HOME}" DIRECTORY)

# Warnings are errors where the C++ compiler's are (the presets), never on a
# user's newer javac.
set(VETL_JAR_JAVA_RELEASE 11)
set(VETL_JAVAC_FLAGS --release ${VETL_JAR_JAVA_RELEASE} -Xlint:all)
set(VETL_JAVAC_17_FLAGS --release 17 -Xlint:all)
if(CMAKE_COMPILE_WARNING_AS_ERROR)
  list(APPEND VETL_JAVAC_FLAGS -Werror)
  list(APPEND VETL_JAVAC_17_FLAGS -Werror)
endif()
# JDK 11's jdk.jfr.SettingControl extends jdk.jfr.internal.Control, which
# --release 11 does not carry; javac needs the supertype to compile the
# framework's setting, so it gets a stand-in with that class's methods
# (java/jdk11-supertypes), never compiled into the jar.
# Its string concatenation is compiled to StringBuilder calls, as the JDK's
# own base classes are, rather than to invokedynamic: each new shape of the
# latter spins method handles when first run, milliseconds on the first
# activation's path.
set(VETL_JAR_JAVAC_FLAGS ${VETL_JAVAC_FLAGS} -implicit:none -XDstringConcat=inline
    --patch-module "jdk.jfr=${PROJECT_SOURCE_DIR}/java/jdk11-supertypes/jdk.jfr")
set(CMAKE_JAVA_COMPILE_FLAGS ${VETL_JAVAC_FLAGS})

set(VETL_TEST_JDK_FEATURES 11 17 25)

# The feature release of the JDK at home, from its release file; empty when
# it is not a JDK.
function(vetl_jdk_feature home result)
  set(feature "")
  if(EXISTS "${home}/release" AND EXISTS "${home}/bin/java")
    file(STRINGS "${home}/release" version REGEX "^JAVA_VERSION=")
    if(version MATCHES "^JAVA_VERSION=\"([0-9]+)")
      set(feature "${CMAKE_MATCH_1}")
    endif()
  endif()
  set(${result} "${feature}" PARENT_SCOPE)
endfunction()

# For each feature: the building JDK when it is that release, else the first
# such JDK in the folders of VETL_JDK_SEARCH_DIRS.
function(vetl_find_test_jdks)
  set(VETL_JDK_SEARCH_DIRS /usr/lib/jvm CACHE STRING "Folders searched for the JDKs of the Java suites")
  vetl_jdk_feature("${VETL_JDK_HOME}" build_feature)
  foreach(feature IN LISTS VETL_TEST_JDK_FEATURES)
    set(candidates "")
    if(build_feature STREQUAL feature)
      list(APPEND candidates "${VETL_JDK_HOME}")
    endif()
    foreach(dir IN LISTS VETL_JDK_SEARCH_DIRS)
      file(GLOB homes LIST_DIRECTORIES true "${dir}/*")
      list(SORT homes)
      list(APPEND candidates ${homes})
    endforeach()
    set(found "")
    foreach(home IN LISTS candidates)
      vetl_jdk_feature("${home}" home_feature)
      if(home_feature STREQUAL feature)
        set(found "${home}")
        break()
      endif()
    endforeach()
    set(VETL_JDK${feature}_HOME "${found}" CACHE PATH "JDK ${feature} for the Java suites (empty: its entries are skipped)")
    if(VETL_JDK${feature}_HOME)
      set(VETL_JDK${feature}_JAVA "${VETL_JDK${feature}_HOME}/bin/java" PARENT_SCOPE)
      message(STATUS "Java suites on JDK ${feature}: ${VETL_JDK${feature}_HOME}")
    else()
      set(VETL_JDK${feature}_JAVA "" PARENT_SCOPE)
      message(STATUS "Java suites on JDK ${feature}: none found, its entries will be skipped")
    endif()
  endforeach()
endfunction()

function(vetl_find_jar variable file package)
  find_file(${variable} "${file}" PATHS "${VETL_SYSTEM_JARS}" NO_DEFAULT_PATH)
  if(NOT ${variable})
    message(FATAL_ERROR "Java suites: ${file} not found in ${VETL_SYSTEM_JARS} "
                        "(install ${package}, or configure with -DVETL_JAVA_TESTS=OFF)")
  endif()
endfunction()

function(vetl_find_test_jars)
  set(VETL_SYSTEM_JARS /usr/share/java CACHE PATH "Folder of the distribution's Java libraries (JUnit 5, ASM)")
  vetl_find_jar(VETL_JUNIT_API junit-jupiter-api.jar junit5)
  vetl_find_jar(VETL_JUNIT_PARAMS junit-jupiter-params.jar junit5)
  vetl_find_jar(VETL_JUNIT_CONSOLE junit-platform-console-standalone.jar junit5)
  vetl_find_jar(VETL_JUNIT_COMMONS junit-platform-commons.jar junit5)
  vetl_find_jar(VETL_OPENTEST4J opentest4j.jar junit5)
  vetl_find_jar(VETL_APIGUARDIAN apiguardian-api.jar junit5)
  vetl_find_jar(VETL_ASM_JAR asm.jar libasm-java)
  vetl_find_jar(VETL_ASM_TREE_JAR asm-tree.jar libasm-java)
  # Jars of real-world classes that defineClass0 must define exactly as
  # ClassLoader.defineClass does.
  set(VETL_REAL_WORLD_JARS "${VETL_ASM_JAR};${VETL_ASM_TREE_JAR};${VETL_OPENTEST4J};${VETL_JUNIT_COMMONS}"
      CACHE STRING "Jars whose every class the class definition test defines")
endfunction()
