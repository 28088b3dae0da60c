# The runs of one GoogleTest executable, made by ctest each time it reads its tests (included from
# the executable's file of tests, mox_discover_tests): its tests as it listed them once linked
# (scripts/test-list.cmake), run a few at a time in one process, at most BATCH of them, in the
# executable's order. A process costs far more than most tests do: the sanitizers' start and leak
# scan, the libraries' loading, an X server of its own for the window layer's tests. The tests
# named in the file ALONE (those given properties of their own: long ones, those that need
# processors to themselves or measure a figure) each run alone, as does every test where ALONE is
# "*" (an executable whose every test is long). ALONE is written by the build's configuration, so
# which tests run alone follows it at the next build, without the executable being linked again.
#   EXECUTABLE          the test executable
#   WORKING_DIRECTORY   where its tests run
#   LISTED              the file of its tests (set(mox_listed ...))
#   ALONE               a file of test names, one a line
#   BATCH               most tests in one process
#   RUNNER              the command that runs a run and judges it (scripts/test-run.py)
# Sets mox_tests (every run's name) and mox_batches (the runs of several tests).
# A run of several is named after the executable ("mox_common_tests (2 of 9)"), a test alone
# "Suite.Test". A run passes when every test it names reported that it passed or was skipped, its
# process then ended cleanly, no process of it wrote a failure or a sanitizer's report, and none
# was left running (scripts/test-run.py); it is reported as skipped when every one of them was
# skipped and the run is clean otherwise, never on a skip alone.

# ctest reads its files of tests under no policies of their own: this script's are those of the
# version it is written for, in the scope of its include.
cmake_policy(VERSION 3.25)

include("${LISTED}")
file(READ "${ALONE}" alone)
string(REPLACE "\n" ";" alone "${alone}")
get_filename_component(executable_name "${EXECUTABLE}" NAME)
set(together)
set(mox_tests)
set(mox_batches)
# Each run runs the runner on the executable and the run's tests. The runner's exit status 77 is its
# own verdict of a run whose tests were all skipped: any status of the test process but 0 it turns
# into a failure.
function(mox_add_run name)
  add_test("${name}" ${RUNNER} "${EXECUTABLE}" ${ARGN})
  set_tests_properties("${name}" PROPERTIES WORKING_DIRECTORY "${WORKING_DIRECTORY}" SKIP_RETURN_CODE 77)
  set(mox_tests ${mox_tests} "${name}" PARENT_SCOPE)
endfunction()
foreach(test IN LISTS mox_listed)
  if(test MATCHES "(^|\\.|/)DISABLED_")
    mox_add_run("${test}" "${test}")
    set_tests_properties("${test}" PROPERTIES DISABLED TRUE)
  elseif(test IN_LIST alone OR "*" IN_LIST alone)
    mox_add_run("${test}" "${test}")
  else()
    list(APPEND together "${test}")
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
    mox_add_run("${name}" ${members})
    if(length GREATER 1)
      list(APPEND mox_batches "${name}")
    endif()
  endforeach()
endif()
