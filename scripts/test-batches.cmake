# Writes what ctest runs of one GoogleTest executable (cmake -P, after the executable is linked):
# its tests as the executable lists them, run a few at a time in one process, at most BATCH of them,
# in the executable's order. A process costs far more than most tests do: the sanitizers' start and
# leak scan, the libraries' loading, an X server of its own for the window layer's tests. The tests
# named in the file ALONE (those given properties of their own: long ones, those that need
# processors to themselves or measure a figure) each run alone, as does every test where ALONE is
# "*" (an executable whose every test is long).
#   EXECUTABLE          the test executable
#   WORKING_DIRECTORY   where its tests run
#   ALONE               a file of test names, one a line
#   BATCH               most tests in one process
#   OUTPUT              the ctest file written: add_test for each run, then mox_tests (every run's
#                       name) and mox_batches (the runs of several tests)
#   DISCOVERY_TIMEOUT   seconds the listing may take
# A run of several is named after the executable ("mox_common_tests (2 of 9)") and passes when
# every test in it passed; its output names each test's verdict. A test alone is named
# "Suite.Test" and is reported as skipped where GoogleTest skipped it.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  TIMEOUT ${DISCOVERY_TIMEOUT}
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "Listing the tests of ${EXECUTABLE} failed (${result}):\n${listing}\n${errors}")
endif()

file(STRINGS "${ALONE}" alone)
get_filename_component(executable_name "${EXECUTABLE}" NAME)
# A parameter's or a type's text follows its test or suite after " # ": what the test is run by is
# the name before it. Names are then letters, digits, '_' and '/', a suite's ending in '.'.
string(REGEX REPLACE " +#[^\n]*" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite)
set(together)
set(content)
set(tests)
set(batches)
# Each argument bracketed as a ctest file reads it whole.
macro(add_run name filter)
  string(APPEND content "add_test([==[${name}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
         "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]")
  list(APPEND tests "${name}")
endmacro()
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(suite AND line MATCHES "^  ([A-Za-z0-9_/]+)$")
    set(test "${suite}.${CMAKE_MATCH_1}")
    if(test MATCHES "(^|\\.|/)DISABLED_")
      add_run("${test}" "${test}")
      string(APPEND content " DISABLED TRUE)\n")
    elseif(test IN_LIST alone OR alone STREQUAL "*")
      add_run("${test}" "${test}")
      string(APPEND content " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
    else()
      list(APPEND together "${test}")
    endif()
  endif()
endforeach()

# As few runs as BATCH allows, of sizes that differ by one at most.
list(LENGTH together size)
if(size GREATER 0)
  math(EXPR runs "(${size} + ${BATCH} - 1) / ${BATCH}")
  set(start 0)
  foreach(run RANGE 1 ${runs})
    math(EXPR length "(${size} * ${run}) / ${runs} - ${start}")
    list(SUBLIST together ${start} ${length} members)
    math(EXPR start "${start} + ${length}")
    if(runs EQUAL 1)
      set(name "${executable_name}")
    else()
      set(name "${executable_name} (${run} of ${runs})")
    endif()
    list(JOIN members ":" filter)
    add_run("${name}" "${filter}")
    string(APPEND content ")\n")
    if(length GREATER 1)
      list(APPEND batches "${name}")
    endif()
  endforeach()
endif()

if(NOT tests)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "${EXECUTABLE} lists no tests:\n${listing}")
endif()
foreach(list tests batches)
  string(APPEND content "set(mox_${list}")
  foreach(name IN LISTS ${list})
    string(APPEND content " [==[${name}]==]")
  endforeach()
  string(APPEND content ")\n")
endforeach()
file(WRITE "${OUTPUT}" "${content}")
