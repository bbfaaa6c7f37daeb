// Project files: a run of mesh containers and a text container.
#include <vector>

#include "formats/lxb_file.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LMX::StreamHolder holder;
    std::vector<LMX::LMXMeshExt*> meshes;
    std::string text;
    kelvane::fuzz::Hold(holder, data, size);
    LMX::ReadLXBFile(&holder, [] { return new LMX::LMXMeshExt; }, meshes, text);
    for (LMX::LMXMeshExt* m : meshes) delete m;
    return 0;
}
