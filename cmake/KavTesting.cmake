# Helpers shared by every test folder.
#
# kav_add_gtest(NAME SOURCES... [LIBS ...] [LABELS ...] [PROPERTIES name value ...])
#   Builds a GoogleTest program and registers its cases with CTest.
#   LABELS e2e marks programs that start the project's programs (or other
#   services) as processes and wait on them in real time; programs without it
#   are labelled unit, the fast loop (`ctest -L unit`). LABELS tsan marks
#   thread-heavy tests that `make tsan` runs under ThreadSanitizer. PROPERTIES
#   are further CTest properties for every case of the program (for example
#   RUN_SERIAL TRUE).
function(kav_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main ${ARG_LIBS})
  # Test helpers are named from the top of the tree (tests/support/...).
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  # GCC takes GoogleTest's assertion macros after an unbraced `if` for a
  # dangling else; the macros are written to be safe there.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -Wno-dangling-else)
  endif()
  set(labels ${ARG_LABELS})
  if(NOT "e2e" IN_LIST labels)
    list(PREPEND labels unit)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT 300 ${ARG_PROPERTIES})
  # gtest_discover_tests flattens a list given as a property value, so the
  # labels are set by a script CTest reads after the discovered cases.
  set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${label_script}
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
endfunction()

# kav_add_fuzz_target(NAME SOURCES... LIBS ... SEEDS dir)
#   A libFuzzer target, built only with KAV_FUZZ=ON. CTest runs it for
#   KAV_FUZZ_SECONDS (default 30) seconds over the seed corpus.
set(KAV_FUZZ_SECONDS 30 CACHE STRING "Seconds each fuzz target runs under ctest")
function(kav_add_fuzz_target name)
  if(NOT KAV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(corpus ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
  add_test(NAME fuzz.${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
      $<TARGET_FILE:${name}> -max_total_time=${KAV_FUZZ_SECONDS} -print_final_stats=1
      ${corpus} ${ARG_SEEDS})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS "fuzz" TIMEOUT 600)
  file(MAKE_DIRECTORY ${corpus})
endfunction()
