# The tables (cmake/tables.cmake) as C++ for the launcher: launcher/*.in filled
# into folder, where the launcher includes them from. configure_file rewrites a
# file only when its text changes, so editing one table rebuilds only its readers.
function(quenlark_tables_cpp folder)
  list(LENGTH QUENLARK_THEMES QUENLARK_THEME_COUNT)
  # One name a line: the themes joined by single blanks, every skin key followed by one.
  list(JOIN QUENLARK_THEMES " \"\n    \"" themes)
  set(QUENLARK_THEME_LIST_CPP "    \"${themes}\"")
  list(JOIN QUENLARK_SKINS " \"\n    \"" skins)
  set(QUENLARK_SKIN_LIST_CPP "    \"${skins} \"")

  set(rows "")
  foreach(option value sets needs IN ZIP_LISTS QUENLARK_OPTIONS QUENLARK_OPTION_VALUES
                                               QUENLARK_OPTION_SETS QUENLARK_OPTION_NEEDS)
    if(needs STREQUAL "-")
      set(needs nullptr)
    else()
      set(needs "\"${needs}\\n\"")
    endif()
    list(APPEND rows "    {\"${option}\", takes::${value}, field::${sets}, ${needs}},")
  endforeach()
  list(JOIN rows "\n" QUENLARK_OPTION_ROWS_CPP)

  set(launcher ${PROJECT_SOURCE_DIR}/launcher)
  configure_file(${launcher}/catalogue_lists.h.in ${folder}/catalogue_lists.h @ONLY)
  configure_file(${launcher}/version_line.h.in ${folder}/version_line.h @ONLY)
  configure_file(${launcher}/option_rows.inc.in ${folder}/option_rows.inc @ONLY)
endfunction()
