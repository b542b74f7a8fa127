# Lists the dynamic symbols that the shared library defines and fails unless they are exactly the two exports.
execute_process(COMMAND nm -D --defined-only -C ${LIB} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(exported "")
foreach(line ${lines})
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  list(APPEND exported "${name}")
endforeach()
list(SORT exported)
set(expected
  "DetectMultipleHoles(SQorvPointXYZ const*, int, int, STalvorParams const&, SHoleFilterParams const&, SMultiHoleResult*, STalvorDebugCallbacks const*)"
  "PrintDetectionResults(SMultiHoleResult const&, bool)")
if(NOT "${exported}" STREQUAL "${expected}")
  message(FATAL_ERROR "unexpected exports:\n${symbols}")
endif()
message(STATUS "exports ok")
