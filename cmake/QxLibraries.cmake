# The shared and the static library, built from the same objects.
#
# Linux: libqxpack.so.1.0.0 (SONAME libqxpack.so.1) exporting exactly the 24
# API functions through a version script, with every C++ internal hidden
# (hidden visibility on the objects, --exclude-libs for anything pulled in
# from static archives); libqxpack.a beside it.
#
# Windows (MinGW-w64): LIBQX9.dll, whose export directory comes from the
# module-definition file cmake/libqx9.def (module name LIBQX9, the 24
# functions in ASCII order at ordinals 1 to 24), with the import library
# libqxpack.dll.a and a version resource.  libgcc, libstdc++ and winpthread
# are linked statically, so the DLL imports only Windows system DLLs and
# needs no MinGW runtime DLL beside it.  The static library is
# libqxpack_static.a there, so that -lqxpack always means the DLL.

add_library(qxpack SHARED $<TARGET_OBJECTS:qxpack_objects>)
target_include_directories(qxpack PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:include>)
set_target_properties(qxpack PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})
if(WIN32)
  enable_language(RC)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/libqx9.rc.in
                 ${PROJECT_BINARY_DIR}/libqx9.rc @ONLY)
  target_sources(qxpack PRIVATE
    ${PROJECT_SOURCE_DIR}/cmake/libqx9.def
    ${PROJECT_BINARY_DIR}/libqx9.rc)
  set_target_properties(qxpack PROPERTIES
    OUTPUT_NAME LIBQX9
    PREFIX ""
    ARCHIVE_OUTPUT_NAME qxpack
    IMPORT_PREFIX "lib"
    IMPORT_SUFFIX ".dll.a")
  if(MINGW)
    target_link_options(qxpack PRIVATE -static-libgcc -static-libstdc++ -static)
  endif()
else()
  set(QX_VERSION_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/libqxpack.map)
  # --as-needed: the compiler driver adds its C++ runtime libraries to every
  # C++ link (clang++ without dropping the unused ones), and the library
  # uses none of them; it needs only libc (tests/abi checks the NEEDED
  # entries).
  target_link_options(qxpack PRIVATE
    "LINKER:--version-script=${QX_VERSION_SCRIPT}"
    "LINKER:--exclude-libs,ALL"
    "LINKER:--as-needed")
  # Every symbol resolved at link time, except in clang's instrumented
  # builds, whose runtimes come with the program (cmake/QxWarnings.cmake).
  if(NOT QX_RUNTIME_FROM_PROGRAM)
    target_link_options(qxpack PRIVATE "LINKER:--no-undefined")
  endif()
  set_property(TARGET qxpack APPEND PROPERTY LINK_DEPENDS ${QX_VERSION_SCRIPT})
endif()
qx_set_warnings(qxpack)
add_library(qxpack::qxpack ALIAS qxpack)

add_library(qxpack_static STATIC $<TARGET_OBJECTS:qxpack_objects>)
target_include_directories(qxpack_static PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:include>)
target_compile_definitions(qxpack_static INTERFACE QXPACK_STATIC)
if(NOT WIN32)
  set_target_properties(qxpack_static PROPERTIES OUTPUT_NAME qxpack)
endif()
qx_set_warnings(qxpack_static)
add_library(qxpack::qxpack_static ALIAS qxpack_static)
