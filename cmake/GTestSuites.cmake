# Read by CTest (see ql_test(... SUITES)): registers one test per GoogleTest
# suite of a test program, which runs that suite's cases shuffled in one
# process. The program is listed again only when it is newer than the list
# made last time.
#
# A program that cannot be listed shows as one failed test,
# PROGRAM_NOT_LISTED, printing what the listing said; one not built yet as
# PROGRAM_NOT_BUILT, as GoogleTest's own discovery does.

set(_QL_GTEST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

# ql_register_test_suites(PROGRAM path NAME name TESTS_FILE path
#   SOURCE path TIMEOUT s DISCOVERY_TIMEOUT s SKIP_CODE n ENVIRONMENT list)
# SOURCE is the file that calls this: a list older than it is made again.
function(ql_register_test_suites)
  cmake_parse_arguments(ARG "" "PROGRAM;NAME;TESTS_FILE;TIMEOUT;DISCOVERY_TIMEOUT;SKIP_CODE;SOURCE" "ENVIRONMENT"
                        ${ARGN})
  if(NOT EXISTS "${ARG_PROGRAM}")
    add_test(${ARG_NAME}_NOT_BUILT ${ARG_NAME}_NOT_BUILT)
    return()
  endif()
  if(EXISTS "${ARG_TESTS_FILE}" AND "${ARG_TESTS_FILE}" IS_NEWER_THAN "${ARG_PROGRAM}"
     AND "${ARG_TESTS_FILE}" IS_NEWER_THAN "${ARG_SOURCE}"
     AND "${ARG_TESTS_FILE}" IS_NEWER_THAN "${_QL_GTEST_SUITES_SCRIPT}")
    include("${ARG_TESTS_FILE}")
    return()
  endif()

  execute_process(
    COMMAND "${ARG_PROGRAM}" --gtest_list_tests
    TIMEOUT ${ARG_DISCOVERY_TIMEOUT}
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    # Not cached: the next run of CTest lists the program again.
    set(log "${ARG_TESTS_FILE}.listing-failed.txt")
    file(WRITE "${log}" "Listing the tests of ${ARG_PROGRAM} failed (${result}):\n${listing}${errors}")
    file(REMOVE "${ARG_TESTS_FILE}")
    add_test(${ARG_NAME}_NOT_LISTED sh -c "cat \"$0\" && exit 1" "${log}")
    return()
  endif()

  # Each suite with the number of its cases, and of those disabled. The
  # comments after a typed suite or a parameterised case (its type or
  # value) go first: they may hold anything, brackets included.
  string(REGEX REPLACE " *#[^\n]*" "" listing "${listing}")
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line STREQUAL "" OR line MATCHES "^Running main\\(\\)")
      continue()
    endif()
    if(NOT line MATCHES "^  ")
      # "Suite." or "Prefix/Suite/0.  # TypeParam = ..."
      string(REGEX REPLACE "\\.$" "" suite "${line}")
      string(MAKE_C_IDENTIFIER "${suite}" key)
      list(APPEND suites "${key}")
      set(suite_${key} "${suite}")
      set(cases_${key} 0)
      set(disabled_${key} 0)
    elseif(NOT suite STREQUAL "")
      string(STRIP "${line}" case)
      math(EXPR cases_${key} "${cases_${key}} + 1")
      if(case MATCHES "^DISABLED_" OR suite MATCHES "(^|/)DISABLED_")
        math(EXPR disabled_${key} "${disabled_${key}} + 1")
      endif()
    endif()
  endforeach()

  # A suite may take as long as its cases each might, up to a bound that
  # still ends a hung run in reasonable time.
  set(bound 900)
  if(ARG_TIMEOUT GREATER bound)
    set(bound ${ARG_TIMEOUT})
  endif()
  set(script "")
  foreach(key IN LISTS suites)
    set(suite "${suite_${key}}")
    set(testname "${suite}.*")
    math(EXPR timeout "${ARG_TIMEOUT} * ${cases_${key}}")
    if(timeout GREATER bound)
      set(timeout ${bound})
    endif()
    string(APPEND script
      "add_test([==[${testname}]==] [==[${ARG_PROGRAM}]==] [==[--gtest_filter=${suite}.*]==] --gtest_shuffle)\n"
      "set_tests_properties([==[${testname}]==] PROPERTIES TIMEOUT ${timeout}"
      " SKIP_RETURN_CODE ${ARG_SKIP_CODE} ENVIRONMENT [==[${ARG_ENVIRONMENT}]==])\n")
    # A suite all of whose cases are disabled is disabled, as they are.
    if(cases_${key} EQUAL disabled_${key})
      string(APPEND script "set_tests_properties([==[${testname}]==] PROPERTIES DISABLED TRUE)\n")
    endif()
  endforeach()
  file(WRITE "${ARG_TESTS_FILE}" "${script}")
  file(REMOVE "${ARG_TESTS_FILE}.listing-failed.txt")
  include("${ARG_TESTS_FILE}")
endfunction()
