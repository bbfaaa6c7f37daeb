// The interface fonts compiled into the program (generated at build time from the system's
// TrueType files): the text font, the icon font merged into it, and the monospaced font.
#pragma once

#include <cstddef>

namespace LMX {

struct EmbeddedFile {
    const unsigned char* data;
    size_t size;
};

EmbeddedFile FontTextData();  // Open Sans Regular
EmbeddedFile FontIconData();  // Font Awesome (icon glyphs in the private-use area)
EmbeddedFile FontMonoData();  // Cousine Regular

}  // namespace LMX
