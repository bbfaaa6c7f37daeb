// The two commands that write mesh files: Export Mesh (the meshes selected in the feature tree)
// and Export CAD (the active part's bodies as one mesh). The writing runs in the next frame.
#include "addin/export_commands.h"

#include <cmath>
#include <memory>

#include "addin/commands.h"
#include "addin/globals.h"
#include "addin/guard.h"
#include "addin/host_queries.h"
#include "addin/settings.h"
#include "addin/tessellation.h"
#include "framework/hooks.h"
#include "framework/log.h"
#include "pages/page_common.h"
#include "viewer/dialogs_filters.h"
#include "viewer/project.h"

namespace KLV {

namespace {

// Temporary entities of the global project's process list, removed (and deleted) however the
// export ends.
class ProcessEntities {
public:
    ProcessEntities() = default;
    ProcessEntities(const ProcessEntities&) = delete;
    ProcessEntities& operator=(const ProcessEntities&) = delete;
    ~ProcessEntities() {
        LMX::LMXProject& global = LMX::LMXProject::Global();
        for (LMX::LMXEntity* e : made) {
            global.processEntities.remove(e);
            delete e;
        }
    }
    LMX::LMXEntity* Add() {
        LMX::LMXEntity* e = LMX::LMXProject::Global().AddEntity(LMX::eProcessList, nullptr);
        if (e) made.push_back(e);
        return e;
    }

private:
    std::vector<LMX::LMXEntity*> made;
};

// Written numbers are in the document's length unit; the framework holds metres.
void ToDocumentUnits(LMX::LMXMeshExt& mesh, double metresPerUnit) {
    const float factor = float(1.0 / metresPerUnit);
    for (LMX::Vec3& v : mesh.vertices) v = v * factor;
    mesh.translation = mesh.translation * factor;
}

}  // namespace

void ExportMeshes(const std::vector<LMX::LMXEntity*>& list) {
    const double metresPerUnit = GetDocumentUnitScale();
    const bool scale = metresPerUnit != 1.0;
    const bool rebase = KLVSettings::Instance().rebaseOnExport;
    ProcessEntities copies;
    std::vector<LMX::LMXEntity*> exported;
    for (LMX::LMXEntity* source : list) {
        // A mesh whose document was closed since the command is left out.
        if (!IsLiveEntity(source)) continue;
        LMX::LMXEntity* work = source;
        // The document's own mesh is never changed: rebasing and unit scaling work on a copy.
        if (rebase || scale) {
            work = copies.Add();
            if (!work) continue;
            work->mesh.CopyFrom(source->mesh);
            work->color = source->color;
            work->lineWidth = source->lineWidth;
            work->pointSize = source->pointSize;
            if (source->type == LMX::eProfile) work->type = LMX::eProfile;
        }
        if (scale) ToDocumentUnits(work->mesh, metresPerUnit);
        if (rebase) {
            work->mesh.ApplyTransform();
            LMX::LogInfo("Rebased a copy of the mesh.");
        }
        if (work != source) work->mesh.UpdateBoundingBox();
        exported.push_back(work);
    }
    bool success = false;
    if (exported.size() == 1)
        success = LMX::ExportMeshDialog(exported.front());
    else if (!exported.empty())
        success = LMX::ExportProjectDialog(exported);
    LMX::LogInfo("Exported Meshes: " + std::to_string(exported.size()));
    LMX::LogInfo(std::string("Success: ") + (success ? "1" : "0"));
}

HRESULT CKLVUIMain::ExportMesh() {
    return GuardHostCall("CKLVUIMain::ExportMesh", [] {
        LMX::LogInfo("ExportMesh called.");
        const std::vector<LMX::LMXEntity*> meshes = GetSelectedMeshes();
        if (meshes.empty()) return com::S_OK;
        Globals().RenderTaskQueue.push_back([meshes] { ExportMeshes(meshes); });
        RedrawActiveDocument();
        return com::S_OK;
    });
}

HRESULT CKLVUIMain::ExportCADToMesh() {
    return GuardHostCall("CKLVUIMain::ExportCADToMesh", [] {
        // The progress window closes on every path, a failed tessellation included.
        LMX::BusyScope busy("Converting CAD to mesh...");
        com::ComPtr<host::IModelDoc> active;
        GetActiveDocument(active);
        if (!active) return com::S_OK;

        double tolerance = 0.0;
        const std::vector<LMX::LMXEntity*> meshes = GetSelectedMeshes();
        if (!meshes.empty()) {
            tolerance = double(meshes.front()->mesh.GetAveragePointDistance(400));
        } else if (com::ComPtr<host::IModelDocExtension> extension = active->Extension()) {
            com::ComPtr<host::IMathPoint> lower, upper;
            if (extension->GetBox(&lower, &upper) && lower && upper) {
                const auto a = lower->ArrayData(), b = upper->ArrayData();
                const LMX::Vec3 d{float(b[0]) - float(a[0]), float(b[1]) - float(a[1]), float(b[2]) - float(a[2])};
                tolerance = 0.001 * double(LMX::Length(d));
            }
        }

        auto bodies = std::make_shared<std::vector<std::unique_ptr<LMX::LMXMeshExt>>>();
        {
            std::vector<LMX::LMXMeshExt*> made;
            try {
                TessellateBodies(made, tolerance, true);
            } catch (...) {
                for (LMX::LMXMeshExt* m : made) delete m;
                throw;
            }
            for (LMX::LMXMeshExt* m : made) bodies->emplace_back(m);
        }
        const double metresPerUnit = GetDocumentUnitScale();
        Globals().RenderTaskQueue.push_back([bodies, metresPerUnit] {
            ProcessEntities merged;
            LMX::LMXEntity* e = merged.Add();
            if (!e) return;
            e->SetName("Selected Solidworks Bodies");
            e->draw = false;
            std::vector<LMX::LMXMeshExt*> list;
            for (auto& m : *bodies) list.push_back(m.get());
            e->mesh.MergeMeshes(list);
            // In the document's unit, as Export Mesh writes.
            if (metresPerUnit != 1.0) ToDocumentUnits(e->mesh, metresPerUnit);
            e->mesh.UpdateBoundingBox();
            LMX::ExportMeshDialog(e);
        });
        RedrawActiveDocument();
        return com::S_OK;
    });
}

}  // namespace KLV
