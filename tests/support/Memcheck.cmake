# Runs one test program's tests under valgrind memcheck (ctest: cmake -P with VALGRIND, PROGRAM,
# FILTER, LOG). Fails when the tests fail, or on any invalid read, write or free memcheck reports,
# in any frame: Qt's own code included, which the sanitized build does not see into. Leaks are not
# looked at here (the sanitized build's leak check does that).
include("${CMAKE_CURRENT_LIST_DIR}/MemcheckJudge.cmake")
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
memcheck_invalid_accesses("${LOG}" count first)
if(count GREATER 0)
  # The first report whole, with its stack: the others are in the log.
  message(FATAL_ERROR "memcheck: ${count} invalid accesses or frees (log: ${LOG}); the first:\n${first}")
endif()
memcheck_fail_on_status("${status}" "${out}" "the tests under memcheck")
file(READ "${LOG}" log)
string(REGEX MATCH "ERROR SUMMARY: [^\n]*" summary "${log}")
message(STATUS "memcheck: no invalid access or free; ${summary}")
