# SPDX-License-Identifier: GPL-3.0-or-later
cmake_minimum_required(VERSION 3.22)
# Checks the objects of the wider builds (files named *Avx2.cpp and *Avx512.cpp): each function
# they define with external linkage, weak or not, must lie in a namespace named after their
# instruction set (avx2, avx2fma, avx512). An inline function or template instance emitted there
# under a name that the baseline build shares would let the linker pick AVX code for baseline
# callers, which fails on older processors. Data (the build tables, constants) holds no code.
# Run as: cmake -DNM=<nm> -DOBJECTS=<object>|<object>|... -P CheckWiderBuilds.cmake
string(REPLACE "|" ";" objects "${OBJECTS}")
set(checked 0)
set(violations "")
foreach(object IN LISTS objects)
    if(NOT object MATCHES "Avx(2|512)\\.cpp\\.o$")
        continue()
    endif()
    math(EXPR checked "${checked} + 1")
    execute_process(COMMAND ${NM} -C --defined-only "${object}"
                    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${NM} failed on ${object}")
    endif()
    string(REPLACE "\n" ";" lines "${listing}")
    foreach(line IN LISTS lines)
        # "<address> <type> <name>"; lower-case types other than w and v are local.
        if(NOT line MATCHES "^[0-9a-f]+ ([A-Za-z]) (.*)$")
            continue()
        endif()
        set(type "${CMAKE_MATCH_1}")
        set(name "${CMAKE_MATCH_2}")
        # Code with external linkage: T (global), W and w (weak), i (indirect).
        if(NOT type MATCHES "^[TWwi]$")
            continue()
        endif()
        if(name MATCHES "::(avx2|avx2fma|avx512)::")
            continue()
        endif()
        get_filename_component(file "${object}" NAME)
        list(APPEND violations "${file}: ${type} ${name}")
    endforeach()
endforeach()

if(checked EQUAL 0)
    message(FATAL_ERROR "no object of a wider build among the library's objects")
endif()
if(violations)
    list(JOIN violations "\n  " text)
    message(FATAL_ERROR "Symbols of a wider build outside its own namespace:\n  ${text}")
endif()
message(STATUS "${checked} objects of wider builds define code only in their own namespaces")
