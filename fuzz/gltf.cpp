// glTF text and GLB; external references resolve in an empty folder.
#include "formats/gltf.h"
#include "framework/image.h"
#include "framework/mesh.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LMX::StreamHolder holder;
    LMX::LMXMesh mesh;
    LMX::LMXImage image;
    const bool binary = size >= 4 && data[0] == 'g' && data[1] == 'l' && data[2] == 'T' && data[3] == 'F';
    kelvane::fuzz::Hold(holder, data, size);
    LMX::ReadGltfStream(holder, mesh, reinterpret_cast<uint64_t>(&image), binary, kelvane::fuzz::Folder().string());
    return 0;
}
