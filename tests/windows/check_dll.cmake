# check_dll.cmake - checks the PE headers of LIBQX9.dll (the imports also
# of LIBQX9MT.dll and qxpack.exe).
#
#   cmake -DOBJDUMP=<cross objdump> -DDLL=<LIBQX9.dll> -DHEADER=<qxpack.h>
#         -DVERSION=<x.y.z> [-DPARTS=exports;imports;runtime;resource]
#         -P check_dll.cmake
#
# PARTS selects the checks (default: all).  Fails, with every problem
# listed, unless:
#   - exports: the export directory names the module LIBQX9, has ordinal
#     base 1 and exactly the functions declared QX_API in the public
#     header, unmangled, at ordinals 1..N in ASCII order of their names,
#     with no extra entry;
#   - imports: every imported DLL is a Windows system DLL (so no MinGW
#     runtime DLL such as libstdc++-6.dll, libgcc_s_seh-1.dll or
#     libwinpthread-1.dll has to be shipped beside the DLL);
#   - runtime: the DLL's symbol table holds no part of the C++ exception
#     runtime (__gxx_personality_*, _Unwind_Resume, __cxa_throw): every
#     object is built without exceptions, so the statically linked
#     libstdc++ and libgcc bring none of it in;
#   - resource: a version resource is present whose fixed part and string
#     table carry VERSION, ProductName qxpack and OriginalFilename
#     LIBQX9.dll.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/../abi/api_names.cmake)

