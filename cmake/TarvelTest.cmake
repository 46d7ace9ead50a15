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
  # One variable each: a list would not survive the discovery script. GUI
  # test mains pick the offscreen platform themselves.
  if(T_GUI)
    # Qt and fontconfig keep process-lifetime caches that LeakSanitizer reports.
    set(env "ASAN_OPTIONS=detect_leaks=0")
  else()
    set(env "QT_QPA_PLATFORM=offscreen")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_LABEL} ENVIRONMENT "${env}" TIMEOUT 300)
endfunction()
