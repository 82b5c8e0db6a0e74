# Helpers that keep every target of the project built the same way and
# guard the layering rules: a library links only libraries of its own layer
# or below, and nothing below the UI links Qt Widgets.

# Warnings are errors only where asked for (scripts/test, and so CI): a
# user's build with another compiler release or optimisation level must
# not stop on a warning that release newly gives, such as GCC 12's
# -Warray-bounds false positives at -O2.
option(QL_WERROR "Treat compiler warnings as errors" OFF)
set(QL_WARNING_FLAGS -Wall -Wextra -Wpedantic)
if(QL_WERROR)
  list(APPEND QL_WARNING_FLAGS -Werror)
endif()
set_property(GLOBAL PROPERTY QL_NON_UI_TARGETS "")
set_property(GLOBAL PROPERTY QL_LIBRARIES "")

# The layer of each library, bottom first. A library never links one of a
# higher layer; a library made with ql_library(... UI) is of the UI layer
# and needs no row. A new library below the UI gets a row here, or the
# configure step stops.
set(QL_LAYERS
  # Our stand-ins for the platform's services, and the tests' support.
  ql_foundation 1   ql_sqlite 1     ql_persistence 1  ql_http 1
  ql_keychain 1
  ql_contacts 1     ql_calendar 1   ql_mail 1         ql_speech 1
  ql_imageio 1      ql_layers 1     ql_crash 1        ql_testkit 1     ql_testkit_replay 1  ql_testkit_catalogue 6
  ql_testkit_images 1  ql_testkit_keychain 1
  ql_capture 1
  # Input devices.
  ql_hid 1          ql_bluetooth 1
  # DNS-SD and the listening socket of the network services.
  ql_netservice 1
  # General utilities, and what the model builds on.
  ql_shared 2       ql_catalogue 2  ql_imaging 2
  ql_model 3
  # Features: their logic only.
  ql_lookup 4       ql_scanning 4   ql_importexport 4
  # The library document runs the lookups.
  ql_document 4.5
  # Publishing builds on the document's shelves and helpers.
  ql_publishing 4.6
  # Mirroring a site onto remote servers, under the publishers.
  ql_publishing_remote 4.6
  # The web-editor publisher, on the publishing controller and templates.
  ql_publishing_webeditor 4.6
  # Sharing serves the published shelves' dump and merges friends' dumps.
  ql_sharing 4.7
  # Phones and disk-mode players, beside sharing.
  ql_devices 4.7
  # Printing lays template pages out with the web engine.
  ql_printing 4.7
  # The online catalogue service.
  ql_catalogue_service 6
  # The programs beside the application that read the library for the desktop,
  # and their part that stands without Qt.
  ql_plugins 7      ql_plugins_direct 7)
set(QL_UI_LAYER 5)
# Libraries of these layers stand alone: none links another of its layer.
set(QL_INDEPENDENT_LAYERS 4)
# The only links to a higher layer: the application starts the catalogue
# service embedded, through one function of its library.
set(QL_UPWARD_LINKS_ALLOWED ql_app:ql_catalogue_service)

# The Qt and standard headers nearly every file of the project includes.
set(QL_PCH_HEADERS
  <QByteArray> <QDateTime> <QDebug> <QHash> <QList> <QMap> <QObject> <QString>
  <QStringList> <QVariant> <QVariantMap>
  <algorithm> <functional> <memory> <optional> <vector>)

# Test programs' own code compiles without optimisation in Debug builds,
# and without the sanitizers' instrumentation: code generation under both
# is most of a cold build's time (instrumenting a test unit nearly doubles
# it), and the test programs are more than half of what it compiles. Their
# code is thin glue around the libraries, which keep -O1 and both
# sanitizers; the programs still link the sanitizers' runtime, which checks
# every library call they make. QL_SANITIZED tells test code the program
# runs under them.
set(QL_TEST_CODE_FLAGS $<$<CONFIG:Debug>:-O0>)
if(QL_SANITIZE)
  list(APPEND QL_TEST_CODE_FLAGS -fno-sanitize=all)
endif()

