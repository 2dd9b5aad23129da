# One static library per subsystem folder; sources are picked up by folder so that a
# new file needs no build edit. Folders without sources yet become interface targets.
set(QRTN_WARNINGS -Wall -Wextra)
# GCC 12 gives false maybe-uninitialized warnings inside <regex> and false -Wrestrict warnings
# on string concatenation in optimised builds (GCC bug 105651); tests use both freely.
set(QRTN_TEST_WARNING_EXCEPTIONS "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(QRTN_TEST_WARNING_EXCEPTIONS -Wno-maybe-uninitialized -Wno-restrict)
endif()

set(QRTN_SANITIZER_FLAGS "")
if(QRTN_SANITIZE)
  set(QRTN_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
elseif(QRTN_TSAN)
  set(QRTN_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
endif()
if(QRTN_SANITIZER_FLAGS)
  add_compile_options(${QRTN_SANITIZER_FLAGS})
  add_link_options(${QRTN_SANITIZER_FLAGS})
endif()
# The tests' own code goes without UndefinedBehaviorSanitizer's checks, which were over a quarter of
# the test files' compile time; the code under test keeps them, and AddressSanitizer stays on both.
set(QRTN_TEST_CODE_SANITIZER_EXCEPTIONS "")
if(QRTN_SANITIZE)
  set(QRTN_TEST_CODE_SANITIZER_EXCEPTIONS -fno-sanitize=undefined)
  # The runtime's default options, linked into every program through qrtn_platform.
  add_library(qrtn_asan_defaults OBJECT ${PROJECT_SOURCE_DIR}/cmake/AsanDefaults.cpp)
endif()
# With QRTN_FUZZ the libraries carry libFuzzer's coverage, not only the fuzz target files. The
# test programs stay without it, so one sanitizer tree builds both the tests and the fuzz targets
# (scripts/test) and the tests do not pay for coverage they do not use.
set(QRTN_FUZZ_COVERAGE "")
if(QRTN_FUZZ)
  set(QRTN_FUZZ_COVERAGE -fsanitize=fuzzer-no-link)
endif()

# With QRTN_UNITY a target compiles its sources in batches, each batch one translation unit: the
# headers are parsed once per batch, not once per file. Files whose file-local names clash with
# another file's stay out of the batches (cmake/UnityExclusions.cmake).
include(${PROJECT_SOURCE_DIR}/cmake/UnityExclusions.cmake)
foreach(excluded IN LISTS QRTN_UNITY_EXCLUDED)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${excluded})
    message(WARNING "cmake/UnityExclusions.cmake names ${excluded}, which does not exist")
  endif()
endforeach()
function(qrtn_unity target batch)
  if(NOT QRTN_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
    if(relative IN_LIST QRTN_UNITY_EXCLUDED)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# qrtn_subsystem(<target> <folder under src> [NO_FUZZ_COVERAGE] [EXCLUDE files...] [DEPS targets...])
# NO_FUZZ_COVERAGE: no fuzz target reaches the library's code, so it goes without libFuzzer's
# coverage, whose call on every comparison made its tests (the analysis DSP above all) run about
# twice as long in the sanitizer tree.
function(qrtn_subsystem target folder)
  cmake_parse_arguments(A "NO_FUZZ_COVERAGE" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp
       ${PROJECT_SOURCE_DIR}/src/${folder}/*.c)
  foreach(excluded IN LISTS A_EXCLUDE)
    list(REMOVE_ITEM sources ${PROJECT_SOURCE_DIR}/src/${folder}/${excluded})
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(${target} PRIVATE ${QRTN_WARNINGS})
    if(A_NO_FUZZ_COVERAGE)
      set_target_properties(${target} PROPERTIES QRTN_NO_FUZZ_COVERAGE ON)
    else()
      target_compile_options(${target} PRIVATE ${QRTN_FUZZ_COVERAGE})
    endif()
    target_link_libraries(${target} PUBLIC ${A_DEPS})
    qrtn_unity(${target} ${QRTN_UNITY_LIBRARY_BATCH_SIZE})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${A_DEPS})
  endif()
endfunction()

# qrtn_test(<name> <folder under tests> LIBS targets...): one test program per subsystem.
set(QRTN_TEST_PRECOMPILED
  <gtest/gtest.h> <gmock/gmock.h>
  <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring> <filesystem>
  <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string> <string_view>
  <thread> <unordered_map> <utility> <vector>)

# The target that compiles the tests' precompiled header once, with the options every test program
# compiles with.
function(qrtn_test_precompiled_target)
  if(TARGET qrtn_test_precompiled)
    return()
  endif()
  set(anchor ${CMAKE_BINARY_DIR}/generated/test_precompiled.cpp)
  # Written only when it changes: a rewrite on each configure would recompile it.
  file(CONFIGURE OUTPUT ${anchor} CONTENT "// Anchors the test programs' shared precompiled header.\n")
  add_library(qrtn_test_precompiled OBJECT ${anchor})
  target_compile_options(qrtn_test_precompiled PRIVATE ${QRTN_WARNINGS} ${QRTN_TEST_WARNING_EXCEPTIONS})
  if(QRTN_SANITIZE)
    target_compile_options(qrtn_test_precompiled PRIVATE -O0 ${QRTN_TEST_CODE_SANITIZER_EXCEPTIONS})
  endif()
  target_link_libraries(qrtn_test_precompiled PRIVATE GTest::gmock GTest::gtest)
  target_precompile_headers(qrtn_test_precompiled PRIVATE ${QRTN_TEST_PRECOMPILED})
endfunction()

function(qrtn_test name folder)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp)
  if(QRTN_TSAN)
    # The ThreadSanitizer tree runs only the Stress suites: it compiles the files that hold one,
    # and the folder's helper files that hold no tests at all.
    set(stress_sources "")
    foreach(source IN LISTS sources)
      file(STRINGS ${source} stress REGEX "TEST(_F)?\\([A-Za-z0-9_]*Stress,")
      file(STRINGS ${source} any_test REGEX "^ *(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
      if(stress OR NOT any_test)
        list(APPEND stress_sources ${source})
      endif()
    endforeach()
    set(sources ${stress_sources})
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_compile_options(test_${name} PRIVATE ${QRTN_WARNINGS} ${QRTN_TEST_WARNING_EXCEPTIONS})
  if(QRTN_SANITIZE)
    # The sanitizer tree spent two thirds of its compile time optimising the test files, which
    # halves without it. The code under test keeps the tree's optimisation; the test files' own
    # code runs slower by less than its compile time saves, even where it is most of a test.
    target_compile_options(test_${name} PRIVATE -O0 ${QRTN_TEST_CODE_SANITIZER_EXCEPTIONS})
    # Kill tests start their program hundreds of times: linked at a fixed address it starts
    # without the dynamic loader relocating a quarter of a million pointers and copying the
    # pages that hold them.
    target_link_options(test_${name} PRIVATE -no-pie)
  endif()
  target_link_libraries(test_${name} PRIVATE ${A_LIBS} qrtn_testsupport $<TARGET_OBJECTS:qrtn_test_environment>
                        GTest::gmock GTest::gtest_main)
  qrtn_unity(test_${name} ${QRTN_UNITY_BATCH_SIZE})
  # GoogleTest, GoogleMock and the standard headers every test file uses are read once for all
  # programs: they were a third of a test file's compile time, and a test batch's second. The
  # programs differ only in definitions those headers do not use, which the compiler takes from
  # each command line. Not in the ThreadSanitizer tree, whose programs compile a file or two each:
  # there the header itself would cost more than it saves.
  if(NOT QRTN_TSAN)
    qrtn_test_precompiled_target()
    target_precompile_headers(test_${name} REUSE_FROM qrtn_test_precompiled)
  endif()
  # ctest lists the program's suites when it starts (cmake/TestSuites.cmake).
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/test_${name}_suites.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(QRTN_SUITES_PROGRAM [==[$<TARGET_FILE:test_${name}>]==])
set(QRTN_SUITES_LABEL ${name})
set(QRTN_SUITES_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(QRTN_SUITES_SLOW [==[${PROJECT_SOURCE_DIR}/tests/slow-tests]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/TestSuites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# qrtn_bench(<name> <folder under bench> LIBS targets...)
function(qrtn_bench name folder)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(bench_${name} ${sources})
  target_compile_options(bench_${name} PRIVATE ${QRTN_WARNINGS})
  target_link_libraries(bench_${name} PRIVATE ${A_LIBS} qrtn_benchsupport benchmark::benchmark_main)
endfunction()

# Fuzz targets live in tests/fuzz/<subsystem folder as in tests/>/<Name>Fuzz.cpp and define
# LLVMFuzzerTestOneInput. With QRTN_FUZZ (clang) they become libFuzzer programs; with the tests
# each one also replays its corpus tests/data/fuzz/<Name>/ as a regression test: through the fuzz
# program itself where there is one, else through a replay program (tests/fuzz/ReplayMain.cpp).
function(qrtn_fuzz_targets folder lib)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/fuzz/${folder}/*Fuzz.cpp)
  if(sources AND TARGET ${lib})
    get_target_property(uncovered ${lib} QRTN_NO_FUZZ_COVERAGE)
    if(uncovered)
      message(FATAL_ERROR "${lib} has fuzz targets now: take NO_FUZZ_COVERAGE off its qrtn_subsystem")
    endif()
  endif()
  foreach(source IN LISTS sources)
    get_filename_component(name ${source} NAME_WE)
    if(QRTN_FUZZ)
      add_executable(fuzz_${name} ${source})
      target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
      target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
      target_link_libraries(fuzz_${name} PRIVATE ${lib})
    endif()
    if(QRTN_TESTS AND QRTN_FUZZ)
      # The fuzz program replays the corpus itself (each input once, the empty one first), so the
      # tree links no second program per target.
      set(corpus ${PROJECT_SOURCE_DIR}/tests/data/fuzz/${name})
      set(replay_args -runs=0)
      if(IS_DIRECTORY ${corpus})
        list(APPEND replay_args ${corpus})
      endif()
      add_test(NAME fuzz_replay.${name} COMMAND fuzz_${name} ${replay_args})
      set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS fuzz)
    elseif(QRTN_TESTS)
      add_executable(replay_${name} ${source} ${PROJECT_SOURCE_DIR}/tests/fuzz/ReplayMain.cpp)
      target_compile_options(replay_${name} PRIVATE ${QRTN_WARNINGS} ${QRTN_TEST_WARNING_EXCEPTIONS})
      target_link_libraries(replay_${name} PRIVATE ${lib})
      add_test(NAME fuzz_replay.${name}
               COMMAND replay_${name} ${PROJECT_SOURCE_DIR}/tests/data/fuzz/${name})
      set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS fuzz)
    endif()
  endforeach()
endfunction()
