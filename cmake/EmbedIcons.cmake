# The viewer's icon table: 50 SVG documents generated at build time from the glyph outlines of
# Debian's Font Awesome SVG font (scripts/setup installs fonts-font-awesome); nothing is committed.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(KELVANE_ICON_FONT_SVG "/usr/share/fonts-font-awesome/fonts/fontawesome-webfont.svg" CACHE FILEPATH
    "SVG font whose glyphs become the icons (Font Awesome)")
if(NOT EXISTS ${KELVANE_ICON_FONT_SVG})
  message(FATAL_ERROR "Icon font ${KELVANE_ICON_FONT_SVG} is missing: run scripts/setup (fonts-font-awesome).")
endif()
set(_icons_out ${CMAKE_BINARY_DIR}/generated/icons/IconSvgData.cpp)
add_custom_command(OUTPUT ${_icons_out}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/icons
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/cmake/make_icon_svgs.py ${KELVANE_ICON_FONT_SVG} ${_icons_out}
  DEPENDS ${KELVANE_ICON_FONT_SVG} ${CMAKE_SOURCE_DIR}/cmake/make_icon_svgs.py
  COMMENT "Making the icon SVG documents"
  VERBATIM)
target_sources(lmx PRIVATE ${_icons_out})
target_link_libraries(lmx PRIVATE PkgConfig::RSVG)
