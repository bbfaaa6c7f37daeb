// The saved camera views of a project text ("Cameras"), read into a document's views and written
// back.
#include <nlohmann/json.hpp>

#include "viewer/saved_views.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    LMX::LMXProjectView views;
    // Text that does not parse and wrongly typed members are reported by the JSON library's
    // exception, which the callers catch; the views read so far stay.
    try {
        LMX::ReadCameraViewsJson(text, views);
    } catch (const nlohmann::json::exception&) {
    }
    nlohmann::json root = nlohmann::json::object();
    LMX::WriteCameraViewsJson(root, views);
    try {
        (void)root.dump();  // a name that is not UTF-8 cannot be written
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
