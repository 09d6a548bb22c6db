# Runs one test program's tests under valgrind memcheck (ctest: cmake -P with VALGRIND, PROGRAM,
# FILTER, LOG). Fails when the tests fail, or on any invalid read, write or free memcheck reports,
# in any frame: Qt's own code included, which the sanitized build does not see into. Leaks are not
# looked at here (the sanitized build's leak check does that).
if(NOT EXISTS "${VALGRIND}")
  message(FATAL_ERROR "valgrind is not installed (tools/install-deps.sh installs it)")
endif()
file(REMOVE "${LOG}")
execute_process(
  COMMAND "${VALGRIND}" --tool=memcheck --error-limit=no --num-callers=40 --leak-check=no
          --log-file=${LOG} "${PROGRAM}" --gtest_filter=${FILTER}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
file(READ "${LOG}" log)
string(REGEX MATCHALL "(Invalid (read|write|free)|Mismatched free|free\\(\\) / delete / delete\\[\\] / realloc\\(\\))[^\n]*" bad "${log}")
list(LENGTH bad count)
if(count GREATER 0)
  # The first report whole, with its stack: the others are in the log.
  string(REGEX MATCH "==[0-9]+== (Invalid (read|write|free)|Mismatched free)[^\n]*\n(==[0-9]+== [^\n]*\n)+" first "${log}")
  message(FATAL_ERROR "memcheck: ${count} invalid accesses or frees (log: ${LOG}); the first:\n${first}")
endif()
if(NOT status EQUAL 0)
  # What failed: gtest's failure lines and what follows them.
  string(FIND "${out}" "Failure" at)
  if(at LESS 0)
    string(LENGTH "${out}" at)
    math(EXPR at "${at} - 2000")
    if(at LESS 0)
      set(at 0)
    endif()
  endif()
  string(SUBSTRING "${out}" ${at} 4000 what)
  message(FATAL_ERROR "the tests under memcheck ended with ${status}:\n${what}")
endif()
string(REGEX MATCH "ERROR SUMMARY: [^\n]*" summary "${log}")
message(STATUS "memcheck: no invalid access or free; ${summary}")
