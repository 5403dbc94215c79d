# What goes with the program into the packages (tools/release): the man page, the
# README and the LICENSE as the target system reads them (CRLF line ends for
# Windows), and release-info, the names that tools/release gives the files.
# Written at configure time into the build folder's release/ folder; for Linux
# also, at build time, the shell completions and the menu's icons.
string(TIMESTAMP QUENLARK_DATE "%Y-%m-%d" UTC)  # SOURCE_DATE_EPOCH's date when set
set(out ${CMAKE_BINARY_DIR}/release)
# The catalogues' sizes and ends, as the man page and the README name them.
list(LENGTH QUENLARK_THEMES QUENLARK_THEME_COUNT)
list(LENGTH QUENLARK_SKINS QUENLARK_SKIN_COUNT)
list(GET QUENLARK_SKINS 0 QUENLARK_FIRST_SKIN)
list(GET QUENLARK_SKINS -1 QUENLARK_LAST_SKIN)
set(readme ${PROJECT_SOURCE_DIR}/packaging/readme)
if(WIN32)
  set(QUENLARK_ARCHIVE marlot-quenlark-${PROJECT_VERSION}-windows-x86_64)
  set(QUENLARK_LICENSE_NAME LICENSE.txt)
  set(QUENLARK_THIRD_PARTY_NAME THIRD-PARTY.txt)
  file(READ ${readme}/start-windows.txt QUENLARK_README_START)
  set(readme_name README.txt)
  set(deb_arch "")
else()
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    set(arch arm64)
    set(deb_arch arm64)
    set(QUENLARK_ARCH_TEXT "arm64, also called aarch64")
  else()
    set(arch x86_64)
    set(deb_arch amd64)
    set(QUENLARK_ARCH_TEXT "x86-64, also called amd64")
  endif()
  set(QUENLARK_ARCHIVE marlot-quenlark-${PROJECT_VERSION}-linux-${arch})
  set(QUENLARK_LICENSE_NAME LICENSE)
  set(QUENLARK_THIRD_PARTY_NAME THIRD-PARTY)
  file(READ ${readme}/start-linux.txt QUENLARK_README_START)
  set(readme_name README)
endif()
string(CONFIGURE "${QUENLARK_README_START}" QUENLARK_README_START @ONLY)
string(STRIP "${QUENLARK_README_START}" QUENLARK_README_START)
# NEWLINE_STYLE would leave the line ends of the substituted text alone: convert
# the whole text instead, then copy it where it goes only when it changed.
function(quenlark_text input output)
  file(READ ${input} text)
  string(CONFIGURE "${text}" text @ONLY)
  if(WIN32)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
  endif()
  file(WRITE ${output}.tmp "${text}")
  configure_file(${output}.tmp ${output} COPYONLY)
  file(REMOVE ${output}.tmp)
endfunction()
quenlark_text(${readme}/README.in ${out}/${readme_name})
quenlark_text(${PROJECT_SOURCE_DIR}/LICENSE ${out}/${QUENLARK_LICENSE_NAME})
# The man page's list of the themes, "name, name, ... name and name." in its markup.
string(REPLACE "-" "\\-" man_themes "${QUENLARK_THEMES}")
list(POP_BACK man_themes last)
list(POP_BACK man_themes before_last)
list(TRANSFORM man_themes PREPEND ".BR ")
list(TRANSFORM man_themes APPEND " ,")
list(APPEND man_themes ".B ${before_last}" "and" ".BR ${last} .")
list(JOIN man_themes "\n" QUENLARK_MAN_THEMES)
configure_file(${PROJECT_SOURCE_DIR}/packaging/marlot-quenlark.1.in ${out}/marlot-quenlark.1 @ONLY)
if(NOT WIN32)
  quenlark_text(${PROJECT_SOURCE_DIR}/packaging/debian/README.in ${out}/README.deb)
endif()

if(NOT WIN32)
  # The completions, from the option table and the catalogues of tables/.
  set(completions ${out}/completions/bash/marlot-quenlark ${out}/completions/zsh/_marlot-quenlark
                  ${out}/completions/fish/marlot-quenlark.fish)
  set(sources ${PROJECT_SOURCE_DIR}/packaging/completions)
  add_custom_command(
    OUTPUT ${completions}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT_DIR=${out}/completions
            -P ${PROJECT_SOURCE_DIR}/cmake/completions.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/completions.cmake ${PROJECT_SOURCE_DIR}/cmake/tables.cmake
            ${QUENLARK_TABLE_FILES} ${sources}/options ${sources}/marlot-quenlark.bash.in
            ${sources}/marlot-quenlark.zsh.in ${sources}/marlot-quenlark.fish.in
    COMMENT "Writing the shell completions"
    VERBATIM)
  add_custom_target(completions ALL DEPENDS ${completions})

  # The menu's icons in the hicolor theme's sizes, and the picture itself.
  include(${CMAKE_CURRENT_LIST_DIR}/icons.cmake)
  if(QUENLARK_RSVG)
    set(icons "")
    foreach(size 16 22 24 32 48 64 128 256)
      set(png ${out}/icons/hicolor/${size}x${size}/apps/marlot-quenlark.png)
      quenlark_icon_png(${size} ${png})
      list(APPEND icons ${png})
    endforeach()
    configure_file(${QUENLARK_ICON_SVG} ${out}/icons/hicolor/scalable/apps/marlot-quenlark.svg COPYONLY)
    add_custom_target(icons ALL DEPENDS ${icons})
  else()
    message(STATUS "No rsvg-convert: no menu icons (tools/release installs librsvg2-bin)")
  endif()
endif()
file(WRITE ${out}/release-info.new
  "version=${PROJECT_VERSION}\n"
  "version_line='${QUENLARK_VERSION_LINE}'\n"
  "archive=${QUENLARK_ARCHIVE}\n"
  "readme=${readme_name}\n"
  "license=${QUENLARK_LICENSE_NAME}\n"
  "deb_arch=${deb_arch}\n"
  "compiler=${CMAKE_CXX_COMPILER}\n")
configure_file(${out}/release-info.new ${out}/release-info COPYONLY)
file(REMOVE ${out}/release-info.new)

include(GNUInstallDirs)
install(TARGETS marlot-quenlark RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(NOT WIN32)
  install(FILES ${out}/marlot-quenlark.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
