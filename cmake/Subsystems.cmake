# One static library per subsystem folder; sources are picked up by folder so that a
# new file needs no build edit. Folders without sources yet become interface targets.
set(QRTN_WARNINGS -Wall -Wextra)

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
  target_compile_options(test_${name} PRIVATE ${QRTN_WARNINGS})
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
