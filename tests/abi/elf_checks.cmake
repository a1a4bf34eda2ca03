# elf_checks.cmake - the checks that the Linux export checks of both
# libraries (check_symbols.cmake, check_mt_symbols.cmake) share.  Both read
# the variables SHARED, SONAME_FILE, LINKER_FILE, VERSION, NM and READELF of
# the calling script and record failures with problem().
#
#   qx_check_shared_names(BASE): the shared library is BASE.so.VERSION with
#     SONAME BASE.so.MAJOR, reachable through both links.  Leaves the
#     library's `readelf -d` text in `dyn`, its file name in `real_name`
#     and the major version in `major`.
#   qx_dynamic_functions(NODE OUT): the names the dynamic symbol table
#     defines, sorted; each must be a function (T) bound to the version
#     node NODE.
#   qx_static_api_functions(OUT): the API names the static library STATIC
#     defines (below).
#   qx_check_needed(): every NEEDED entry of the shared library (from the
#     `dyn` text of qx_check_shared_names) is one of NEEDED_ALLOWED, a
#     comma-separated list; with NEEDED_ALLOWED unset (an instrumented
#     build, whose sanitizer runtimes bring the C++ runtime along) only a
#     note is printed.
macro(qx_check_shared_names base)
  string(REPLACE "." ";" qx_parts "${VERSION}")
  list(GET qx_parts 0 major)
  get_filename_component(real_name "${SHARED}" NAME)
  get_filename_component(qx_soname_name "${SONAME_FILE}" NAME)
  if(NOT real_name STREQUAL "${base}.so.${VERSION}")
    problem("shared library file is ${real_name}, expected ${base}.so.${VERSION}")
  endif()
  if(NOT qx_soname_name STREQUAL "${base}.so.${major}")
    problem("SONAME link is ${qx_soname_name}, expected ${base}.so.${major}")
  endif()
  foreach(qx_link "${SONAME_FILE}" "${LINKER_FILE}")
    if(NOT EXISTS "${qx_link}")
      problem("${qx_link} does not exist")
    else()
      file(REAL_PATH "${qx_link}" qx_target)
      file(REAL_PATH "${SHARED}" qx_real)
      if(NOT qx_target STREQUAL qx_real)
        problem("${qx_link} does not lead to ${real_name}")
      endif()
    endif()
  endforeach()
  execute_process(COMMAND ${READELF} -d ${SHARED} OUTPUT_VARIABLE dyn RESULT_VARIABLE qx_rc)
  if(NOT qx_rc EQUAL 0)
    message(FATAL_ERROR "${READELF} -d ${SHARED} failed")
  endif()
  string(REPLACE "." "\\." qx_base_re "${base}")
  if(NOT dyn MATCHES "\\(SONAME\\)[^\n]*\\[${qx_base_re}\\.so\\.${major}\\]")
    problem("the SONAME entry is not ${base}.so.${major}")
  endif()
endmacro()

macro(qx_dynamic_functions node out)
  execute_process(COMMAND ${NM} -D --defined-only ${SHARED}
                  OUTPUT_VARIABLE qx_out RESULT_VARIABLE qx_rc)
  if(NOT qx_rc EQUAL 0)
    message(FATAL_ERROR "${NM} -D --defined-only ${SHARED} failed")
  endif()
  string(REPLACE "\n" ";" qx_lines "${qx_out}")
  set(${out} "")
  foreach(qx_line IN LISTS qx_lines)
    if(qx_line STREQUAL "")
      continue()
    endif()
    if(NOT qx_line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) (.+)$")
      problem("unreadable nm line: ${qx_line}")
      continue()
    endif()
    set(qx_type "${CMAKE_MATCH_1}")
    set(qx_symbol "${CMAKE_MATCH_2}")
    if(qx_type STREQUAL "A" AND qx_symbol MATCHES "^${node}(@@${node})?$")
      continue()  # the version node itself (llvm-nm adds its version too)
    endif()
    if(NOT qx_symbol MATCHES "^(.+)@@${node}$")
      problem("${qx_symbol} (${qx_type}) is exported without the version ${node}")
      list(APPEND ${out} "${qx_symbol}")
      continue()
    endif()
    list(APPEND ${out} "${CMAKE_MATCH_1}")
    if(NOT qx_type STREQUAL "T")
      problem("${CMAKE_MATCH_1} is exported with type ${qx_type}, expected a function (T)")
    endif()
  endforeach()
  list(SORT ${out} COMPARE STRING CASE SENSITIVE)
endmacro()

# qx_static_api_functions(OUT): the QX9_qx* names the static library STATIC
# defines, sorted; every other strong global symbol it defines must live in
# namespace qx, so linking it cannot clash with names of the program.
macro(qx_static_api_functions out)
  execute_process(COMMAND ${NM} -g --defined-only ${STATIC}
                  OUTPUT_VARIABLE qx_out RESULT_VARIABLE qx_rc ERROR_QUIET)
  if(NOT qx_rc EQUAL 0)
    message(FATAL_ERROR "${NM} -g --defined-only ${STATIC} failed")
  endif()
  string(REPLACE "\n" ";" qx_lines "${qx_out}")
  set(${out} "")
  foreach(qx_line IN LISTS qx_lines)
    if(NOT qx_line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) (.+)$")
      continue()  # member headers and blank lines
    endif()
    set(qx_type "${CMAKE_MATCH_1}")
    # AddressSanitizer adds an ODR indicator beside each global variable.
    string(REGEX REPLACE "^__odr_asan\\." "" qx_symbol "${CMAKE_MATCH_2}")
    if(qx_symbol MATCHES "^QX9_qx")
      list(APPEND ${out} "${qx_symbol}")
    elseif(qx_type MATCHES "^[TDBRGS]$"
           AND NOT qx_symbol MATCHES "^_Z(N|NK|TVN|TIN|TSN|ZN|GVZN|THN|TCN)2qx")
      problem("the static library defines the global symbol ${qx_symbol} (${qx_type}) outside namespace qx")
    endif()
  endforeach()
  list(SORT ${out} COMPARE STRING CASE SENSITIVE)
  list(REMOVE_DUPLICATES ${out})
endmacro()

macro(qx_check_needed)
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" qx_needed_lines "${dyn}")
  set(qx_needed "")
  foreach(qx_line IN LISTS qx_needed_lines)
    string(REGEX REPLACE ".*\\[([^]]+)\\]$" "\\1" qx_name "${qx_line}")
    list(APPEND qx_needed "${qx_name}")
  endforeach()
  string(REPLACE ";" " " qx_needed_text "${qx_needed}")
  if(NOT DEFINED NEEDED_ALLOWED OR NEEDED_ALLOWED STREQUAL "")
    message(STATUS "note: NEEDED entries not checked in this build: ${qx_needed_text}")
  else()
    string(REPLACE "," ";" qx_allowed "${NEEDED_ALLOWED}")
    foreach(qx_name IN LISTS qx_needed)
      if(NOT qx_name IN_LIST qx_allowed)
        problem("${real_name} needs ${qx_name} (allowed: ${NEEDED_ALLOWED})")
      endif()
    endforeach()
    if(NOT "libc.so.6" IN_LIST qx_needed AND "libc.so.6" IN_LIST qx_allowed)
      problem("no NEEDED entry for libc.so.6 found (readelf output not understood?)")
    endif()
    message(STATUS "${real_name} needs: ${qx_needed_text}")
  endif()
endmacro()
