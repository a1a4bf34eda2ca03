# Warning flags for the project's own targets.
#
# Under -fsanitize=address GCC reports -Wmaybe-uninitialized inside the
# standard library headers (std::function in std::regex, for example),
# where the instrumentation confuses its flow analysis; those reports are
# false, so the warning is switched off in sanitizer builds.  The normal
# build keeps it, as an error with QXPACK_WERROR.
function(qx_set_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(QXPACK_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
      if(QXPACK_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE
          $<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>)
      endif()
    endif()
  endif()
endfunction()
