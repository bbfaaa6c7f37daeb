// Project files: a run of mesh containers and a text container. What the reader leaves unread is
// written back as a save does, and read again: it must stop a reader as it did, giving no mesh.
// The rest it carries changes only where an 8-byte offset moved by the distance it was carried.
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
    bool same = meshes.empty() && second.meshes.size() == unread.meshes.size() &&
                second.rest.size() == unread.rest.size() && bytes.size() >= unread.rest.size();
    if (same) {
        const size_t at = bytes.size() - unread.rest.size();
        const uint64_t shift = uint64_t(int64_t(at) - unread.restPosition);
        const std::string& rest = unread.rest;
        auto moved = [&](size_t field) {
            if (field + 8 > rest.size()) return false;
            uint64_t before, after;
            std::memcpy(&before, rest.data() + field, 8);
            std::memcpy(&after, bytes.data() + at + field, 8);
            return after == before + shift;
        };
        for (size_t i = 0; i < rest.size() && same; ++i) {
            if (bytes[at + i] == rest[i]) continue;
            bool inField = false;
            for (size_t back = 0; back < 8 && back <= i && !inField; ++back) inField = moved(i - back);
            same = inField;
        }
    }
    for (LMX::LMXMeshExt* m : meshes) delete m;
    if (!same) std::abort();
    return 0;
}
