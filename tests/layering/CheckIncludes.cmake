# SPDX-License-Identifier: GPL-3.0-or-later
cmake_minimum_required(VERSION 3.22)
# Checks that includes run one way between the source folders:
#   gui -> plugin -> presets, console, dsp -> core
# Run as: cmake -DSOURCE_DIR=<repository> -P CheckIncludes.cmake
# Each folder may include its own headers and those of the folders listed for it.
set(allowed_core    core)
set(allowed_dsp     dsp core)
set(allowed_presets presets core)
set(allowed_console console)
set(allowed_plugin  plugin presets console dsp core)
set(allowed_gui     gui plugin presets console dsp core)

set(layers core dsp presets console plugin gui)
set(violations "")
foreach(layer IN LISTS layers)
    file(GLOB_RECURSE files "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cpp")
    foreach(file IN LISTS files)
        file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*$" "\\1" target "${line}")
            if(NOT target IN_LIST layers)
                continue()
            endif()
            if(NOT target IN_LIST allowed_${layer})
                file(RELATIVE_PATH rel "${SOURCE_DIR}" "${file}")
                list(APPEND violations "${rel}: ${line}")
            endif()
        endforeach()
    endforeach()
endforeach()

if(violations)
    list(JOIN violations "\n  " text)
    message(FATAL_ERROR "Includes against the layering:\n  ${text}")
endif()
message(STATUS "Layering holds for: ${layers}")
