# api_names.cmake - what the export checks of both platforms share:
#   qx_api_names(HEADER OUT [MACRO]): the names of the functions that HEADER
#     declares with QX_API (or MACRO, e.g. QX_MT_API), sorted in ASCII
#     order.  The checks compare the libraries against this list, so the
#     public header is the one place that says what is exported;
#   problem(TEXT): records a failed check in the list `problems`;
#   qx_expected_api(HEADER OUT): qx_api_names, and a problem unless the
#     header declares exactly 24 functions;
#   qx_report_problems(WHAT): fails with every problem listed, if any.
function(qx_api_names header out)
  set(macro QX_API)
  if(ARGC GREATER 2)
    set(macro ${ARGV2})
  endif()
  file(READ "${header}" text)
  string(REGEX MATCHALL "${macro}[^;(\n]*[ *]QX9_qx[A-Za-z0-9_]*[ \t]*\\(" decls "${text}")
  set(names "")
  foreach(decl IN LISTS decls)
    string(REGEX MATCH "QX9_qx[A-Za-z0-9_]*" name "${decl}")
    list(APPEND names "${name}")
  endforeach()
  list(SORT names COMPARE STRING CASE SENSITIVE)
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

macro(problem text)
  list(APPEND problems "${text}")
endmacro()

macro(qx_expected_api header out)
  qx_api_names("${header}" ${out})
  list(LENGTH ${out} qx_expected_count)
  if(NOT qx_expected_count EQUAL 24)
    problem("the header declares ${qx_expected_count} QX_API functions, not 24")
  endif()
endmacro()

macro(qx_report_problems what)
  if(problems)
    string(REPLACE ";" "\n  " qx_problem_text "${problems}")
    message(FATAL_ERROR "${what} failed:\n  ${qx_problem_text}")
  endif()
endmacro()
