// E57 files, through the kit and through the format's import.
#include "formats/e57_format.h"
#include "framework/mesh.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = kelvane::fuzz::WriteInput("input.e57", data, size);
    LMX::LMXMesh mesh;
    LMX::ReadE57(path, mesh);
    return 0;
}
