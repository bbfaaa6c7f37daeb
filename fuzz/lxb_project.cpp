// Project files: a run of mesh containers and a text container. What the reader leaves unread is
// written back as a save does, and read again: it must stop a reader as it did, giving no mesh.
#include <cstdlib>
#include <sstream>
#include <vector>

#include "formats/lxb_file.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LMX::StreamHolder holder;
    std::vector<LMX::LMXMeshExt*> meshes;
    std::string text;
    LMX::LXBUnread unread;
    kelvane::fuzz::Hold(holder, data, size);
    LMX::ReadLXBFile(&holder, [] { return new LMX::LMXMeshExt; }, meshes, text, std::string(), &unread);
    for (LMX::LMXMeshExt* m : meshes) delete m;
    meshes.clear();

    LMX::StreamHolder written;
    written.OpenMemory();
    if (!LMX::WriteLXBFile(&written, {}, "{}", &unread)) return 0;
    const std::string bytes = static_cast<std::stringstream*>(written.OutputStream())->str();
    LMX::StreamHolder again;
    kelvane::fuzz::Hold(again, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    LMX::LXBUnread second;
    LMX::ReadLXBFile(&again, [] { return new LMX::LMXMeshExt; }, meshes, text, std::string(), &second);
    const bool same = meshes.empty() && second.meshes.size() == unread.meshes.size() &&
                      second.rest.size() == unread.rest.size();
    for (LMX::LMXMeshExt* m : meshes) delete m;
    if (!same) std::abort();
    return 0;
}
