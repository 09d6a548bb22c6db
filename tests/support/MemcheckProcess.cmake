# Runs a test program's process tests (the real program under an X server of the test's own, typed at
# by xdotool) with the program under valgrind memcheck (ctest: cmake -P with VALGRIND, PROGRAM,
# FILTER, LOGDIR). The program's every process (and every fork of it) writes its own log in LOGDIR.
# Fails when the tests fail, or on any invalid read, write or free memcheck reports in any of them.
include("${CMAKE_CURRENT_LIST_DIR}/MemcheckJudge.cmake")
if(NOT EXISTS "${VALGRIND}")
  message(FATAL_ERROR "valgrind is not installed (tools/install-deps.sh installs it)")
endif()
file(REMOVE_RECURSE "${LOGDIR}")
file(MAKE_DIRECTORY "${LOGDIR}")
set(ENV{VEXLO_KEYS_UNDER}
    "${VALGRIND} --tool=memcheck --error-limit=no --num-callers=40 --leak-check=no --log-file=${LOGDIR}/memcheck.%p.log")
execute_process(
  COMMAND "${PROGRAM}" --gtest_filter=${FILTER}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
file(GLOB logs "${LOGDIR}/memcheck.*.log")
list(LENGTH logs programs)
if(programs EQUAL 0)
  message(FATAL_ERROR "no program ran under memcheck:\n${out}")
endif()
set(count 0)
foreach(one IN LISTS logs)
  memcheck_invalid_accesses("${one}" n first)
  if(n GREATER 0)
    math(EXPR count "${count} + ${n}")
    message(SEND_ERROR "memcheck: ${n} invalid accesses or frees in ${one}; the first:\n${first}")
  endif()
endforeach()
if(count GREATER 0)
  message(FATAL_ERROR "memcheck: ${count} invalid accesses or frees (logs: ${LOGDIR})")
endif()
memcheck_fail_on_status("${status}" "${out}" "the tests with the program under memcheck")
message(STATUS "memcheck: no invalid access or free in ${programs} processes of the program")
