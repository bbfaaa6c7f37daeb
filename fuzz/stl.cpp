// STL, text and binary.
#include "formats/stl.h"
#include "fuzz/fuzz_input.h"
#include "framework/mesh.h"

// Runs the text reader and then the binary reader over the same bytes, refilling the holder in
// between so the second starts afresh.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kelvane::fuzz::SmallTextBlocks(size);
    LMX::StreamHolder holder;
    LMX::LMXMesh mesh;
    kelvane::fuzz::Hold(holder, data, size);
    LMX::ReadSTLAscii(holder, mesh);
    kelvane::fuzz::Hold(holder, data, size);
    LMX::ReadSTLBinary(holder, mesh);
    return 0;
}
