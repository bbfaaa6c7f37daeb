// OBJ files.
#include "formats/obj.h"
#include "framework/mesh.h"
#include "fuzz/fuzz_input.h"

// Parses each input as OBJ text into a fresh mesh; SmallTextBlocks is given the input size before
// the reading starts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kelvane::fuzz::SmallTextBlocks(size);
    LMX::StreamHolder holder;
    LMX::LMXMesh mesh;
    kelvane::fuzz::Hold(holder, data, size);
    LMX::ReadOBJ(holder, mesh);
    return 0;
}
