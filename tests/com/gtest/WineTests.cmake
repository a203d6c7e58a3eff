# The Windows build's murmo_add_test: the same executables and CTest entries, run under Wine through the
# toolchain's emulator, with a main that turns a crash into a non-zero exit (a crash under Wine can
# otherwise end with status 0) and a pass that requires GoogleTest's own closing line.
add_library(murmo_wine_gtest_main STATIC ${CMAKE_CURRENT_LIST_DIR}/WineTestMain.cpp)
target_link_libraries(murmo_wine_gtest_main PUBLIC GTest::gtest)

function(murmo_add_test name)
  cmake_parse_arguments(ARG "" "LOCK" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock murmo_wine_gtest_main)
  set(lock)
  if(ARG_LOCK)
    set(lock RESOURCE_LOCK ${ARG_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] 1 test\\." ${lock})
endfunction()
