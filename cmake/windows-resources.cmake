# The Windows program's resources (packaging/windows): a version resource with the
# text of the version line, an application manifest (asInvoker; Windows 7 to 11)
# and an icon drawn at build time with ImageMagick, compiled by windres.
enable_language(RC)
find_program(QUENLARK_MAGICK NAMES magick convert DOC "ImageMagick, to draw the program's icon")

function(quenlark_windows_resources target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/resources)
  set(QUENLARK_VERSION_QUAD ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
  set(QUENLARK_VERSION_COMMAS ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0)
  set(QUENLARK_MANIFEST ${dir}/marlot-quenlark.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/marlot-quenlark.manifest.in ${QUENLARK_MANIFEST} @ONLY)
  set(depends ${QUENLARK_MANIFEST})
  if(QUENLARK_MAGICK)
    # A play button: a blue disc with a white triangle on a dark rounded tile, in the
    # sizes Explorer asks for. The same ImageMagick draws the same bytes every time.
    set(icon ${dir}/marlot-quenlark.ico)
    add_custom_command(
      OUTPUT ${icon}
      COMMAND ${QUENLARK_MAGICK} -size 256x256 xc:none -depth 8
              -fill "#0d1117" -draw "roundrectangle 8,8 247,247 44,44"
              -fill "#58a6ff" -draw "circle 128,128 128,40"
              -fill white -draw "polygon 100,80 100,176 184,128"
              -define icon:auto-resize=256,48,32,16 ${icon}
      COMMENT "Drawing the icon"
      VERBATIM)
    set(QUENLARK_ICON_LINE "1 ICON \"${icon}\"")
    list(APPEND depends ${icon})
  else()
    message(STATUS "No ImageMagick: the .exe gets no icon (tools/release installs imagemagick)")
    set(QUENLARK_ICON_LINE "")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/marlot-quenlark.rc.in ${dir}/marlot-quenlark.rc @ONLY)
  set_source_files_properties(${dir}/marlot-quenlark.rc PROPERTIES OBJECT_DEPENDS "${depends}")
  target_sources(${target} PRIVATE ${dir}/marlot-quenlark.rc)
endfunction()
