# The interface fonts are compiled into lmx as byte arrays generated at build time from the
# TrueType files of Debian's font packages (scripts/setup installs them); nothing is committed.
set(KELVANE_FONT_TEXT "/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf" CACHE FILEPATH
    "Interface text font (Open Sans Regular)")
set(KELVANE_FONT_ICONS "/usr/share/fonts/truetype/font-awesome/fontawesome-webfont.ttf" CACHE FILEPATH
    "Icon glyphs merged into the interface font (Font Awesome)")
set(KELVANE_FONT_MONO "/usr/share/fonts/truetype/croscore/Cousine-Regular.ttf" CACHE FILEPATH
    "Monospaced font (Cousine Regular)")

set(_font_out_dir ${CMAKE_BINARY_DIR}/generated/fonts)
set(_font_sources)
foreach(_pair IN ITEMS "TEXT;FontTextData" "ICONS;FontIconData" "MONO;FontMonoData")
  list(GET _pair 0 _key)
  list(GET _pair 1 _symbol)
  set(_in ${KELVANE_FONT_${_key}})
  if(NOT EXISTS ${_in})
    message(FATAL_ERROR "Font ${_in} is missing: run scripts/setup (fonts-open-sans, fonts-font-awesome, fonts-croscore).")
  endif()
  set(_out ${_font_out_dir}/${_symbol}.cpp)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${_in} -DOUTPUT=${_out} -DSYMBOL=${_symbol}
            -P ${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake
    DEPENDS ${_in} ${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake
    COMMENT "Embedding ${_in}"
    VERBATIM)
  list(APPEND _font_sources ${_out})
endforeach()
target_sources(lmx PRIVATE ${_font_sources})
