# Writes what ctest runs of one GoogleTest executable (cmake -P, after the executable is linked):
# its tests as the executable lists them, a suite's tests run together in one process, at most
# BATCH of them at a time. A process costs far more than most tests: the sanitizers' start and
# leak scan, the libraries' loading, an X server of its own for the window layer's tests. The
# tests named in the file ALONE (those given properties of their own: long ones, those that need
# processors to themselves or measure a figure) each run alone, under their own names.
#   EXECUTABLE          the test executable
#   WORKING_DIRECTORY   where its tests run
#   ALONE               a file of test names, one a line
#   BATCH               most tests in one process
#   OUTPUT              the ctest file written: add_test for each run, then mox_tests (every run's
#                       name) and mox_batches (the runs of several tests)
#   DISCOVERY_TIMEOUT   seconds the listing may take
# A batch is named after its suite ("Suite", or "Suite (2 of 3)" where the suite is split) and
# passes when every test in it passed; its output names each test's verdict. A test alone is named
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
# A parameter's or a type's text follows its test or suite after " # ": what the test is run by is
# the name before it. Names are then letters, digits, '_' and '/', a suite's ending in '.'.
string(REGEX REPLACE " +#[^\n]*" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(suite)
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
    if(test IN_LIST alone OR test MATCHES "(^|\\.|/)DISABLED_")
      add_run("${test}" "${test}")
      if(test MATCHES "(^|\\.|/)DISABLED_")
        string(APPEND content " DISABLED TRUE)\n")
      else()
        string(APPEND content " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
      endif()
    else()
      # A suite's variable named by its place in the list: a suite's name may hold '/'.
      if(NOT suite IN_LIST suites)
        list(APPEND suites "${suite}")
      endif()
      list(FIND suites "${suite}" index)
      list(APPEND suite_${index} "${test}")
    endif()
  endif()
endforeach()

list(LENGTH suites count)
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    list(GET suites ${index} suite)
    list(LENGTH suite_${index} size)
    # As few runs as BATCH allows, of sizes that differ by one at most.
    math(EXPR runs "(${size} + ${BATCH} - 1) / ${BATCH}")
    set(start 0)
    foreach(run RANGE 1 ${runs})
      math(EXPR length "(${size} * ${run}) / ${runs} - ${start}")
      list(SUBLIST suite_${index} ${start} ${length} members)
      math(EXPR start "${start} + ${length}")
      if(runs EQUAL 1)
        set(name "${suite}")
      else()
        set(name "${suite} (${run} of ${runs})")
      endif()
      list(JOIN members ":" filter)
      add_run("${name}" "${filter}")
      string(APPEND content ")\n")
      if(length GREATER 1)
        list(APPEND batches "${name}")
      endif()
    endforeach()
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
