# Registers the suites of stand-in test programs (shell scripts that answer
# --gtest_list_tests) the way ql_test(... SUITES) does, and checks what
# CTest then holds: one test per suite with its filter, timeout, skip
# status and environment; disabled suites; a new listing once the program
# changes; a failed listing as a failed PROGRAM_NOT_LISTED. Run by CTest:
#   cmake -DQL_SOURCE_DIR=... -DWORK_DIR=... -DCTEST_COMMAND=... -P CheckTestSuites.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(failures "")

# A stand-in program printing the listing in `listing_file`, or failing to
# list when the file holds FAIL; run for tests it succeeds.
function(write_program path listing_file)
  file(WRITE ${path}
    "#!/bin/sh\n"
    "if [ \"$1\" = --gtest_list_tests ]; then\n"
    "  if grep -q FAIL '${listing_file}'; then echo 'cannot list: no display' >&2; exit 3; fi\n"
    "  cat '${listing_file}'\n"
    "fi\n"
    "exit 0\n")
  file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endfunction()

file(WRITE ${WORK_DIR}/listing.txt
  "Basics.\n"
  "  Adds\n"
  "  DISABLED_Removes\n"
  "Values/Param.\n"
  "  Reads/0  # GetParam() = [1, 2\n"
  "  Reads/1  # GetParam() = ]\n"
  "  Reads/2  # GetParam() = a;b\n"
  "Typed/0.  # TypeParam = std::map<int, int>\n"
  "  Counts\n"
  "DISABLED_Off.\n"
  "  Nothing\n")
file(WRITE ${WORK_DIR}/broken.txt "FAIL\n")
write_program(${WORK_DIR}/program ${WORK_DIR}/listing.txt)
write_program(${WORK_DIR}/broken ${WORK_DIR}/broken.txt)

set(register "include([==[${QL_SOURCE_DIR}/cmake/GTestSuites.cmake]==])\n")
foreach(name program broken)
  string(APPEND register
    "ql_register_test_suites(PROGRAM [==[${WORK_DIR}/${name}]==] NAME ${name}\n"
    "  TESTS_FILE [==[${WORK_DIR}/${name}_suites.cmake]==] SOURCE [==[${WORK_DIR}/CTestTestfile.cmake]==]\n"
    "  TIMEOUT 40 DISCOVERY_TIMEOUT 60 SKIP_CODE 77 ENVIRONMENT [==[A=1;B=2]==])\n")
endforeach()
file(WRITE ${WORK_DIR}/CTestTestfile.cmake "${register}")

# name -> "filter|timeout|disabled" of every registered test, in `out`.
function(read_tests out)
  execute_process(COMMAND ${CTEST_COMMAND} --show-only=json-v1
                  WORKING_DIRECTORY ${WORK_DIR} OUTPUT_VARIABLE json RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "ctest --show-only failed: ${json}")
  endif()
  set(rows "")
  string(JSON count LENGTH "${json}" tests)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${json}" tests ${i} name)
    string(JSON command GET "${json}" tests ${i} command)
    set(timeout "")
    set(disabled OFF)
    set(skip "")
    set(environment "")
    string(JSON properties_count LENGTH "${json}" tests ${i} properties)
    math(EXPR last_property "${properties_count} - 1")
    foreach(p RANGE ${last_property})
      string(JSON property GET "${json}" tests ${i} properties ${p} name)
      string(JSON value GET "${json}" tests ${i} properties ${p} value)
      if(property STREQUAL "TIMEOUT")
        set(timeout ${value})
      elseif(property STREQUAL "DISABLED")
        set(disabled ${value})
      elseif(property STREQUAL "SKIP_RETURN_CODE")
        set(skip ${value})
      elseif(property STREQUAL "ENVIRONMENT")
        string(JSON environment GET "${json}" tests ${i} properties ${p} value 1)
      endif()
    endforeach()
    string(JSON arguments LENGTH "${json}" tests ${i} command)
    set(args "")
    if(arguments GREATER 1)
      math(EXPR last_argument "${arguments} - 1")
      foreach(a RANGE 1 ${last_argument})
        string(JSON argument GET "${json}" tests ${i} command ${a})
        string(APPEND args "${argument} ")
      endforeach()
    endif()
    list(APPEND rows "${name}|${args}|${timeout}|${disabled}|${skip}|${environment}")
  endforeach()
  set(${out} "${rows}" PARENT_SCOPE)
