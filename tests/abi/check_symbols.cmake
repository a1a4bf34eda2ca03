# check_symbols.cmake - checks the symbols and names of the Linux libraries.
#
#   cmake -DNM=<nm> -DREADELF=<readelf> -DHEADER=<qxpack.h>
#         -DSHARED=<real file of libqxpack.so> -DSONAME_FILE=<soname link>
#         -DLINKER_FILE=<libqxpack.so> -DSTATIC=<libqxpack.a>
#         -DVERSION=<x.y.z>
#         [-DNEEDED_ALLOWED=libc.so.6,...] -P check_symbols.cmake
#
# Fails (listing every problem) unless:
#   - the shared library needs no library outside NEEDED_ALLOWED
#     (comma-separated; unset: not checked);
#   - the shared library is libqxpack.so.VERSION with SONAME
#     libqxpack.so.MAJOR, reachable through both links;
#   - its dynamic symbol table defines exactly the QX_API functions of the
#     public header, as functions bound to the version node QXPACK_1, and
#     nothing else (no C++ internals, no symbols of static archives);
#   - the static library defines all of them too, and every other strong
#     global symbol it defines lives in namespace qx, so linking it cannot
#     clash with names of the program.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/api_names.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/elf_checks.cmake)

foreach(var NM READELF HEADER SHARED SONAME_FILE LINKER_FILE STATIC VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_symbols.cmake: ${var} is not set")
  endif()
endforeach()

set(problems "")
qx_expected_api("${HEADER}" expected)

# ---- file names, SONAME and dynamic symbols of the shared library -------------
qx_check_shared_names(libqxpack)
qx_check_needed()
qx_dynamic_functions(QXPACK_1 exported)
if(NOT exported STREQUAL expected)
  set(extra ${exported})
  set(missing ${expected})
  list(REMOVE_ITEM extra ${expected})
  list(REMOVE_ITEM missing ${exported})
  string(REPLACE ";" " " extra "${extra}")
  string(REPLACE ";" " " missing "${missing}")
  problem("dynamic symbols differ from the header: extra [${extra}] missing [${missing}]")
endif()

# ---- the static library ------------------------------------------------------
qx_static_api_functions(defined)
if(NOT defined STREQUAL expected)
  string(REPLACE ";" " " got "${defined}")
  problem("the static library defines the API functions [${got}]")
endif()

# ---- verdict -------------------------------------------------------------------
list(LENGTH exported exported_count)
message(STATUS "${real_name}: ${exported_count} dynamic symbols; static library checked")
qx_report_problems("library symbol check")
message(STATUS "shared and static library export exactly the public API")
