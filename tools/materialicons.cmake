# SPDX-License-Identifier: GPL-3.0-or-later
# Makes qml/MaterialIcons.js, the table from icon names to the glyphs of the Material Icons font,
# from the code point list of Debian's fonts-material-design-icons-iconfont:
#
#     cmake -DCODEPOINTS=.../scss/_variables.scss -DOUTPUT=MaterialIcons.js -P materialicons.cmake
#
# The list is a Sass map with one entry a line, `"wifi": e63e,`. The script writes a QML
# JavaScript library whose `icons` object maps each name to its one-character string, in
# the list's order, and stops with an error when the list holds no entry or a line inside
# the map that is not an entry, so a changed format is noticed rather than shipped.
cmake_minimum_required(VERSION 3.18)

if(NOT CODEPOINTS OR NOT OUTPUT)
    message(FATAL_ERROR "usage: cmake -DCODEPOINTS=<_variables.scss> -DOUTPUT=<MaterialIcons.js> -P materialicons.cmake")
endif()
if(NOT EXISTS "${CODEPOINTS}")
    message(FATAL_ERROR "${CODEPOINTS} not found: install fonts-material-design-icons-iconfont")
endif()

file(STRINGS "${CODEPOINTS}" lines)
set(entries "")
set(count 0)
set(inside FALSE)
foreach(line IN LISTS lines)
    if(line MATCHES "map-merge\\(\\($")
        set(inside TRUE)
    elseif(line MATCHES "^\\),")
        set(inside FALSE)
    elseif(inside)
        if(NOT line MATCHES "^[ \t]*\"([a-z0-9_]+)\": ([0-9a-f]+),?$")
            message(FATAL_ERROR "${CODEPOINTS}: not an icon entry: ${line}")
        endif()
        set(name "${CMAKE_MATCH_1}")
        set(code "${CMAKE_MATCH_2}")
        string(LENGTH "${code}" digits)
        if(digits EQUAL 4)
            set(escape "\\u${code}")
        else()
            set(escape "\\u{${code}}")
        endif()
        string(APPEND entries "    \"${name}\": \"${escape}\",\n")
        math(EXPR count "${count} + 1")
    endif()
endforeach()
if(count EQUAL 0)
    message(FATAL_ERROR "${CODEPOINTS}: no icon entry found")
endif()

file(WRITE "${OUTPUT}.tmp"
".pragma library\n"
"// The Material Icons font's glyphs by name (${count} icons), made at build time from the font\n"
"// package's code point list by tools/materialicons.cmake. Use as icons.wifi or icons[\"wifi\"].\n"
"\n"
"var icons = {\n"
"${entries}"
"};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
