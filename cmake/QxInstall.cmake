# Installation and packaging.
#
#   <prefix>/include/qxpack.h
#   <prefix>/lib/libqxpack.so.1.0.0, libqxpack.so.1, libqxpack.so, libqxpack.a
#       (Windows: bin/LIBQX9.dll, lib/libqxpack.dll.a, lib/libqxpack_static.a)
#   <prefix>/lib/cmake/qxpack/   find_package(qxpack): the targets
#       qxpack::qxpack (shared) and qxpack::qxpack_static, with a version
#       file of SameMajorVersion compatibility
#   <prefix>/lib/pkgconfig/qxpack.pc, relocatable: its prefix is derived
#       from the place of the .pc file (${pcfiledir}), so an installed tree
#       can be moved or unpacked anywhere
#   <prefix>/bin/qxpack         the command-line tool, when it is built,
#       with share/man/man1/qxpack.1 and the bash completion
#       share/bash-completion/completions/qxpack (installed by
#       tools/CMakeLists.txt)
#   <prefix>/share/doc/qxpack/LICENSE   the MIT licence
#
# With the multi-threaded engine (QXPACK_BUILD_MT): include/qxpack_mt.h,
# lib/libqxpack_mt.so.1.0.0 with its links and lib/libqxpack_mt.a (Windows:
# bin/LIBQX9MT.dll, lib/libqxpack_mt.dll.a, lib/libqxpack_mt_static.a), the
# targets qxpack::qxpack_mt and qxpack::qxpack_mt_static in the same CMake
# package, and lib/pkgconfig/qxpack_mt.pc.  Each engine target and the .pc
# file bring the library itself along (shared with shared, static with
# static), so a program of both headers links through the engine alone.
#
# "lib" stands for CMAKE_INSTALL_LIBDIR (GNUInstallDirs), which is "lib"
# except for Debian multiarch installs into /usr.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(QX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qxpack)

install(TARGETS qxpack qxpack_static
  EXPORT qxpackTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/qxpack.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET qxpack_mt)
  install(TARGETS qxpack_mt qxpack_mt_static
    EXPORT qxpackTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/include/qxpack_mt.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()

install(EXPORT qxpackTargets
  NAMESPACE qxpack::
  FILE qxpackTargets.cmake
  DESTINATION ${QX_CMAKE_DIR})
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/qxpackConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qxpackConfig.cmake
  INSTALL_DESTINATION ${QX_CMAKE_DIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/qxpackConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/qxpackConfig.cmake
  ${PROJECT_BINARY_DIR}/qxpackConfigVersion.cmake
  DESTINATION ${QX_CMAKE_DIR})

# pkg-config: the path from lib/pkgconfig back up to the prefix, so that
# the file stays valid wherever the tree is installed or moved.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  message(FATAL_ERROR "QxInstall: CMAKE_INSTALL_LIBDIR must be relative to the prefix")
endif()
file(RELATIVE_PATH QX_PC_TO_PREFIX
     /qx-prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /qx-prefix)
string(REGEX REPLACE "/$" "" QX_PC_TO_PREFIX "${QX_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/qxpack.pc.in
               ${PROJECT_BINARY_DIR}/qxpack.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qxpack.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(TARGET qxpack_mt)
  # The engine's own needs in a static link: POSIX threads; on Windows it
  # uses the system's thread calls of KERNEL32 and needs nothing more.
  if(WIN32)
    set(QX_MT_PC_LIBS_PRIVATE "")
  else()
    set(QX_MT_PC_LIBS_PRIVATE "-pthread")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/qxpack_mt.pc.in
                 ${PROJECT_BINARY_DIR}/qxpack_mt.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/qxpack_mt.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

