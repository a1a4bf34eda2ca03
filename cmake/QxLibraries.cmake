# The shared and the static library, built from the same objects.
#
# Linux: libqxpack.so.1 (SONAME) exporting exactly the 24 API functions
# through a version script; libqxpack.a.
# Windows: LIBQX9.dll with its import library, exports from a
# module-definition file.

add_library(qxpack SHARED $<TARGET_OBJECTS:qxpack_objects>)
target_include_directories(qxpack PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:include>)
set_target_properties(qxpack PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})
if(WIN32)
  target_sources(qxpack PRIVATE ${PROJECT_SOURCE_DIR}/cmake/libqx9.def)
  set_target_properties(qxpack PROPERTIES OUTPUT_NAME LIBQX9 PREFIX "")
else()
  set(QX_VERSION_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/libqxpack.map)
  target_link_options(qxpack PRIVATE
    "LINKER:--version-script=${QX_VERSION_SCRIPT}"
    "LINKER:--exclude-libs,ALL"
    "LINKER:--no-undefined")
  set_property(TARGET qxpack APPEND PROPERTY LINK_DEPENDS ${QX_VERSION_SCRIPT})
endif()
add_library(qxpack::qxpack ALIAS qxpack)

add_library(qxpack_static STATIC $<TARGET_OBJECTS:qxpack_objects>)
target_include_directories(qxpack_static PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:include>)
target_compile_definitions(qxpack_static INTERFACE QXPACK_STATIC)
if(NOT WIN32)
  set_target_properties(qxpack_static PROPERTIES OUTPUT_NAME qxpack)
endif()
add_library(qxpack::qxpack_static ALIAS qxpack_static)
