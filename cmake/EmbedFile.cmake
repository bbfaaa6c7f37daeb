# cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=Name -P EmbedFile.cmake
# Writes a C++ source defining LMX::<SYMBOL>() -> EmbeddedFile {bytes, size} over the file's bytes.
file(READ ${INPUT} _hex HEX)
string(LENGTH "${_hex}" _hex_length)
math(EXPR _size "${_hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
# Break the initialiser into lines of 32 bytes so compilers and editors cope.
string(REPEAT "0x[0-9a-f][0-9a-f]," 32 _line)
string(REGEX REPLACE "(${_line})" "\\1\n" _bytes "${_bytes}")
get_filename_component(_name ${INPUT} NAME)
file(WRITE ${OUTPUT}.tmp
"// Generated at build time from ${_name}; do not edit.
#include \"viewer/font_data.h\"

namespace LMX {
namespace {
alignas(16) const unsigned char kBytes[${_size}] = {
${_bytes}
};
}  // namespace

EmbeddedFile ${SYMBOL}() { return {kBytes, sizeof(kBytes)}; }

}  // namespace LMX
")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
