# Checks the page's copies of the catalogues against tables/: the script constant
# THEMES (each name with its four colours) and the options of the skin picker
# (after its own empty entry, each key with its label), both in table order.
# Stops at the first difference and names it; writes STAMP when they agree.
# Usage: cmake -DPAGE=page/index.html -DSTAMP=file -P page-tables.cmake
cmake_minimum_required(VERSION 3.21)
include(${CMAKE_CURRENT_LIST_DIR}/tables.cmake)
quenlark_read_tables()

# The text of the page from the first `from` up to the first `to` after it.
function(page_block text from to out)
  string(FIND "${text}" "${from}" start)
  if(start LESS 0)
    message(FATAL_ERROR "${PAGE}: no ${from}")
  endif()
  string(SUBSTRING "${text}" ${start} -1 rest)
  string(FIND "${rest}" "${to}" end)
  if(end LESS 0)
    message(FATAL_ERROR "${PAGE}: no ${to} after ${from}")
  endif()
  string(SUBSTRING "${rest}" 0 ${end} block)
  # Brackets and semicolons would change how CMake splits the lists made from it.
  string(REPLACE "[" "(" block "${block}")
  string(REPLACE "]" ")" block "${block}")
  string(REPLACE ";" "," block "${block}")
  set(${out} "${block}" PARENT_SCOPE)
endfunction()

# Fails at the first entry where the page's list and the table's differ.
function(expect_same what page_rows table_rows table)
  list(LENGTH page_rows page_count)
  list(LENGTH table_rows table_count)
  set(i 0)
  while(i LESS page_count OR i LESS table_count)
    set(page_row "(nothing)")
    set(table_row "(nothing)")
    if(i LESS page_count)
      list(GET page_rows ${i} page_row)
    endif()
    if(i LESS table_count)
      list(GET table_rows ${i} table_row)
    endif()
    if(NOT page_row STREQUAL table_row)
      math(EXPR n "${i} + 1")
      message(FATAL_ERROR "${PAGE}: ${what} ${n} is \"${page_row}\", but tables/${table}.txt says "
                          "\"${table_row}\" (${page_count} on the page, ${table_count} in the table)")
    endif()
    math(EXPR i "${i} + 1")
  endwhile()
endfunction()

# Every run of the block that matches entry, each made into row (\1 and so on).
function(page_rows block entry row out)
  string(REGEX MATCHALL "${entry}" entries "${block}")
  list(TRANSFORM entries REPLACE "${entry}" "${row}")
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

file(READ ${PAGE} page)

set(quoted "[\"']([^\"']*)[\"']")
page_block("${page}" "const THEMES = {" "};" themes)
page_rows("${themes}" "${quoted} *: *\\( *${quoted} *, *${quoted} *, *${quoted} *, *${quoted} *\\)"
          "\\1 \\2 \\3 \\4 \\5" page_themes)
expect_same("theme" "${page_themes}" "${QUENLARK_THEME_ROWS}" themes)

page_block("${page}" "<select id=skin>" "</select>" picker)
page_rows("${picker}" "<option value=\"([^\"]*)\">([^<]*)</option>" "\\1=\\2" page_skins)
# The picker's own first entry, the empty value, is no skin of the table.
list(POP_FRONT page_skins first)
if(NOT first MATCHES "^=")
  message(FATAL_ERROR "${PAGE}: the skin picker's first entry is \"${first}\", not the empty value")
endif()
expect_same("skin" "${page_skins}" "${QUENLARK_SKIN_ROWS}" skins)

file(WRITE ${STAMP} "")
