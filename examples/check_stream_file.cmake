# check_stream_file.cmake - decompresses PACKED with example_stream_file -d
# and compares the result with ORIGINAL; then the same for a file of two
# streams (PACKED twice), which must give ORIGINAL twice.
#   cmake -DPROGRAM=... -DORIGINAL=... -DPACKED=... -DWORK=... -P check_stream_file.cmake
foreach(var PROGRAM ORIGINAL PACKED WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_stream_file.cmake: ${var} is not set")
  endif()
endforeach()

function(decompress_and_compare packed expected)
  execute_process(COMMAND ${PROGRAM} -d ${packed} ${WORK}/back RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} -d ${packed} failed (${rc}): ${err}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${expected} ${WORK}/back RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "decompressing ${packed} does not give ${expected}")
  endif()
endfunction()

decompress_and_compare(${PACKED} ${ORIGINAL})

execute_process(COMMAND ${CMAKE_COMMAND} -E cat ${PACKED} ${PACKED} OUTPUT_FILE ${WORK}/twice.qx9)
execute_process(COMMAND ${CMAKE_COMMAND} -E cat ${ORIGINAL} ${ORIGINAL} OUTPUT_FILE ${WORK}/twice)
decompress_and_compare(${WORK}/twice.qx9 ${WORK}/twice)
message(STATUS "one stream and two streams decompressed as expected")