foreach(var OBJDUMP DLL HEADER VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_dll.cmake: ${var} is not set")
  endif()
endforeach()

if(NOT DEFINED PARTS)
  set(PARTS exports imports runtime resource)
endif()

set(problems "")
qx_expected_api("${HEADER}" expected)
list(LENGTH expected expected_count)

execute_process(COMMAND ${OBJDUMP} -p ${DLL}
                OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${err}")
endif()
string(REPLACE ";" "," dump "${dump}")   # keep list handling below simple
string(REPLACE "\r" "" dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")

# ---- export directory ------------------------------------------------------
if("exports" IN_LIST PARTS)
  set(section "")
  set(module "")
  set(base "")
  set(eat_count "")
  set(names "")
  set(ordinals "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^The Export Tables")
      set(section exports)
    elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
      set(section names)
    elseif(line MATCHES "^The " OR line MATCHES "^PE File")
      set(section "")
    elseif(section STREQUAL "exports")
      if(line MATCHES "^Name[ \t]+[0-9a-fA-F]+ (.+)$")
        set(module "${CMAKE_MATCH_1}")
      elseif(line MATCHES "^Ordinal Base[ \t]+([0-9]+)")
        set(base "${CMAKE_MATCH_1}")
      elseif(line MATCHES "Export Address Table[ \t]+([0-9a-fA-F]+)$" AND eat_count STREQUAL "")
        math(EXPR eat_count "0x${CMAKE_MATCH_1}")
      endif()
    elseif(section STREQUAL "names")
      # "[   4] QX9_qxCompressInit": the value is the index into the export
      # address table; the ordinal is that index plus the ordinal base.
      if(line MATCHES "^[ \t]*\\[ *([0-9]+)\\] ([^ \t]+)[ \t]*$")
        list(APPEND ordinals "${CMAKE_MATCH_1}")
        list(APPEND names "${CMAKE_MATCH_2}")
      endif()
    endif()
  endforeach()

  string(TOUPPER "${module}" module_upper)
  if(NOT module_upper STREQUAL "LIBQX9.DLL" AND NOT module_upper STREQUAL "LIBQX9")
    problem("export module name is '${module}', expected LIBQX9")
  endif()
  if(NOT base STREQUAL "1")
    problem("ordinal base is '${base}', expected 1")
  endif()
  if(NOT eat_count STREQUAL "${expected_count}")
    problem("export address table has '${eat_count}' entries, expected ${expected_count}")
  endif()
  if(NOT names STREQUAL expected)
    string(REPLACE ";" " " got_text "${names}")
    string(REPLACE ";" " " want_text "${expected}")
    problem("exported names differ:\n  got:  ${got_text}\n  want: ${want_text}")
  endif()
  set(position 0)
  foreach(name index IN ZIP_LISTS names ordinals)
    math(EXPR ordinal "${index} + 1")
    math(EXPR want "${position} + 1")
    if(NOT ordinal EQUAL want)
      problem("${name} has ordinal ${ordinal}, expected ${want} (ASCII order)")
    endif()
    if(name MATCHES "[@?]")
      problem("${name} is a decorated name")
    endif()
    math(EXPR position "${position} + 1")
  endforeach()
  message(STATUS "export module ${module}, ordinal base ${base}, ${eat_count} exports")
endif()

# ---- imports ---------------------------------------------------------------
set(imports "")
if("imports" IN_LIST PARTS)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*DLL Name: (.+)$")
      string(STRIP "${CMAKE_MATCH_1}" dll_name)
      list(APPEND imports "${dll_name}")
      string(TOLOWER "${dll_name}" lower)
      if(NOT lower MATCHES "^(kernel32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+|api-ms-win-core-[a-z0-9-]+)\\.dll$")
        problem("imports ${dll_name}, which is not a Windows system DLL")
      endif()
    endif()
  endforeach()
  if(imports STREQUAL "")
    problem("no import table found (objdump output not understood?)")
  endif()
  string(REPLACE ";" ", " import_text "${imports}")
  message(STATUS "imports: ${import_text}")
endif()

# ---- C++ exception runtime ---------------------------------------------------
if("runtime" IN_LIST PARTS)
  execute_process(COMMAND ${OBJDUMP} -t ${DLL}
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -t ${DLL} failed: ${err}")
  endif()
  if(NOT symbols MATCHES "QX9_qx")
    problem("no symbol table to check (stripped DLL?)")
  endif()
  string(REGEX MATCHALL "(__gxx_personality_[a-z0-9]+|_Unwind_Resume|__cxa_throw)" eh "${symbols}")
  if(eh)
    list(REMOVE_DUPLICATES eh)
    string(REPLACE ";" ", " eh_text "${eh}")
    problem("holds the C++ exception runtime: ${eh_text}")
  endif()
endif()

# ---- version resource ------------------------------------------------------
if("resource" IN_LIST PARTS)
  if(NOT dump MATCHES "The \\.rsrc Resource Directory section")
    problem("no resource directory")
  elseif(NOT dump MATCHES "Type Table:[^\n]*\n[ \t]*[0-9a-fA-F]+[ \t]+Entry: ID: 0x0*10,")
    problem("the resource directory has no version resource (type 16)")
  endif()

  # VS_FIXEDFILEINFO: signature 0xFEEF04BD and structure version 0x00010000,
  # then file version MS/LS and product version MS/LS, little-endian.
  function(le32_hex value out)
    set(text "")
    foreach(shift 0 8 16 24)
      math(EXPR byte "(${value} >> ${shift}) & 255" OUTPUT_FORMAT HEXADECIMAL)
      string(SUBSTRING "${byte}" 2 -1 digits)
      string(LENGTH "${digits}" n)
      if(n EQUAL 1)
        set(digits "0${digits}")
      endif()
      string(APPEND text "${digits}")
    endforeach()
    set(${out} "${text}" PARENT_SCOPE)
  endfunction()
  string(REPLACE "." ";" parts "${VERSION}")
  list(GET parts 0 major)
  list(GET parts 1 minor)
  list(GET parts 2 patch)
  math(EXPR ms "(${major} << 16) | ${minor}")
  math(EXPR ls "${patch} << 16")
  le32_hex(${ms} ms_hex)
  le32_hex(${ls} ls_hex)
  file(READ "${DLL}" image HEX)
  string(FIND "${image}" "bd04effe00000100${ms_hex}${ls_hex}${ms_hex}${ls_hex}" fixed_at)
  if(fixed_at EQUAL -1)
    problem("no fixed version info with file and product version ${VERSION}")
  endif()

  # String table entries: the key in UTF-16LE with its terminating NUL, 0 or
  # 2 bytes of padding to a 32-bit boundary, then the value with its NUL.
  function(utf16_hex text out)
    string(HEX "${text}" hex)
    string(REGEX REPLACE "(..)" "\\100" hex "${hex}")
    set(${out} "${hex}" PARENT_SCOPE)
  endfunction()
  foreach(pair "FileVersion=${VERSION}" "ProductVersion=${VERSION}"
               "ProductName=qxpack" "OriginalFilename=LIBQX9.dll")
    string(REPLACE "=" ";" kv "${pair}")
    list(GET kv 0 key)
    list(GET kv 1 value)
    utf16_hex("${key}" key_hex)
    utf16_hex("${value}" value_hex)
    if(NOT image MATCHES "${key_hex}0000(0000)?${value_hex}0000")
      problem("no version string ${key} = ${value}")
    endif()
  endforeach()
endif()

# ---- verdict ---------------------------------------------------------------
get_filename_component(file_name "${DLL}" NAME)
qx_report_problems("${file_name} check")
string(REPLACE ";" ", " parts_text "${PARTS}")
message(STATUS "${file_name}: ${parts_text} as required")
