# The program's icon in the sizes each system asks for, all drawn from one
# picture, packaging/icon/marlot-quenlark.svg, by librsvg's rsvg-convert: the
# Windows icon (cmake/windows-resources.cmake) and the menu's icons of the .deb.
find_program(QUENLARK_RSVG rsvg-convert DOC "librsvg's rsvg-convert (librsvg2-bin), to draw the icons")
set(QUENLARK_ICON_SVG ${PROJECT_SOURCE_DIR}/packaging/icon/marlot-quenlark.svg)

# A square PNG of size pixels at output; the same rsvg-convert draws the same bytes.
function(quenlark_icon_png size output)
  get_filename_component(folder ${output} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${QUENLARK_RSVG} -w ${size} -h ${size} -o ${output} ${QUENLARK_ICON_SVG}
    DEPENDS ${QUENLARK_ICON_SVG}
    COMMENT "Drawing the ${size}x${size} icon"
    VERBATIM)
endfunction()
