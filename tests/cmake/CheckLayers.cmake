# Configures the miniature project of layers/ with one bad link at a time
# and expects the configure to fail naming both ends; without a bad link it
# must pass. Run by CTest:
#   cmake -DQL_SOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCXX_COMPILER=... -P CheckLayers.cmake
cmake_minimum_required(VERSION 3.25)
set(project_dir ${CMAKE_CURRENT_LIST_DIR}/layers)
file(REMOVE_RECURSE ${WORK_DIR})

# link | what the message must name, comma separated (nothing: the link
# is allowed and the configure passes)
set(cases
  "|"
  "app:catalogue_service|"
  "imaging:shared|"
  "model:lookup|ql_model,ql_lookup,higher layer"
  "scanning:lookup|ql_scanning,ql_lookup,never link each other"
  "document:catalogue_service|ql_document,ql_catalogue_service,higher layer"
  "foundation:model|ql_foundation,ql_model"
  "catalogue_service:app|ql_catalogue_service,Qt6::Widgets"
  "model:Qt6::Widgets|ql_model,Qt6::Widgets"
  "shared:widgets_kit|ql_shared,Qt6::Widgets")

set(failures "")
foreach(case IN LISTS cases)
  string(FIND "${case}" "|" bar)
  string(SUBSTRING "${case}" 0 ${bar} link)
  math(EXPR bar "${bar} + 1")
  string(SUBSTRING "${case}" ${bar} -1 fields)
  string(REPLACE "," ";" fields "${fields}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${project_dir} -B ${WORK_DIR} -G "${GENERATOR}"
            -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
            -DQL_TARGETS_MODULE=${QL_SOURCE_DIR}/cmake/QuindleTargets.cmake
            "-DQL_TEST_BAD_LINK=${link}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(NOT fields)
    if(NOT result EQUAL 0)
      string(APPEND failures "\n'${link}' should configure but failed:\n${output}")
    endif()
    continue()
  endif()
  if(result EQUAL 0)
    string(APPEND failures "\n'${link}' should fail the configure but passed")
    continue()
  endif()
  # The message is wrapped at word boundaries; compare it as one line.
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  foreach(expected IN LISTS fields)
    string(FIND "${output}" "${expected}" found)
    if(found LESS 0)
      string(APPEND failures "\n'${link}' failed without naming '${expected}':\n${output}")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
if(failures)
  message(FATAL_ERROR "The layering check did not answer as expected:${failures}")
endif()
