# Lists the tests of one GoogleTest executable once it is linked (cmake -P): every test it lists, in
# its order, written as a list that ctest reads (scripts/test-batches.cmake makes the runs of it).
#   EXECUTABLE          the test executable
#   WORKING_DIRECTORY   where it is listed
#   OUTPUT              the file written: set(mox_listed <Suite.Test>...)
#   DISCOVERY_TIMEOUT   seconds of the processor the listing may take; fifteen times as many in all
# A test whose name cannot be given to --gtest_filter as it is, and be written into ctest's files,
# fails the build with its name: a test the listing passed over would be in no run, and no verdict
# would say so.
cmake_minimum_required(VERSION 3.25)

# GoogleTest's variables in the environment are left out: GTEST_FILTER or TESTBRIDGE_TEST_ONLY would
# narrow the listing, and the tests it passed over would be in no run; any other (GoogleTest reads a
# GTEST_ variable for each of its flags) would list them otherwise than the runs run them
# (scripts/test-run.py leaves out the same).
execute_process(COMMAND "${CMAKE_COMMAND}" -E environment OUTPUT_VARIABLE environment)
string(REGEX MATCHALL "(^|\n)(GTEST_|TESTBRIDGE_)[^=\n]*=" variables "${environment}")
foreach(variable IN LISTS variables
        ITEMS XML_OUTPUT_FILE TEST_PREMATURE_EXIT_FILE TEST_SHARD_INDEX TEST_TOTAL_SHARDS TEST_SHARD_STATUS_FILE
        TEST_WARNINGS_OUTPUT_FILE)
  string(REGEX REPLACE "^\n?(.*)=$" "\\1" variable "${variable}")
  unset(ENV{${variable}})
endforeach()

# A listing is bounded by the processor's time it takes (a fraction of a second): a build runs below
# the tests (scripts/test.sh), and while they run it may get a fraction of a percent of the
# processors, where a listing of a fraction of a second of the processor took over a minute by the
# clock. The clock bounds a listing that waits for something that never comes. And it is bounded
# by its output's end as well as its program's: scripts/list-tests.py waits for no output that a
# process the program left running holds, and names and ends that process, which fails the
# listing. execute_process's own bound is the lister's, past the clock's: what it ends may work for
# a minute, and each of its two signals may take 3 s more.
math(EXPR wall "${DISCOVERY_TIMEOUT} * 15")
math(EXPR bound "${wall} + 120")
file(REMOVE "${OUTPUT}")
execute_process(COMMAND /usr/bin/python3 -I -S "${CMAKE_CURRENT_LIST_DIR}/list-tests.py" ${DISCOVERY_TIMEOUT} ${wall}
                        "${EXECUTABLE}"
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  TIMEOUT ${bound}
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${EXECUTABLE} failed (${result}; a listing may take "
          "${DISCOVERY_TIMEOUT} s of the processor and ${wall} s in all):\n${listing}\n${errors}")
endif()

# GoogleTest lists a suite as "Suite." at the line's start and each of its tests after it as
# "  Test"; a type's or a parameter's text follows either after "  # ", on the same line. A line
# of neither form is the program's own output ("Running main() from ..."). A name is taken as it
# is when it holds only what a test's name in C++ can hold: letters, digits, '_', '$', the '/' of
# the instances of parameterized and typed tests, and UTF-8 (any byte past ASCII); none of those
# means anything to --gtest_filter (which reads '*', '?', ':' and '-') or to ctest's lists (';')
# and bracketed arguments (']').
# The listing is read line by line from the text itself, never split as a CMake list: a ';' or an
# unmatched '[' in a line (a parameter's text, the program's output) would join or part lines.
# Every ASCII character as a class (a control character, a space or a printable one): what is left
# of a name once the characters taken as they are go must hold none.
string(ASCII 1 2 3 4 5 6 7 8 9 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 127 controls)
set(ascii "[${controls} -~]")
set(text "${listing}")
set(suite "")
set(listed)
set(unreadable "")
while(NOT listing STREQUAL "")
  string(FIND "${listing}" "\n" end)
  if(end EQUAL -1)
    set(line "${listing}")
    set(listing "")
  else()
    string(SUBSTRING "${listing}" 0 ${end} line)
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${listing}" ${end} -1 listing)
  endif()
  string(REGEX REPLACE "  # .*$" "" name "${line}")
  if(name MATCHES "^  (.*)$")
    set(name "${CMAKE_MATCH_1}")
    set(test TRUE)
  elseif(name MATCHES "^([^ ].*)\\.$")
    set(name "${CMAKE_MATCH_1}")
    set(test FALSE)
  else()
    continue()
  endif()
  string(REGEX REPLACE "[A-Za-z0-9_$/]" "" rest "${name}")
  if(name STREQUAL "" OR rest MATCHES "${ascii}" OR (test AND suite STREQUAL ""))
    string(APPEND unreadable "\n  \"${line}\"")
    if(NOT test)
      # Its tests are named by it and cannot be read either.
      set(suite "-")
    endif()
  elseif(NOT test)
    set(suite "${name}")
  elseif(NOT suite STREQUAL "-")
    list(APPEND listed "${suite}.${name}")
  endif()
endwhile()

if(NOT unreadable STREQUAL "")
  message(FATAL_ERROR "${EXECUTABLE} lists names that its runs could not name (a test's and its suite's name "
          "may hold letters, digits, '_', '$', '/' and UTF-8):${unreadable}")
endif()
list(LENGTH listed count)
if(count EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} lists no tests:\n${text}")
endif()
set(content "set(mox_listed")
foreach(test IN LISTS listed)
  string(APPEND content "\n  [==[${test}]==]")
endforeach()
file(WRITE "${OUTPUT}" "${content})\n")
