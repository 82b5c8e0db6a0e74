# Helpers that keep every target of the project built the same way and
# guard the layering rule: nothing below the UI links Qt Widgets.

set(QL_WARNING_FLAGS -Wall -Wextra -Wpedantic -Werror)
set_property(GLOBAL PROPERTY QL_NON_UI_TARGETS "")

# ql_library(NAME [UI] SOURCES ... LIBS ...)
# A library of the project. Without UI it must never link Qt6::Widgets.
function(ql_library name)
  cmake_parse_arguments(ARG "UI" "" "SOURCES;LIBS;PUBLIC_INCLUDE" ${ARGN})
  if(NOT ARG_SOURCES)
    return()  # a folder whose first sources have not been written yet
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QL_WARNING_FLAGS})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  if(ARG_PUBLIC_INCLUDE)
    target_include_directories(${name} PUBLIC ${ARG_PUBLIC_INCLUDE})
  else()
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(NOT ARG_UI)
    set_property(GLOBAL APPEND PROPERTY QL_NON_UI_TARGETS ${name})
  endif()
endfunction()

# ql_test_program(NAME [UI] [GUI] [BUS] [APPLICATION Class] SOURCES ... LIBS ...)
# A GoogleTest program built on the test kit. Its main is the kit's
# (tests/kit/TestMain.cpp), which runs the tests in a temporary home behind
# the proxy trap, under a QCoreApplication, a QGuiApplication with GUI, a
# QApplication with UI, or the class named by APPLICATION (declared in
# Class.h). BUS gives the program a private session bus. UI also marks a
# program that may link Qt Widgets. Not registered with CTest: ql_test()
# does that; a program built only with this is a helper that tests run.
function(ql_test_program name)
  cmake_parse_arguments(ARG "UI;GUI;BUS" "APPLICATION" "SOURCES;LIBS" ${ARGN})
  set(application_libs "")
  if(ARG_UI)
    set(application QApplication)
    set(application_libs Qt6::Widgets)
  elseif(ARG_GUI)
    set(application QGuiApplication)
    set(application_libs Qt6::Gui)
  else()
    set(application QCoreApplication)
  endif()
  set(application_header ${application})
  if(ARG_APPLICATION)
    set(application ${ARG_APPLICATION})
    set(application_header ${ARG_APPLICATION}.h)
  endif()
  if(ARG_BUS)
    set(private_bus 1)
  else()
    set(private_bus 0)
  endif()
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/kit/TestMain.cpp)
  target_compile_options(${name} PRIVATE ${QL_WARNING_FLAGS})
  target_compile_definitions(${name} PRIVATE
    QL_TEST_APPLICATION=${application}
    QL_TEST_APPLICATION_HEADER="${application_header}"
    QL_TEST_PRIVATE_BUS=${private_bus})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ${application_libs} GTest::gtest GTest::gmock ql_testkit)
  if(NOT ARG_UI)
    set_property(GLOBAL APPEND PROPERTY QL_NON_UI_TARGETS ${name})
  endif()
endfunction()

# ql_test(NAME [UI] [GUI] [BUS] [APPLICATION Class] [TIMEOUT s] SOURCES ... LIBS ...)
# One test program for a library (see ql_test_program); each GoogleTest
# case becomes a CTest test.
function(ql_test name)
  cmake_parse_arguments(ARG "UI;GUI;BUS" "TIMEOUT;APPLICATION" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()  # a folder whose first tests have not been written yet
  endif()
  set(kind "")
  foreach(flag UI GUI BUS)
    if(ARG_${flag})
      list(APPEND kind ${flag})
    endif()
  endforeach()
  if(ARG_APPLICATION)
    list(APPEND kind APPLICATION ${ARG_APPLICATION})
  endif()
  ql_test_program(${name} ${kind} SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # Folders reach the tests through the kit (compiled in), so a test
  # program run by hand finds its data as well as one run by CTest. Test
  # names carry the case's name or index, never the printed value of its
  # parameter (which may hold addresses), so that they stay the same from
  # run to run and can be chosen with ctest -R.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    PROPERTIES TIMEOUT ${ARG_TIMEOUT}
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

function(_ql_collect_links target out_var)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue item)
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    if(TARGET ${item})
      get_target_property(aliased ${item} ALIASED_TARGET)
      if(aliased)
        list(APPEND queue ${aliased})
      endif()
      get_target_property(libs ${item} LINK_LIBRARIES)
      get_target_property(ilibs ${item} INTERFACE_LINK_LIBRARIES)
      foreach(l IN LISTS libs ilibs)
        if(l AND NOT l MATCHES "NOTFOUND$" AND NOT l MATCHES "^\\$<")
          list(APPEND queue ${l})
        endif()
      endforeach()
    endif()
  endwhile()
  set(${out_var} ${seen} PARENT_SCOPE)
endfunction()

# Fails the configure step when a target below the UI reaches Qt6::Widgets.
function(ql_check_no_widgets_below_ui)
  get_property(targets GLOBAL PROPERTY QL_NON_UI_TARGETS)
  foreach(t IN LISTS targets)
    _ql_collect_links(${t} links)
    foreach(l IN LISTS links)
      if(l STREQUAL "Qt6::Widgets" OR l STREQUAL "Qt::Widgets" OR l STREQUAL "Qt6::PrintSupport")
        message(FATAL_ERROR "${t} is below the UI but links ${l}")
      endif()
    endforeach()
  endforeach()
endfunction()
