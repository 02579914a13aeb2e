# SPDX-License-Identifier: GPL-3.0-or-later
# Fills the bundle's Resources: the checked-in resources (hidden files left out, and only preset
# files from presets/) and the generated skins and controls file. Run by the build with
# -DSOURCE_DIR=<resources> -DGENERATED_DIR=<build>/generated -DDEST_DIR=<bundle>/Contents/Resources.
cmake_minimum_required(VERSION 3.22)

file(MAKE_DIRECTORY "${DEST_DIR}")

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" LIST_DIRECTORIES false "${SOURCE_DIR}/*")
foreach(relative IN LISTS sources)
    get_filename_component(name "${relative}" NAME)
    if(name MATCHES "^\\.")
        continue()
    endif()
    if(relative MATCHES "^presets/" AND NOT name MATCHES "\\.zantorpreset$")
        continue()
    endif()
    get_filename_component(folder "${DEST_DIR}/${relative}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    file(COPY_FILE "${SOURCE_DIR}/${relative}" "${DEST_DIR}/${relative}" ONLY_IF_DIFFERENT)
endforeach()

# Whatever an earlier build left among the presets that is not a preset goes.
file(GLOB_RECURSE shipped RELATIVE "${DEST_DIR}" LIST_DIRECTORIES false "${DEST_DIR}/presets/*")
foreach(relative IN LISTS shipped)
    if(NOT relative MATCHES "\\.zantorpreset$")
        file(REMOVE "${DEST_DIR}/${relative}")
    endif()
endforeach()

# The generated skins replace the bundle's whole, so no stale sprite survives; the controls file
# joins the checked-in configs.
if(EXISTS "${GENERATED_DIR}/skins")
    file(REMOVE_RECURSE "${DEST_DIR}/skins")
    file(COPY "${GENERATED_DIR}/skins" DESTINATION "${DEST_DIR}")
endif()
if(EXISTS "${GENERATED_DIR}/configs")
    file(COPY "${GENERATED_DIR}/configs" DESTINATION "${DEST_DIR}")
endif()
