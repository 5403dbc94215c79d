# The tables that the program and its build both read: tables/version.txt,
# themes.txt, skins.txt and options.txt, plain lines (# starts a comment). Each
# reader checks every line and stops the build at one it cannot read, so that a
# table never reaches the program or its documents half understood. Works before
# project() and in scripts (-P) alike.
#   quenlark_read_tables()  sets, in the caller's scope:
#     QUENLARK_VERSION_LINE   quenlark 1.0.0 (MARLOT player-578, 578/580)
#     QUENLARK_VERSION        1.0.0
#     QUENLARK_THEMES         the theme names, in order
#     QUENLARK_THEME_ROWS     "name #bg #panel #txt #acc" for each, in order
#     QUENLARK_SKINS          the skin keys, in order
#     QUENLARK_SKIN_ROWS      "key=Label" for each, in order
#     QUENLARK_OPTIONS, QUENLARK_OPTION_VALUES, QUENLARK_OPTION_SETS,
#     QUENLARK_OPTION_NEEDS   the option rows, column by column (NEEDS: the
#                             message, or - for none)
#     QUENLARK_TABLE_FILES    the four files, for the build's dependencies
set(QUENLARK_TABLES_DIR "${CMAKE_CURRENT_LIST_DIR}/../tables")
get_filename_component(QUENLARK_TABLES_DIR "${QUENLARK_TABLES_DIR}" ABSOLUTE)

# The lines of a table that are neither comments nor empty.
function(_quenlark_table_lines name out)
  set(file "${QUENLARK_TABLES_DIR}/${name}.txt")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "no table ${file}")
  endif()
  file(STRINGS "${file}" lines REGEX "^[^#]")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

function(_quenlark_table_error name line why)
  message(FATAL_ERROR "tables/${name}.txt: ${why}: \"${line}\"")
endfunction()

function(_quenlark_read_version)
  _quenlark_table_lines(version lines)
  list(LENGTH lines count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "tables/version.txt: one version line wanted, ${count} found")
  endif()
  # The line becomes a C++ string literal as it is: no quote, no backslash.
  if(lines MATCHES "[\"\\\\]" OR NOT lines MATCHES "^quenlark ([0-9]+)\\.([0-9]+)\\.([0-9]+)( [ -~]*)?$")
    _quenlark_table_error(version "${lines}" "not \"quenlark X.Y.Z ...\" in printable characters without quotes")
  endif()
  set(QUENLARK_VERSION_LINE "${lines}" PARENT_SCOPE)
  set(QUENLARK_VERSION "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}" PARENT_SCOPE)
endfunction()

# The lines of a table, each of which must match pattern; its first group names
# the row, and no two rows may have the same name.
function(_quenlark_table_rows name pattern why out)
  _quenlark_table_lines(${name} lines)
  if(NOT lines)
    message(FATAL_ERROR "tables/${name}.txt: no rows")
  endif()
  set(seen "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "${pattern}")
      _quenlark_table_error(${name} "${line}" "${why}")
    endif()
    if(CMAKE_MATCH_1 IN_LIST seen)
      _quenlark_table_error(${name} "${line}" "a second ${CMAKE_MATCH_1}")
    endif()
    list(APPEND seen "${CMAKE_MATCH_1}")
  endforeach()
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# A catalogue: the names (the first group of row) in order into names_out, and
# each line made into entry (\1 and so on) into rows_out.
function(_quenlark_read_catalogue table row why entry names_out rows_out)
  _quenlark_table_rows(${table} "${row}" "${why}" lines)
  list(TRANSFORM lines REPLACE "${row}" "\\1" OUTPUT_VARIABLE names)
  list(TRANSFORM lines REPLACE "${row}" "${entry}" OUTPUT_VARIABLE rows)
  set(${names_out} "${names}" PARENT_SCOPE)
  set(${rows_out} "${rows}" PARENT_SCOPE)
endfunction()

function(_quenlark_read_themes)
  set(hex "#[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]")
  _quenlark_read_catalogue(themes "^([a-z-]+) +(${hex}) +(${hex}) +(${hex}) +(${hex})$"
    "not NAME and four colours #rrggbb" "\\1 \\2 \\3 \\4 \\5" names rows)
  set(QUENLARK_THEMES "${names}" PARENT_SCOPE)
  set(QUENLARK_THEME_ROWS "${rows}" PARENT_SCOPE)
endfunction()

# Labels go into the page's markup as they are: letters, digits and blanks only.
function(_quenlark_read_skins)
  _quenlark_read_catalogue(skins "^([a-z0-9_]+) +\"([A-Za-z0-9 ]+)\"$"
    "not KEY and \"Label\" (letters, digits, blanks)" "\\1=\\2" keys rows)
  set(QUENLARK_SKINS "${keys}" PARENT_SCOPE)
  set(QUENLARK_SKIN_ROWS "${rows}" PARENT_SCOPE)
endfunction()

function(_quenlark_read_options)
  set(row "^(--[a-z-]+=?) +(nothing|next|rest) +([a-z_]+) +(-|\"([A-Za-z0-9 .=-]+)\")$")
  _quenlark_table_rows(options "${row}" "not OPTION, nothing|next|rest, SETS, and - or \"message\"" lines)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES " next +[a-z_]+ +\"" AND line MATCHES "\"$")
      _quenlark_table_error(options "${line}" "only a next row has a message")
    endif()
  endforeach()
  list(TRANSFORM lines REPLACE "${row}" "\\1" OUTPUT_VARIABLE options)
  list(TRANSFORM lines REPLACE "${row}" "\\2" OUTPUT_VARIABLE values)
  list(TRANSFORM lines REPLACE "${row}" "\\3" OUTPUT_VARIABLE sets)
  # The message without its quotes; - stays as it is.
  list(TRANSFORM lines REPLACE "${row}" "\\4" OUTPUT_VARIABLE needs)
  list(TRANSFORM needs REPLACE "^\"(.*)\"$" "\\1")
  set(QUENLARK_OPTIONS "${options}" PARENT_SCOPE)
  set(QUENLARK_OPTION_VALUES "${values}" PARENT_SCOPE)
  set(QUENLARK_OPTION_SETS "${sets}" PARENT_SCOPE)
  set(QUENLARK_OPTION_NEEDS "${needs}" PARENT_SCOPE)
endfunction()

macro(quenlark_read_tables)
  _quenlark_read_version()
  _quenlark_read_themes()
  _quenlark_read_skins()
  _quenlark_read_options()
  set(QUENLARK_TABLE_FILES "")
  foreach(_quenlark_name version themes skins options)
    list(APPEND QUENLARK_TABLE_FILES "${QUENLARK_TABLES_DIR}/${_quenlark_name}.txt")
  endforeach()
endmacro()
