# The Windows program's resources (packaging/windows): a version resource with the
# text of the version line, an application manifest (asInvoker; Windows 7 to 11)
# and the program's icon (cmake/icons.cmake), compiled by windres.
enable_language(RC)
include(${CMAKE_CURRENT_LIST_DIR}/icons.cmake)
find_program(QUENLARK_MAGICK NAMES magick convert DOC "ImageMagick, to draw the program's icon")

function(quenlark_windows_resources target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/resources)
  set(QUENLARK_VERSION_QUAD ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
  set(QUENLARK_VERSION_COMMAS ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0)
  set(QUENLARK_MANIFEST ${dir}/marlot-quenlark.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/marlot-quenlark.manifest.in ${QUENLARK_MANIFEST} @ONLY)
  set(depends ${QUENLARK_MANIFEST})
  if(QUENLARK_MAGICK AND QUENLARK_RSVG)
    # The program's picture in the sizes Explorer asks for, packed by ImageMagick;
    # the same tools give the same bytes every time.
    set(icon ${dir}/marlot-quenlark.ico)
    set(sizes "")
    foreach(size 16 32 48 256)
      quenlark_icon_png(${size} ${dir}/icon-${size}.png)
      list(APPEND sizes ${dir}/icon-${size}.png)
    endforeach()
    add_custom_command(
      OUTPUT ${icon}
      COMMAND ${QUENLARK_MAGICK} ${sizes} ${icon}
      DEPENDS ${sizes}
      COMMENT "Packing the icon"
      VERBATIM)
    set(QUENLARK_ICON_LINE "1 ICON \"${icon}\"")
    list(APPEND depends ${icon})
  else()
    message(STATUS "No ImageMagick or rsvg-convert: the .exe gets no icon "
                   "(tools/release installs imagemagick and librsvg2-bin)")
    set(QUENLARK_ICON_LINE "")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/marlot-quenlark.rc.in ${dir}/marlot-quenlark.rc @ONLY)
  set_source_files_properties(${dir}/marlot-quenlark.rc PROPERTIES OBJECT_DEPENDS "${depends}")
  target_sources(${target} PRIVATE ${dir}/marlot-quenlark.rc)
endfunction()
