# Read by ctest (a test program's include file sets the QRTN_SUITES_* variables first): one ctest
# entry per GoogleTest suite, so that a program starts once per suite instead of once per test,
# which under the sanitizers costs a quarter of a second each. A test named in tests/slow-tests
# keeps an entry of its own, as does each test of a suite instantiated as "Shards/..." or
# "TwoThreadShards/...", so that the long ones still run beside each other; the latter run on two
# threads and count as two processors.
#   QRTN_SUITES_PROGRAM  the test program
#   QRTN_SUITES_LABEL    the ctest label of its entries
#   QRTN_SUITES_DIR      the working folder
#   QRTN_SUITES_SLOW     tests/slow-tests

cmake_policy(PUSH)
cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...)

if(NOT EXISTS "${QRTN_SUITES_PROGRAM}")
  add_test("${QRTN_SUITES_LABEL}_NOT_BUILT" "${QRTN_SUITES_PROGRAM}")
  cmake_policy(POP)
  return()
endif()

# The list is read again only when the program is newer than the last reading.
set(list_file "${QRTN_SUITES_PROGRAM}.test-list")
if(NOT EXISTS "${list_file}" OR "${QRTN_SUITES_PROGRAM}" IS_NEWER_THAN "${list_file}")
  execute_process(COMMAND "${QRTN_SUITES_PROGRAM}" --gtest_list_tests
                  WORKING_DIRECTORY "${QRTN_SUITES_DIR}" TIMEOUT 60
                  OUTPUT_VARIABLE listing RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    add_test("${QRTN_SUITES_LABEL}_NOT_LISTED" "${QRTN_SUITES_PROGRAM}" --gtest_list_tests)
    cmake_policy(POP)
    return()
  endif()
  file(WRITE "${list_file}" "${listing}")
endif()
file(STRINGS "${list_file}" lines)

set(slow "")
if(EXISTS "${QRTN_SUITES_SLOW}")
  file(STRINGS "${QRTN_SUITES_SLOW}" slow_lines)
  foreach(line IN LISTS slow_lines)
    if(line MATCHES "^([^ ]+) ")
      list(APPEND slow "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endif()

# Suites in their order, each with the slow tests it leaves to entries of their own.
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #]+)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set("own_${suite}" "")
    set("count_${suite}" 0)
  elseif(line MATCHES "^  ([^ #]+)" AND suite)
    set(test "${suite}.${CMAKE_MATCH_1}")
    math(EXPR "count_${suite}" "${count_${suite}} + 1")
    # Sharded suites are split so that their parts run at once: each part stays alone.
    if(test IN_LIST slow OR suite MATCHES "^(TwoThread)?Shards/")
      list(APPEND "own_${suite}" "${test}")
    endif()
  endif()
endforeach()

# Programs sharing a suite name get their label before the second one's entry.
foreach(suite IN LISTS suites)
  set(entry "${suite}")
  if(entry IN_LIST QRTN_SUITES_TAKEN)
    set(entry "${QRTN_SUITES_LABEL}:${suite}")
  endif()
  list(APPEND QRTN_SUITES_TAKEN "${entry}")
  set(filter "${suite}.*")
  if(own_${suite})
    list(JOIN "own_${suite}" ":" excluded)
    string(APPEND filter "-${excluded}")
    foreach(test IN LISTS "own_${suite}")
      add_test("${test}" "${QRTN_SUITES_PROGRAM}" "--gtest_filter=${test}")
      # A test alone reports a skip as GoogleTest's own discovery did; a suite reports passed.
      set_tests_properties("${test}" PROPERTIES LABELS "${QRTN_SUITES_LABEL}"
                           WORKING_DIRECTORY "${QRTN_SUITES_DIR}"
                           SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
      if(test MATCHES "^TwoThreadShards/")
        set_tests_properties("${test}" PROPERTIES PROCESSORS 2)
      endif()
    endforeach()
  endif()
  list(LENGTH "own_${suite}" own_count)
  if(own_count EQUAL ${count_${suite}})
    continue()
  endif()
  add_test("${entry}" "${QRTN_SUITES_PROGRAM}" "--gtest_filter=${filter}" --gtest_brief=1)
  set_tests_properties("${entry}" PROPERTIES LABELS "${QRTN_SUITES_LABEL}"
                       WORKING_DIRECTORY "${QRTN_SUITES_DIR}")
endforeach()
cmake_policy(POP)
