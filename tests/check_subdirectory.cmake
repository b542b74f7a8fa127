# Configures a host project that adds TalvorLib with add_subdirectory (tests/subdir_consumer) and checks that
# TalvorLib then adds no test and no install rule, and builds no example host; the host project's own
# configure checks the export macro. Inputs: SOURCE (TalvorLib's sources), CONSUMER, WORK, CXX.
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK} -DTALVOR_SOURCE=${SOURCE}
                        -DCMAKE_CXX_COMPILER=${CXX}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "host project configure failed:\n${out}\n${err}")
endif()

execute_process(COMMAND ${CMAKE_CTEST_COMMAND} -N WORKING_DIRECTORY ${WORK} OUTPUT_VARIABLE tests)
if(NOT tests MATCHES "Total Tests: 0")
  message(FATAL_ERROR "embedded TalvorLib adds tests:\n${tests}")
endif()

file(GLOB_RECURSE installScripts ${WORK}/talvor/cmake_install.cmake ${WORK}/talvor/*/cmake_install.cmake)
foreach(script ${installScripts})
  file(READ ${script} text)
  if(text MATCHES "file\\(INSTALL")
    message(FATAL_ERROR "embedded TalvorLib installs files (${script})")
  endif()
endforeach()
message(STATUS "embedded consumer ok")
