# QxMtDef.cmake - the module-definition file of LIBQX9MT.dll.
#
# qx_write_mt_def(HEADER SOURCES OUT): writes OUT with module name LIBQX9MT
# and one export per function that HEADER declares with QX_MT_API and one
# of SOURCES defines.  Ordinals follow the ASCII order of all the functions
# the header declares (1 to N), so an export keeps its ordinal whichever
# other functions are built; an ordinal is left free for a declared
# function that no source defines yet.
include(${PROJECT_SOURCE_DIR}/tests/abi/api_names.cmake)

function(qx_write_mt_def header sources out)
  qx_api_names("${header}" names QX_MT_API)
  set(text "")
  foreach(src IN LISTS sources)
    file(READ "${src}" body)
    string(APPEND text "${body}")
  endforeach()
  set(def "LIBRARY LIBQX9MT\nEXPORTS\n")
  set(ordinal 0)
  foreach(name IN LISTS names)
    math(EXPR ordinal "${ordinal} + 1")
    if(text MATCHES "QX_MT_API[^;(]*[ *]${name}[ \t]*\\(")
      string(APPEND def "    ${name} @${ordinal}\n")
    endif()
  endforeach()
  file(CONFIGURE OUTPUT "${out}" CONTENT "${def}")
endfunction()