# ql_precompiled_headers(): compiles QL_PCH_HEADERS once for the libraries
# and once, with GoogleTest, for the test programs; ql_library and ql_test
# reuse them. A precompiled header serves only compiles with its own flags;
# GCC refuses one made with others (-Winvalid-pch, an error under QL_WERROR),
# so a mismatch stops the build rather than silently slowing it.
function(ql_precompiled_headers)
  set(source ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
  set(headers ${QL_PCH_HEADERS})
  add_library(ql_pch_library OBJECT ${source})
  set_target_properties(ql_pch_library PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(ql_pch_library PRIVATE Qt6::Core)
  set(targets ql_pch_library)
  if(TARGET GTest::gtest)
    add_library(ql_pch_test OBJECT ${source})
    target_link_libraries(ql_pch_test PRIVATE Qt6::Core GTest::gtest GTest::gmock)
    list(APPEND targets ql_pch_test)
  endif()
  foreach(pch IN LISTS targets)
    if(pch STREQUAL "ql_pch_test")
      list(APPEND headers <gtest/gtest.h> <gmock/gmock.h>)
      target_compile_options(${pch} PRIVATE ${QL_TEST_CODE_FLAGS})
    endif()
    # C++ headers for C++ sources only.
    list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:" OUTPUT_VARIABLE wrapped)
    list(TRANSFORM wrapped APPEND ">")
    target_precompile_headers(${pch} PRIVATE ${wrapped})
    target_compile_options(${pch} PRIVATE ${QL_WARNING_FLAGS})
  endforeach()
  # ccache, in its preprocessor mode, must see which precompiled header a
  # compile uses.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_LAUNCHER)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
  endif()
endfunction()

# ql_library(NAME [UI] [PLAIN] SOURCES ... LIBS ...)
# A library of the project. Without UI it must never link Qt6::Widgets;
# PLAIN marks one written without Qt (its programs load no Qt library).
function(ql_library name)
  cmake_parse_arguments(ARG "UI;PLAIN" "" "SOURCES;LIBS;PUBLIC_INCLUDE" ${ARGN})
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
  # PLAIN: plain C++ without Qt, so without the precompiled Qt headers.
  if(TARGET ql_pch_library AND NOT ARG_PLAIN)
    target_precompile_headers(${name} REUSE_FROM ql_pch_library)
  endif()
  set_property(GLOBAL APPEND PROPERTY QL_LIBRARIES ${name})
  if(ARG_UI)
    set_target_properties(${name} PROPERTIES QL_UI ON)
  else()
    set_property(GLOBAL APPEND PROPERTY QL_NON_UI_TARGETS ${name})
  endif()
endfunction()

# ql_test_program(NAME [UI] [GUI] [BUS] [APPLICATION Class] SOURCES ... LIBS ...)
# A GoogleTest program built on the test kit. Its main is the kit's
# (tests/kit/TestMain.cpp), which runs the tests in a temporary home behind
# the proxy trap, under a QCoreApplication, a QGuiApplication with GUI, a
# QApplication with UI, or the class named by APPLICATION (declared in
# Class.h); APPLICATION NONE makes none (the tests make their own). BUS gives the program a private session bus. UI also marks a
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
  set(no_application 0)
  if(ARG_APPLICATION STREQUAL "NONE")
    # The tests make the application object themselves (an entry function
    # that makes its own).
    set(no_application 1)
  elseif(ARG_APPLICATION)
    set(application ${ARG_APPLICATION})
    set(application_header ${ARG_APPLICATION}.h)
  endif()
  if(ARG_BUS)
    set(private_bus 1)
  else()
    set(private_bus 0)
  endif()
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/kit/TestMain.cpp)
  target_compile_options(${name} PRIVATE ${QL_WARNING_FLAGS} ${QL_TEST_CODE_FLAGS})
  target_compile_definitions(${name} PRIVATE
    $<$<BOOL:${QL_SANITIZE}>:QL_SANITIZED>
    QL_TEST_APPLICATION=${application}
    QL_TEST_APPLICATION_HEADER="${application_header}"
    QL_TEST_PRIVATE_BUS=${private_bus}
    QL_TEST_NO_APPLICATION=${no_application})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ${application_libs} GTest::gtest GTest::gmock ql_testkit)
  # CTest starts a test program once per case. Linked position-dependent,
  # it has no relative relocations to apply at each start: under the
  # sanitizers a program has well over a million of them, a quarter of
  # the processor time of a short case.
  target_link_options(${name} PRIVATE -no-pie)
  if(TARGET ql_pch_test)
    target_precompile_headers(${name} REUSE_FROM ql_pch_test)
  endif()
  if(NOT ARG_UI)
    set_property(GLOBAL APPEND PROPERTY QL_NON_UI_TARGETS ${name})
  endif()
endfunction()

# ql_test(NAME [UI] [GUI] [BUS] [SUITES] [APPLICATION Class] [TIMEOUT s] SOURCES ... LIBS ...)
# One test program for a library (see ql_test_program); each GoogleTest
# case becomes a CTest test, started in a process of its own. With SUITES
# each GoogleTest suite becomes one CTest test instead, "Suite.*", which
# runs the suite's cases in one process in a shuffled order. Every start
# of a program costs about half a second of processor time under the
# sanitizers, more than most cases take, so SUITES suits programs whose
# cases do not need a fresh process; the shuffle keeps them from coming to
# depend on the order they are written in. The order is the same from run
# to run (QL_TEST_SUITE_SEED), so that a run that passed passes again;
# another seed tries another order. TIMEOUT is per case; a suite gets it
# once per case, up to 900 s. -DQL_TEST_SUITES=OFF registers every case on
# its own again.
option(QL_TEST_SUITES "Register the programs marked SUITES one test per GoogleTest suite" ON)
set(QL_TEST_SUITE_SEED 1 CACHE STRING "The seed of the order a suite's cases run in (1 to 99999)")
function(ql_test name)
  cmake_parse_arguments(ARG "UI;GUI;BUS;SUITES" "TIMEOUT;APPLICATION" "SOURCES;LIBS" ${ARGN})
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
  # run to run and can be chosen with ctest -R. Listing a program that
  # starts a QApplication in a fresh home (fonts found anew) takes longer
  # than the default 5 s on a busy machine.
  if(ARG_SUITES AND QL_TEST_SUITES)
    _ql_register_test_suites(${name} ${ARG_TIMEOUT})
    return()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    PROPERTIES TIMEOUT ${ARG_TIMEOUT}
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# The exit status of a test program whose cases that ran were all skipped,
# when QL_TEST_ALL_SKIPPED_STATUS asks for one (tests/kit/TestProgram.cpp):
# CTest shows such a suite as skipped, and one with a failed case as failed.
set(QL_TEST_ALL_SKIPPED_STATUS 77)

