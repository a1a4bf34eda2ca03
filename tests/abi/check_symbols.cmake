# check_symbols.cmake - checks the symbols and names of the Linux libraries.
#
#   cmake -DNM=<nm> -DREADELF=<readelf> -DHEADER=<qxpack.h>
#         -DSHARED=<real file of libqxpack.so> -DSONAME_FILE=<soname link>
#         -DLINKER_FILE=<libqxpack.so> -DSTATIC=<libqxpack.a>
#         -DVERSION=<x.y.z> -P check_symbols.cmake
#
# Fails (listing every problem) unless:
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

foreach(var NM READELF HEADER SHARED SONAME_FILE LINKER_FILE STATIC VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_symbols.cmake: ${var} is not set")
  endif()
endforeach()

set(problems "")
qx_expected_api("${HEADER}" expected)
string(REPLACE "." ";" parts "${VERSION}")
list(GET parts 0 major)

# ---- file names and SONAME ---------------------------------------------------
get_filename_component(real_name "${SHARED}" NAME)
get_filename_component(soname_name "${SONAME_FILE}" NAME)
get_filename_component(linker_name "${LINKER_FILE}" NAME)
if(NOT real_name STREQUAL "libqxpack.so.${VERSION}")
  problem("shared library file is ${real_name}, expected libqxpack.so.${VERSION}")
endif()
if(NOT soname_name STREQUAL "libqxpack.so.${major}")
  problem("SONAME link is ${soname_name}, expected libqxpack.so.${major}")
endif()
foreach(link "${SONAME_FILE}" "${LINKER_FILE}")
  if(NOT EXISTS "${link}")
    problem("${link} does not exist")
  else()
    file(REAL_PATH "${link}" target)
    file(REAL_PATH "${SHARED}" real)
    if(NOT target STREQUAL real)
      problem("${link} does not lead to ${real_name}")
    endif()
  endif()
endforeach()

execute_process(COMMAND ${READELF} -d ${SHARED} OUTPUT_VARIABLE dyn RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} -d ${SHARED} failed")
endif()
if(NOT dyn MATCHES "\\(SONAME\\)[^\n]*\\[libqxpack\\.so\\.${major}\\]")
  problem("the SONAME entry is not libqxpack.so.${major}")
endif()

# ---- dynamic symbols of the shared library -----------------------------------
execute_process(COMMAND ${NM} -D --defined-only ${SHARED}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} -D --defined-only ${SHARED} failed")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(exported "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) (.+)$")
    problem("unreadable nm line: ${line}")
    continue()
  endif()
  set(type "${CMAKE_MATCH_1}")
  set(symbol "${CMAKE_MATCH_2}")
  if(type STREQUAL "A" AND symbol MATCHES "^QXPACK_1(@@QXPACK_1)?$")
    continue()  # the version node itself (llvm-nm adds its version too)
  endif()
  if(NOT symbol MATCHES "^(.+)@@QXPACK_1$")
    problem("${symbol} (${type}) is exported without the version QXPACK_1")
    list(APPEND exported "${symbol}")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  list(APPEND exported "${name}")
  if(NOT type STREQUAL "T")
    problem("${name} is exported with type ${type}, expected a function (T)")
  endif()
endforeach()
list(SORT exported COMPARE STRING CASE SENSITIVE)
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
execute_process(COMMAND ${NM} -g --defined-only ${STATIC}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} -g --defined-only ${STATIC} failed")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(defined "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) (.+)$")
    continue()  # member headers and blank lines
  endif()
  set(type "${CMAKE_MATCH_1}")
  set(symbol "${CMAKE_MATCH_2}")
  # AddressSanitizer adds an ODR indicator beside each global variable.
  string(REGEX REPLACE "^__odr_asan\\." "" symbol "${symbol}")
  if(symbol MATCHES "^QX9_qx")
    list(APPEND defined "${symbol}")
  elseif(type MATCHES "^[TDBRGS]$"
         AND NOT symbol MATCHES "^_Z(N|NK|TVN|TIN|TSN|ZN|GVZN|THN|TCN)2qx")
    problem("the static library defines the global symbol ${symbol} (${type}) outside namespace qx")
  endif()
endforeach()
list(SORT defined COMPARE STRING CASE SENSITIVE)
list(REMOVE_DUPLICATES defined)
if(NOT defined STREQUAL expected)
  string(REPLACE ";" " " got "${defined}")
  problem("the static library defines the API functions [${got}]")
endif()

# ---- verdict -------------------------------------------------------------------
list(LENGTH exported exported_count)
message(STATUS "${real_name}: ${exported_count} dynamic symbols; static library checked")
qx_report_problems("library symbol check")
message(STATUS "shared and static library export exactly the public API")
