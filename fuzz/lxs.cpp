// LXS files.
#include "formats/lxs.h"
#include "framework/mesh.h"
#include "fuzz/fuzz_input.h"

// Hands each input to the LXS reader through a stream holder, with a fresh mesh every run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LMX::StreamHolder holder;
    LMX::LMXMesh mesh;
    kelvane::fuzz::Hold(holder, data, size);
    LMX::ReadLXS(holder, mesh);
    return 0;
}
