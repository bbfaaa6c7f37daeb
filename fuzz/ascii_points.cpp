// Point lists in text: plain columns, PTS and OBC.
#include "formats/ascii_points.h"
#include "framework/mesh.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kelvane::fuzz::SmallTextBlocks(size);
    LMX::StreamHolder holder;
    LMX::LMXMesh mesh;
    kelvane::fuzz::Hold(holder, data, size);
    LMX::ReadAsciiPoints(holder, mesh, " ,;\t");
    kelvane::fuzz::Hold(holder, data, size);
    LMX::ReadPTS(holder, mesh);
    kelvane::fuzz::Hold(holder, data, size);
    LMX::ReadOBC(holder, mesh, size % 2 == 0, 0);
    return 0;
}
