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
if(QRTN_FUZZ)
  # Coverage for the libraries too, not only for the fuzz target files.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# qrtn_subsystem(<target> <folder under src> [EXCLUDE files...] [DEPS targets...])
function(qrtn_subsystem target folder)
  cmake_parse_arguments(A "" "" "DEPS;EXCLUDE" ${ARGN})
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
    target_link_libraries(${target} PUBLIC ${A_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${A_DEPS})
  endif()
endfunction()

# qrtn_test(<name> <folder under tests> LIBS targets...): one test program per subsystem.
function(qrtn_test name folder)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_compile_options(test_${name} PRIVATE ${QRTN_WARNINGS} ${QRTN_TEST_WARNING_EXCEPTIONS})
  target_link_libraries(test_${name} PRIVATE ${A_LIBS} qrtn_testsupport GTest::gmock GTest::gtest_main)
  gtest_discover_tests(test_${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QRTN_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
               LABELS ${name})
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
# LLVMFuzzerTestOneInput. With QRTN_FUZZ (clang) they become libFuzzer programs; in the
# ordinary test build each one replays its corpus tests/data/fuzz/<Name>/ as a regression test.
function(qrtn_fuzz_targets folder lib)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/fuzz/${folder}/*Fuzz.cpp)
  foreach(source IN LISTS sources)
    get_filename_component(name ${source} NAME_WE)
    if(QRTN_FUZZ)
      add_executable(fuzz_${name} ${source})
      target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
      target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
      target_link_libraries(fuzz_${name} PRIVATE ${lib})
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
