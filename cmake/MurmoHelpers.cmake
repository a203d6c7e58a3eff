# murmo_add_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [LOCK resource])
# One GoogleTest executable registered with CTest, one CTest entry per test case. Cases of an
# executable given a LOCK never run at the same time as other cases holding that lock (tests that
# share a loopback address).
function(murmo_add_test name)
  cmake_parse_arguments(ARG "" "LOCK" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(lock)
  if(ARG_LOCK)
    set(lock RESOURCE_LOCK ${ARG_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 ${lock})
endfunction()
