# The USDT host's Java side (norv.tracing.dtrace.usdt), compiled in a step of
# its own against the framework's classes, which are compiled without it and
# so cannot use it, then joined with them into the one module the users' jar
# carries. Included by the root CMakeLists.txt after vetl_framework_alone.
#   vetl_framework          the module's classes: the framework's, the host's,
#                           the assembled descriptor and the service list;
#                           what the other Java targets compile against
#                           (JAR_FILE) and the users' jar is made of
#   vetl_usdt_java_headers  javac -h's headers of the host's natives
#   VETL_USDT_JAVA_SOURCES  the host's Java sources
#   VETL_MODULE_DESCRIPTOR_DIR  the folder of the assembled module-info.java
#
# The descriptor is the framework's with a provides for the service list's
# implementations, assembled here where both meet: the list stays the one
# place that names them.

file(GLOB_RECURSE VETL_USDT_JAVA_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/norv/*.java")
set(usdt_service norv.tracing.dtrace.spi.ProbeFiring)
set(usdt_service_list "${CMAKE_CURRENT_LIST_DIR}/META-INF/services/${usdt_service}")
set(framework_descriptor "${PROJECT_SOURCE_DIR}/java/framework/module-info.java")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${framework_descriptor}" "${usdt_service_list}")

file(READ "${framework_descriptor}" descriptor)
file(STRINGS "${usdt_service_list}" implementations REGEX "^[^#]*[A-Za-z]")
list(TRANSFORM implementations STRIP)
list(JOIN implementations ", " implemented_by)
string(FIND "${descriptor}" "}" module_end REVERSE)
if(module_end LESS 0 OR NOT implemented_by)
  message(FATAL_ERROR "cannot assemble the module descriptor from ${framework_descriptor} and ${usdt_service_list}")
endif()
string(SUBSTRING "${descriptor}" 0 ${module_end} descriptor)
string(APPEND descriptor "\n    provides ${usdt_service} with ${implemented_by};\n}\n")
set(usdt_java_build "${PROJECT_BINARY_DIR}/java/usdt")
set(VETL_MODULE_DESCRIPTOR_DIR "${usdt_java_build}/descriptor")
# Written only when it changes, so that a configure alone compiles nothing.
file(WRITE "${usdt_java_build}/module-info.java.new" "${descriptor}")
configure_file("${usdt_java_build}/module-info.java.new" "${VETL_MODULE_DESCRIPTOR_DIR}/module-info.java" COPYONLY)

get_target_property(framework_alone_jar vetl_framework_alone JAR_FILE)
set(module_jar "${PROJECT_BINARY_DIR}/java/classes/vetl-framework-classes.jar")
set(usdt_classes "${usdt_java_build}/classes")
set(usdt_headers "${usdt_java_build}/headers")
set(module_staging "${usdt_java_build}/module")
add_custom_command(
  OUTPUT "${module_jar}"
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${usdt_classes}" "${usdt_headers}" "${module_staging}"
  # Patched into the framework's module, whose classes it sees and which
  # sees none of it.
  COMMAND "${Java_JAVAC_EXECUTABLE}" ${VETL_JAR_JAVAC_FLAGS} -d "${usdt_classes}" -h "${usdt_headers}"
          --patch-module "norv.tracing.dtrace=${framework_alone_jar}"
          "${VETL_MODULE_DESCRIPTOR_DIR}/module-info.java" ${VETL_USDT_JAVA_SOURCES}
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${module_staging}/META-INF/services"
  COMMAND "${CMAKE_COMMAND}" -E chdir "${module_staging}" "${CMAKE_COMMAND}" -E tar xf "${framework_alone_jar}"
  COMMAND "${CMAKE_COMMAND}" -E rm -f "${module_staging}/META-INF/MANIFEST.MF"
  COMMAND "${CMAKE_COMMAND}" -E copy_directory "${usdt_classes}" "${module_staging}"
  COMMAND "${CMAKE_COMMAND}" -E copy "${usdt_service_list}" "${module_staging}/META-INF/services/"
  COMMAND "${Java_JAR_EXECUTABLE}" --create --file "${module_jar}" -C "${module_staging}" .
  DEPENDS vetl_framework_alone "${framework_alone_jar}" "${VETL_MODULE_DESCRIPTOR_DIR}/module-info.java"
          ${VETL_USDT_JAVA_SOURCES} "${usdt_service_list}"
  BYPRODUCTS "${usdt_classes}" "${usdt_headers}"
  COMMENT "The module's classes: the framework's and the USDT host's"
  VERBATIM)
add_custom_target(vetl_framework ALL DEPENDS "${module_jar}")
set_target_properties(vetl_framework PROPERTIES JAR_FILE "${module_jar}")

add_library(vetl_usdt_java_headers INTERFACE)
target_include_directories(vetl_usdt_java_headers INTERFACE "${usdt_headers}")
add_dependencies(vetl_usdt_java_headers vetl_framework)
