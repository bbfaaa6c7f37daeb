// The project text of a project file: display settings and per-entity records applied by name.
#include <nlohmann/json.hpp>

#include "framework/mesh.h"
#include "fuzz/fuzz_input.h"
#include "viewer/entity.h"
#include "viewer/project.h"
#include "viewer/project_json.h"
#include "viewer/render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static LMX::LMXProject* project = [] {
        // No GL context here: entities keep their meshes on the CPU, as while a document loads.
        LMX::LMXRender::Instance().suspendUploads = true;
        auto* p = new LMX::LMXProject;
        LMX::LMXMesh mesh;
        mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        mesh.faces = {{0, 1, 2}};
        for (const char* name : {"a", "b"}) p->AddEntity(LMX::eMainList, &mesh)->SetName(name);
        return p;
    }();
    const std::string text(reinterpret_cast<const char*>(data), size);
    // A wrongly typed member inside an entity record is reported by the JSON library's exception,
    // which the callers catch.
    try {
        LMX::ReadProjectExtraJson(text, project);
    } catch (const nlohmann::json::exception&) {
    }
    try {
        LMX::ReadEntitiesJson(text, project);
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
