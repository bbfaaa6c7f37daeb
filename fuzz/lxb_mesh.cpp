// One LXB container read as a mesh and as an image.
#include "formats/lxb_file.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LMX::StreamHolder holder;
    LMX::LMXMesh mesh;
    LMX::LMXImage texture;
    std::string name;
    LMX::Mat4 transform;
    kelvane::fuzz::Hold(holder, data, size);
    LMX::ReadLXBMesh(&holder, &mesh, &texture, &name, &transform);
    kelvane::fuzz::Hold(holder, data, size);
    LMX::ReadLXBImage(&holder, &texture);
    return 0;
}
