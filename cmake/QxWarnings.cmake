# Build settings of the project's own targets.
#
# qx_set_warnings(target) is the one call every target of this project
# makes (libraries, tools, tests, fuzzers, benchmarks): it gives the target
# the language level, the warning flags and, when asked for, the sanitizer
# and fuzzing instrumentation.  Nothing is set at directory scope, so a
# project that adds qxpack with add_subdirectory() keeps its own flags, and
# a new target is set up completely by this one call.
#
#   language     C++20 and C99, without compiler extensions
#   warnings     -Wall -Wextra -Wshadow -Wcast-qual -Wundef (MSVC: /W4);
#                -Werror with QXPACK_WERROR
#   QXPACK_SANITIZE   ON: AddressSanitizer + UBSan; or a -fsanitize= list
#                     of its own (thread, for example); compiled and
#                     linked in, every finding fatal
#   QXPACK_BUILD_FUZZ libFuzzer's coverage instrumentation
#                     (-fsanitize=fuzzer-no-link, clang); the fuzz targets
#                     add -fsanitize=fuzzer themselves
#
# Under -fsanitize=address GCC reports -Wmaybe-uninitialized inside the
# standard library headers (std::function in std::regex, for example),
# where the instrumentation confuses its flow analysis; those reports are
# false, so the warning is switched off in sanitizer builds.  The normal
# build keeps it, as an error with QXPACK_WERROR.
#
# The link options are PRIVATE and apply to what the target itself links;
# a static library passes its instrumentation on through the objects, and
# every program that links one calls this function too.
function(qx_set_warnings target)
  set_target_properties(${target} PROPERTIES
    CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF
    C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)

  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${QXPACK_WERROR}>:/WX>)
    return()
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wcast-qual -Wundef)
  if(QXPACK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
    if(QXPACK_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE
        $<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>)
    endif()
  endif()

  if(QXPACK_SANITIZE)
    target_compile_options(${target} PRIVATE
      -fsanitize=${QX_SANITIZERS} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=${QX_SANITIZERS})
  endif()
  if(QXPACK_BUILD_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# qx_library_code(target): the objects of both libraries are built without
# exceptions.  Nothing in the library throws or catches, and no exception
# may cross the C interface; without this flag, a scope that holds a lock
# or another object with a destructor around a call the compiler cannot
# see into gets an unwinding landing pad, whose references to
# __gxx_personality_v0 and _Unwind_Resume make a shared library need
# libstdc++ and libgcc_s.  The ABI tests check that the shared libraries
# need only the C library (tests/abi).
function(qx_library_code target)
  if(NOT MSVC)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>)
  endif()
endfunction()

if(QXPACK_SANITIZE MATCHES "^([Oo][Nn]|[Tt][Rr][Uu][Ee]|[Yy][Ee][Ss]|1)$")
  set(QX_SANITIZERS address,undefined)
else()
  set(QX_SANITIZERS ${QXPACK_SANITIZE})
endif()

# Whether the objects of this build leave symbols to be supplied by the
# program that loads them: clang links the sanitizer and coverage runtimes
# into executables only, so a shared library built with them cannot be
# linked with --no-undefined (GCC links libasan and libubsan into the
# library itself and needs no exception).
if((QXPACK_SANITIZE OR QXPACK_BUILD_FUZZ) AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(QX_RUNTIME_FROM_PROGRAM ON)
else()
  set(QX_RUNTIME_FROM_PROGRAM OFF)
endif()
