# Registers each test function of a Qt Test executable as its own CTest
# entry, PREFIX.function, as the executable itself lists them: run after
# each build, so that a new function is never left out.
# Usage: cmake -D TEST_EXECUTABLE=... -D PREFIX=... -D TEST_FILE=... -P qt_test_functions.cmake
set(ENV{QT_QPA_PLATFORM} offscreen)
execute_process(COMMAND "${TEST_EXECUTABLE}" -functions
  OUTPUT_VARIABLE listed RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} -functions failed (${status}): ${errors}")
endif()
string(REGEX MATCHALL "[A-Za-z_][A-Za-z_0-9]*\\(\\)" functions "${listed}")
if(NOT functions)
  message(FATAL_ERROR "${TEST_EXECUTABLE} lists no test functions")
endif()
set(script "")
foreach(function IN LISTS functions)
  string(REPLACE "()" "" function "${function}")
  string(APPEND script "add_test([==[${PREFIX}.${function}]==] [==[${TEST_EXECUTABLE}]==] [==[${function}]==])\n"
    "set_tests_properties([==[${PREFIX}.${function}]==] PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)\n")
endforeach()
file(WRITE "${TEST_FILE}" "${script}")
