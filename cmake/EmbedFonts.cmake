# The interface fonts are compiled into lmx as byte arrays generated at build time from the
# TrueType files of Debian's font packages (scripts/setup installs them); nothing is committed.
set(KELVANE_FONT_TEXT "/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf" CACHE FILEPATH
    "Interface text font (Open Sans Regular)")
set(KELVANE_FONT_ICONS "/usr/share/fonts/truetype/font-awesome/fontawesome-webfont.ttf" CACHE FILEPATH
    "Icon glyphs merged into the interface font (Font Awesome)")
set(KELVANE_FONT_MONO "/usr/share/fonts/truetype/croscore/Cousine-Regular.ttf" CACHE FILEPATH
    "Monospaced font (Cousine Regular)")

embed_files(lmx ${CMAKE_BINARY_DIR}/generated/fonts ${CMAKE_SOURCE_DIR}
  ${KELVANE_FONT_TEXT} FontTextData
  ${KELVANE_FONT_ICONS} FontIconData
  ${KELVANE_FONT_MONO} FontMonoData)
