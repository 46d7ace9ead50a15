include(GoogleTest)

# tarvel_test(<name> LABEL <label> SOURCES <files...> LIBS <libs...> [GUI])
# Every test runs in its own process; GUI tests run on the offscreen platform.
function(tarvel_test name)
  cmake_parse_arguments(T "GUI" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  if(NOT T_GUI)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  tarvel_executable_extras(${name})
  # One variable: a list would not survive the discovery script. GUI test
  # mains pick the offscreen platform themselves; leak checking is on for
  # every test (lsan.supp holds the system library's own leaks).
  set(env "QT_QPA_PLATFORM=offscreen")
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_LABEL} ENVIRONMENT "${env}" TIMEOUT 300)
endfunction()
