# api_names.cmake - qx_api_names(HEADER OUT): the names of the functions
# that HEADER declares with QX_API, sorted in ASCII order.  The export
# checks of both platforms compare the libraries against this list, so
# the public header is the one place that says what is exported.
function(qx_api_names header out)
  file(READ "${header}" text)
  string(REGEX MATCHALL "QX_API[^;(\n]*[ *]QX9_qx[A-Za-z0-9_]*[ \t]*\\(" decls "${text}")
  set(names "")
  foreach(decl IN LISTS decls)
    string(REGEX MATCH "QX9_qx[A-Za-z0-9_]*" name "${decl}")
    list(APPEND names "${name}")
  endforeach()
  list(SORT names COMPARE STRING CASE SENSITIVE)
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()
