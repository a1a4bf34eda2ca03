# check_mt_symbols.cmake - checks the symbols and names of the Linux
# libraries of the multi-threaded engine.
#
#   cmake -DNM=<nm> -DREADELF=<readelf> -DHEADER=<qxpack_mt.h>
#         -DBASE_HEADER=<qxpack.h> -DSHARED=<real file of libqxpack_mt.so>
#         -DSONAME_FILE=<soname link> -DLINKER_FILE=<libqxpack_mt.so>
#         -DSTATIC=<libqxpack_mt.a> -DVERSION=<x.y.z>
#         [-DNEEDED_ALLOWED=libc.so.6,...] -P check_mt_symbols.cmake
#
# Fails (listing every problem) unless:
#   - the shared library needs no library outside NEEDED_ALLOWED
#     (comma-separated; unset: not checked);
#   - the shared library is libqxpack_mt.so.VERSION with SONAME
#     libqxpack_mt.so.MAJOR, reachable through both links;
#   - its dynamic symbol table defines, as functions bound to the version
#     node QXPACK_MT_1, exactly the QX_MT_API functions that the engine's
#     static library defines, all of them declared in qxpack_mt.h, and
#     nothing else: none of the 24 functions of qxpack.h (the engine links
#     the single-threaded objects in, hidden), no C++ internals;
#   - the static library defines none of qxpack.h's functions either (it
#     depends on libqxpack.a for them, so a program can link both) and
#     every other strong global symbol it defines lives in namespace qx.
# Functions the header declares that no part of the engine defines yet are
# listed as a note: the engine's halves are built in separate steps.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/api_names.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/elf_checks.cmake)

foreach(var NM READELF HEADER BASE_HEADER SHARED SONAME_FILE LINKER_FILE STATIC VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_mt_symbols.cmake: ${var} is not set")
  endif()
endforeach()

set(problems "")
qx_api_names("${HEADER}" declared QX_MT_API)
qx_expected_api("${BASE_HEADER}" base)

# ---- file names and SONAME ---------------------------------------------------
qx_check_shared_names(libqxpack_mt)
qx_check_needed()
if(dyn MATCHES "\\(NEEDED\\)[^\n]*\\[libqxpack\\.so")
  problem("libqxpack_mt.so depends on libqxpack.so")
endif()

# ---- the static library ------------------------------------------------------
qx_static_api_functions(found)
set(defined "")
foreach(symbol IN LISTS found)
  if(symbol IN_LIST declared)
    list(APPEND defined "${symbol}")
  elseif(symbol IN_LIST base)
    problem("the static library defines ${symbol} of qxpack.h")
  else()
    problem("the static library defines ${symbol}, which qxpack_mt.h does not declare")
  endif()
endforeach()
if(NOT "QX9_qxMtThreadCount" IN_LIST defined OR NOT "QX9_qxMtCompress" IN_LIST defined)
  problem("the static library lacks the engine's functions: [${defined}]")
endif()

# ---- dynamic symbols of the shared library -----------------------------------
qx_dynamic_functions(QXPACK_MT_1 exported)
if(NOT exported STREQUAL defined)
  set(extra ${exported})
  set(missing ${defined})
  if(defined)
    list(REMOVE_ITEM extra ${defined})
  endif()
  if(exported)
    list(REMOVE_ITEM missing ${exported})
  endif()
  string(REPLACE ";" " " extra "${extra}")
  string(REPLACE ";" " " missing "${missing}")
  problem("dynamic symbols differ from the engine's API functions: extra [${extra}] missing [${missing}]")
endif()

# ---- verdict -------------------------------------------------------------------
set(unbuilt ${declared})
if(defined)
  list(REMOVE_ITEM unbuilt ${defined})
endif()
if(unbuilt)
  string(REPLACE ";" " " unbuilt "${unbuilt}")
  message(STATUS "note: qxpack_mt.h declares functions not built yet: ${unbuilt}")
endif()
list(LENGTH exported exported_count)
message(STATUS "${real_name}: ${exported_count} dynamic symbols; static library checked")
qx_report_problems("engine library symbol check")
message(STATUS "libqxpack_mt exports exactly the engine's API functions")