# Registers the suites of test program `name` with CTest when CTest reads
# the folder (cmake/GTestSuites.cmake).
function(_ql_register_test_suites name timeout)
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${name}")
  set(include_file "${base}_suites_include.cmake")
  set(environment "QT_QPA_PLATFORM=offscreen" "QL_TEST_ALL_SKIPPED_STATUS=${QL_TEST_ALL_SKIPPED_STATUS}"
                  "GTEST_RANDOM_SEED=${QL_TEST_SUITE_SEED}")
  string(CONCAT content
    "include([==[${PROJECT_SOURCE_DIR}/cmake/GTestSuites.cmake]==])\n"
    "ql_register_test_suites(\n"
    "  PROGRAM [==[$<TARGET_FILE:${name}>]==]\n"
    "  NAME ${name}\n"
    "  TESTS_FILE [==[${base}_suites.cmake]==]\n"
    "  SOURCE [==[${include_file}]==]\n"
    "  TIMEOUT ${timeout}\n"
    "  DISCOVERY_TIMEOUT 60\n"
    "  SKIP_CODE ${QL_TEST_ALL_SKIPPED_STATUS}\n"
    "  ENVIRONMENT [==[${environment}]==])\n")
  file(GENERATE OUTPUT "${include_file}" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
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

# The layer of library `name` as written in QL_LAYERS ("4.5"), or empty
# when it has none.
function(_ql_layer_of name out_var)
  set(layer "")
  get_target_property(ui ${name} QL_UI)
  if(ui)
    set(layer ${QL_UI_LAYER})
  else()
    list(FIND QL_LAYERS ${name} index)
    if(index GREATER_EQUAL 0)
      math(EXPR index "${index} + 1")
      list(GET QL_LAYERS ${index} layer)
    endif()
  endif()
  set(${out_var} "${layer}" PARENT_SCOPE)
endfunction()

# A layer as a whole number of tenths, for comparing: "4.5" is 45.
function(_ql_layer_tenths layer out_var)
  if(layer MATCHES "^([0-9]+)\\.([0-9])$")
    math(EXPR tenths "${CMAKE_MATCH_1} * 10 + ${CMAKE_MATCH_2}")
  else()
    math(EXPR tenths "${layer} * 10")
  endif()
  set(${out_var} ${tenths} PARENT_SCOPE)
endfunction()

# Fails the configure step when a library links one of a higher layer, or
# another of its own layer where that layer's libraries stand alone. Only
# direct links count: each library answers for its own.
function(ql_check_layers)
  get_property(libraries GLOBAL PROPERTY QL_LIBRARIES)
  set(problems "")
  foreach(library IN LISTS libraries)
    _ql_layer_of(${library} layer)
    if(layer STREQUAL "")
      string(APPEND problems "\n  ${library} has no layer: give it a row in QL_LAYERS (cmake/QuindleTargets.cmake)")
      continue()
    endif()
    _ql_layer_tenths(${layer} tenths)
    get_target_property(links ${library} LINK_LIBRARIES)
    if(NOT links)
      continue()
    endif()
    foreach(linked IN LISTS links)
      if(linked STREQUAL library OR NOT linked IN_LIST libraries)
        continue()
      endif()
      if("${library}:${linked}" IN_LIST QL_UPWARD_LINKS_ALLOWED)
        continue()
      endif()
      _ql_layer_of(${linked} linked_layer)
      if(linked_layer STREQUAL "")
        continue()  # reported as that library's own problem
      endif()
      _ql_layer_tenths(${linked_layer} linked_tenths)
      if(linked_tenths GREATER tenths)
        string(APPEND problems "\n  ${library} (layer ${layer}) links ${linked} (layer ${linked_layer}): "
                               "a library never links one of a higher layer")
      elseif(linked_tenths EQUAL tenths AND layer IN_LIST QL_INDEPENDENT_LAYERS)
        string(APPEND problems "\n  ${library} links ${linked}: both are of layer ${layer}, "
                               "whose libraries never link each other")
      endif()
    endforeach()
  endforeach()
  if(problems)
    message(FATAL_ERROR "The libraries break the layering:${problems}")
  endif()
endfunction()
