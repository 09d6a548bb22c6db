# What the memcheck scripts judge a run by, for Memcheck.cmake (one program's log) and
# MemcheckProcess.cmake (a log per process).

# The invalid reads, writes and frees in the log file LOG: their count in COUNT_VAR, the first
# report whole, with its stack, in FIRST_VAR.
function(memcheck_invalid_accesses LOG COUNT_VAR FIRST_VAR)
  file(READ "${LOG}" log)
  string(REGEX MATCHALL "(Invalid (read|write|free)|Mismatched free|free\\(\\) / delete / delete\\[\\] / realloc\\(\\))[^\n]*" bad "${log}")
  list(LENGTH bad count)
  set(first "")
  if(count GREATER 0)
    string(REGEX MATCH "==[0-9]+== (Invalid (read|write|free)|Mismatched free)[^\n]*\n(==[0-9]+== [^\n]*\n)+" first "${log}")
  endif()
  set(${COUNT_VAR} ${count} PARENT_SCOPE)
  set(${FIRST_VAR} "${first}" PARENT_SCOPE)
endfunction()

# Fails with what WHAT ran into when the tests' STATUS is not 0: gtest's failure lines and what
# follows them in OUT, or its last lines.
function(memcheck_fail_on_status STATUS OUT WHAT)
  if(NOT STATUS EQUAL 0)
    string(FIND "${OUT}" "Failure" at)
    if(at LESS 0)
      string(LENGTH "${OUT}" at)
      math(EXPR at "${at} - 2000")
      if(at LESS 0)
        set(at 0)
      endif()
    endif()
    string(SUBSTRING "${OUT}" ${at} 4000 tail)
    message(FATAL_ERROR "${WHAT} ended with ${STATUS}:\n${tail}")
  endif()
endfunction()
