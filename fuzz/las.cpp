// LAS and LAZ files, through the kit with every field and through the format's import.
#include "formats/las_format.h"
#include "framework/mesh.h"
#include "fuzz/fuzz_input.h"
#include "kits/las/las.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool laz = size > 0 && data[size - 1] % 2;  // both decoders from one corpus
    const std::string path = kelvane::fuzz::WriteInput(laz ? "input.laz" : "input.las", data, size);
    laskit::HeaderInfo header;
    laskit::Points points;
    std::string error;
    laskit::ReadOptions options;
    options.threads = 1;
    laskit::ReadFile(path, header, points, error, options);
    LMX::LMXMesh mesh;
    LMX::ReadLAS(path, mesh);
    return 0;
}
