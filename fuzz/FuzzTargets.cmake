# The fuzz targets: NAME SOURCE LIBRARIES. Shared by the libFuzzer build (fuzz/CMakeLists.txt) and by
# the replay of the committed inputs in every test build (tests/hostile/CMakeLists.txt).
set(MURMO_FUZZ_TARGETS
  message MessageFuzz.cpp murmo_core
  launcher LauncherFuzz.cpp murmo_core
  users UsersFuzz.cpp murmo_core
  channel-config ChannelConfigFuzz.cpp murmo_core
  profanity ProfanityFuzz.cpp murmo_core
  formatter FormatterFuzz.cpp murmo_core
  connection ConnectionFuzz.cpp MURMO_TESTKIT
  server ServerFuzz.cpp murmo_server
)

# Calls Body(name source library) for each target, MURMO_TESTKIT standing for TestKitTarget.
macro(murmo_for_each_fuzz_target Body TestKitTarget)
  set(_murmo_fuzz_list ${MURMO_FUZZ_TARGETS})
  while(_murmo_fuzz_list)
    list(POP_FRONT _murmo_fuzz_list _name _source _lib)
    if(_lib STREQUAL "MURMO_TESTKIT")
      set(_lib ${TestKitTarget})
    endif()
    if(_lib STREQUAL "murmo_server" AND NOT TARGET murmo_server)
      continue()
    endif()
    cmake_language(CALL ${Body} ${_name} ${_source} ${_lib})
  endwhile()
endmacro()
