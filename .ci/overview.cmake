# CI at a glance: a line for each check of build-ci, with its time in the
# last run and its labels, then the last run's start and end, then a line
# for each label with its checks' time in all; for the checks
# whose names match a regular expression, all of it: what each proves, what
# it needs, sets and locks, and the cores it takes.
#
#   cmake -P .ci/overview.cmake        after cmake --preset ci, from the tree
#   cmake -DCHECK='kernel-.*' -P .ci/overview.cmake     those checks in full
#   cmake -DBUILD=folder -P .ci/overview.cmake     another configuration's
#
# CTest shows a check's properties (ctest --show-only=json-v1) and keeps
# its times (Testing/Temporary/CTestCostData.txt), but prints neither as a
# table; this reads both. What a check proves is the PIPETAP_CHECK_PROVES
# of its environment, which check() in .ci/CMakeLists.txt takes from its
# script's first sentence or its PROVES text.
cmake_minimum_required(VERSION 3.25)
set(build build-ci)
if(DEFINED BUILD)
    set(build ${BUILD})
endif()
if(NOT EXISTS ${build}/CTestTestfile.cmake)
    message(FATAL_ERROR "no ${build} here: run cmake --preset ci in the source tree first")
endif()
# ctest writes a LastTest.log even when it only shows the checks: the last
# run's log is read first and put back after.
set(last_log ${build}/Testing/Temporary/LastTest.log)
set(ran "no run recorded")
if(EXISTS ${last_log})
    file(READ ${last_log} last_log_text)
    # A listing (ctest -N) leaves a log with a start and an end, but no
    # check in it: no run.
    file(STRINGS ${last_log} tested REGEX "^[0-9]+/[0-9]+ Testing: ")
    if(tested)
        file(STRINGS ${last_log} stamps REGEX "^(Start|End) testing: ")
        list(JOIN stamps "; " ran)
    endif()
endif()
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${build} --show-only=json-v1
    OUTPUT_VARIABLE json RESULT_VARIABLE failed)
if(DEFINED last_log_text)
    file(WRITE ${last_log} "${last_log_text}")
endif()
if(failed)
    message(FATAL_ERROR "ctest --show-only=json-v1 failed")
endif()

# CTest's cost data: a line "NAME RUNS SECONDS" for each check that has run,
# SECONDS the mean of its runs, then "---" and the checks that last failed.
set(costs ${build}/Testing/Temporary/CTestCostData.txt)
set(cost_lines "")
if(EXISTS ${costs})
    file(STRINGS ${costs} cost_lines)
endif()
set(failed_last FALSE)
foreach(line IN LISTS cost_lines)
    if(line STREQUAL "---")
        set(failed_last TRUE)
    elseif(failed_last)
        set(failed_${line} TRUE)
    elseif(line MATCHES "^([^ ]+) [0-9]+ ([0-9.]+)$")
        set(name ${CMAKE_MATCH_1})
        string(REGEX REPLACE "[.].*" "" seconds_${name} "${CMAKE_MATCH_2}") # whole seconds
    endif()
endforeach()

# The value of property $name of test $index, a list, or "" without one.
function(test_property index name out)
    string(JSON count LENGTH "${json}" tests ${index} properties)
    set(value "")
    if(count GREATER 0)
        math(EXPR last "${count} - 1")
        foreach(i RANGE ${last})
            string(JSON property GET "${json}" tests ${index} properties ${i} name)
            if(property STREQUAL name)
                string(JSON type TYPE "${json}" tests ${index} properties ${i} value)
                if(type STREQUAL "ARRAY")
                    string(JSON length LENGTH "${json}" tests ${index} properties ${i} value)
                    math(EXPR end "${length} - 1")
                    foreach(j RANGE ${end})
                        string(JSON item GET "${json}" tests ${index} properties ${i} value ${j})
                        list(APPEND value "${item}")
                    endforeach()
                else()
                    string(JSON value GET "${json}" tests ${index} properties ${i} value)
                endif()
            endif()
        endforeach()
    endif()
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Joins a list with spaces, or "-" for an empty one.
function(words list out)
    list(JOIN list " " joined)
    if(joined STREQUAL "")
        set(joined -)
    endif()
    set(${out} "${joined}" PARENT_SCOPE)
endfunction()

string(JSON tests LENGTH "${json}" tests)
math(EXPR last "${tests} - 1")
set(total 0)
set(report "")
set(all_labels "")
set(width 0)
foreach(index RANGE ${last})
    string(JSON name GET "${json}" tests ${index} name)
    string(LENGTH "${name}" length)
    if(length GREATER width)
        set(width ${length})
    endif()
endforeach()
foreach(index RANGE ${last})
    string(JSON name GET "${json}" tests ${index} name)
    test_property(${index} LABELS labels)
    foreach(label IN LISTS labels)
        list(APPEND all_labels ${label})
        math(EXPR checks_of_${label} "${checks_of_${label}} + 1")
        if(DEFINED seconds_${name})
            math(EXPR seconds_of_${label} "${seconds_of_${label}} + ${seconds_${name}}")
        endif()
    endforeach()
    words("${labels}" labels)
    if(DEFINED seconds_${name})
        set(time "${seconds_${name}} s")
        math(EXPR total "${total} + ${seconds_${name}}")
    else()
        set(time "not run")
    endif()
    if(failed_${name})
        string(APPEND time ", failed")
    endif()
    string(LENGTH "${name}" length)
    math(EXPR pad "${width} - ${length} + 2")
    string(REPEAT " " ${pad} padding)
    string(APPEND report "${name}${padding}${time}; ${labels}\n")
    if(DEFINED CHECK AND name MATCHES "^(${CHECK})$")
        test_property(${index} FIXTURES_REQUIRED needs)
        test_property(${index} FIXTURES_SETUP sets)
        test_property(${index} RESOURCE_LOCK locks)
        test_property(${index} PROCESSORS cores)
        test_property(${index} ENVIRONMENT environment)
        list(FILTER environment INCLUDE REGEX "^PIPETAP_CHECK_PROVES=")
        string(REPLACE "PIPETAP_CHECK_PROVES=" "" proves "${environment}")
        words("${needs}" needs)
        words("${locks}" locks)
        words("${sets}" sets)
        if(cores STREQUAL "")
            set(cores 1)
        endif()
        string(APPEND report "    proves: ${proves}\n"
            "    needs: ${needs}; sets: ${sets}; locks: ${locks}; cores: ${cores}\n")
    endif()
endforeach()

# message() would go to standard error.
string(APPEND report "${tests} checks, ${total} s in all: a check's time is CTest's weighted "
    "mean of its runs in ${build}, that run's time after one; -DCHECK=REGEX shows those checks "
    "in full\n" "last run: ${ran}\n")
list(REMOVE_DUPLICATES all_labels)
list(SORT all_labels)
foreach(label IN LISTS all_labels)
    if(NOT DEFINED seconds_of_${label})
        set(seconds_of_${label} 0)
    endif()
    string(APPEND report "label ${label}: ${checks_of_${label}} checks, "
        "${seconds_of_${label}} s of their time in the last run\n")
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "${report}")
