# A test program: its sources, its libraries, and where the tree and the build are
# (HALVION_TEST_SOURCE_DIR, HALVION_TEST_BINARY_DIR).
function(halvion_test_executable name sources libs)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${libs})
  target_compile_definitions(${name} PRIVATE
    HALVION_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    HALVION_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()

# halvion_add_gtest(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l] [TIMEOUT s])
# Builds a GoogleTest executable and registers each of its tests with CTest.
find_package(GTest REQUIRED)
include(GoogleTest)
function(halvion_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  halvion_test_executable(${name} "${T_SOURCES}" "${T_LIBS};GTest::gtest;GTest::gtest_main;Threads::Threads")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# Widget tests each get an X server of their own when xvfb-run is there: no test can take
# another's focus or pointer, and none depends on a display shared by the whole run.
find_program(XVFB_RUN_PROGRAM xvfb-run)
if(XVFB_RUN_PROGRAM)
  set(HALVION_XVFB_PREFIX ${XVFB_RUN_PROGRAM} -a -s "-screen 0 1920x1080x24 -noreset")
else()
  set(HALVION_XVFB_PREFIX "")
endif()

# halvion_add_qtest(NAME SOURCES a.cpp LIBS lib1 [TIMEOUT s]): a Qt Test executable, one CTest test.
function(halvion_add_qtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  halvion_test_executable(${name} "${T_SOURCES}" "${T_LIBS};Qt5::Test;Qt5::Widgets")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${HALVION_XVFB_PREFIX} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "widget;${T_LABELS}")
endfunction()
