# cmake -DBUILD_DIR=... -DHEADER=... -DALLOWED=target -DREFUSED=target -P ExpectRefused.cmake
# ALLOWED must compile; REFUSED must fail, and only because HEADER is not on its include path.
function(build target)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(result ${result} PARENT_SCOPE)
  set(output "${output}" PARENT_SCOPE)
endfunction()

build(${ALLOWED})
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${ALLOWED} should compile with its owner's target linked:\n${output}")
endif()
build(${REFUSED})
if(result EQUAL 0)
  message(FATAL_ERROR "${REFUSED} compiled: the include of ${HEADER} was not refused")
endif()
# GCC says "No such file or directory", clang "file not found".
string(REGEX MATCH "[^\n]*'?${HEADER}'?(: No such file or directory| file not found)" line "${output}")
if(NOT line)
  message(FATAL_ERROR "${REFUSED} failed, but not for want of ${HEADER}:\n${output}")
endif()
message(STATUS "refused as expected: ${line}")