endfunction()

read_tests(rows)
# The timeout is the case's once per case; a wholly disabled suite is
# disabled; the broken program shows as one test.
set(expected
  "Basics.*|--gtest_filter=Basics.* --gtest_shuffle |80.0|OFF|77|B=2"
  "Values/Param.*|--gtest_filter=Values/Param.* --gtest_shuffle |120.0|OFF|77|B=2"
  "Typed/0.*|--gtest_filter=Typed/0.* --gtest_shuffle |40.0|OFF|77|B=2"
  "DISABLED_Off.*|--gtest_filter=DISABLED_Off.* --gtest_shuffle |40.0|ON|77|B=2")
string(REPLACE ";" "\n  " shown "${rows}")
foreach(row IN LISTS expected)
  if(NOT row IN_LIST rows)
    string(APPEND failures "\nmissing test ${row}; registered:\n  ${shown}")
  endif()
endforeach()
set(not_listed FALSE)
foreach(row IN LISTS rows)
  if(row MATCHES "^broken_NOT_LISTED\\|")
    set(not_listed TRUE)
  endif()
endforeach()
if(NOT not_listed)
  string(APPEND failures "\nno broken_NOT_LISTED test; registered:\n  ${shown}")
endif()
list(LENGTH expected expected_count)
math(EXPR expected_count "${expected_count} + 1")
list(LENGTH rows count)
if(NOT count EQUAL expected_count)
  string(APPEND failures "\n${count} tests registered, ${expected_count} expected:\n  ${shown}")
endif()

# The failed listing's test fails and tells why.
execute_process(COMMAND ${CTEST_COMMAND} -R "^broken_NOT_LISTED$" --output-on-failure
                WORKING_DIRECTORY ${WORK_DIR} OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
if(result EQUAL 0 OR NOT output MATCHES "cannot list: no display")
  string(APPEND failures "\nbroken_NOT_LISTED did not fail with the listing's message:\n${output}")
endif()

# A suite that passes, and one whose cases all skipped (exit 77).
file(WRITE ${WORK_DIR}/program "#!/bin/sh\n[ \"$1\" = --gtest_list_tests ] && exec cat '${WORK_DIR}/listing.txt'\n"
                               "case \"$1\" in *Typed*) exit 77;; esac\nexit 0\n")
file(TOUCH_NOCREATE ${WORK_DIR}/program_suites.cmake)
execute_process(COMMAND ${CTEST_COMMAND} -R "^(Basics|Typed)" WORKING_DIRECTORY ${WORK_DIR}
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT output MATCHES "Typed/0[.][*][ .]*[*]*Skipped" OR NOT output MATCHES "Basics[.][*][ .]*Passed")
  string(APPEND failures "\nBasics should pass and Typed be skipped:\n${output}")
endif()

# A listing older than the program is made again.
file(APPEND ${WORK_DIR}/listing.txt "Later.\n  Comes\n")
execute_process(COMMAND touch -d "2000-01-01" ${WORK_DIR}/program_suites.cmake)
read_tests(rows)
if(NOT "Later.*|--gtest_filter=Later.* --gtest_shuffle |40.0|OFF|77|B=2" IN_LIST rows)
  string(REPLACE ";" "\n  " shown "${rows}")
  string(APPEND failures "\nthe changed program was not listed again:\n  ${shown}")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
if(failures)
  message(FATAL_ERROR "Registering suites did not answer as expected:${failures}")
endif()
