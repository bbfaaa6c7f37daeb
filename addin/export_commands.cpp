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
#include "formats/point_cloud_formats.h"
#include "framework/hooks.h"
#include "framework/import_state.h"
#include "framework/log.h"
#include "framework/math.h"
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

// Written numbers are in the document's length unit; the framework holds metres. A project file
// keeps each mesh's placement: the unit factor scales it whole, in double precision, and a far
// translation stays exact (LMXMeshExt::ScaleAboutOrigin).
void ToDocumentUnits(LMX::LMXMeshExt& mesh, double metresPerUnit) { mesh.ScaleAboutOrigin(1.0 / metresPerUnit); }

// Bakes the placement and the unit factor into the vertices (and the rotation into the normals) in
// double precision. A mesh that its translation places (a far-away scan's offset among them) or
// that lies far from the origin keeps an offset, chosen as the import chooses it for a far-away
// file, as its translation: the vertices stay small enough for single precision and the writers
// that keep an offset (LAS, LAZ, E57, PLY) add it back in double precision, as they do without
// rebasing.
void BakePlacement(LMX::LMXMeshExt& mesh, double factor) {
    const bool placed = !(mesh.translation == LMX::Vec3{0, 0, 0});
    const double farDistance = placed ? 0.0 : LMX::ImportSourceState::Instance().farFromOriginDistance;
    double r[9];
    LMX::QuatToRowMajor(mesh.rotation, r);
    const double t[3] = {mesh.translation.x, mesh.translation.y, mesh.translation.z};
    auto place = [&](const LMX::Vec3& v, double out[3]) {
        for (int i = 0; i < 3; ++i) out[i] = (r[3 * i] * v.x + r[3 * i + 1] * v.y + r[3 * i + 2] * v.z + t[i]) * factor;
    };
    double offset[3] = {0, 0, 0};
    for (const LMX::Vec3& v : mesh.vertices) {
        double p[3];
        place(v, p);
        if (LMX::IsFinite(p)) {
            LMX::ChooseGlobalOffset(p, farDistance, offset);
            break;
        }
    }
    for (LMX::Vec3& v : mesh.vertices) {
        double p[3];
        place(v, p);
        v = {float(p[0] - offset[0]), float(p[1] - offset[1]), float(p[2] - offset[2])};
    }
    // The normals turn with the placement; the unit factor does not touch them.
    std::vector<LMX::Vec3> none;
    LMX::TransformPointsAndNormals(none, mesh.normals, mesh.GetModelMatrix(), 0);
    mesh.ResetTransform();
    mesh.translation = {float(offset[0]), float(offset[1]), float(offset[2])};
}

}  // namespace

void ExportMeshes(const std::vector<LMX::LMXEntity*>& list, double metresPerUnit) {
    const bool rebase = KLVSettings::Instance().rebaseOnExport;
    // A mesh whose document was closed since the command is left out.
    std::vector<LMX::LMXEntity*> live;
    for (LMX::LMXEntity* source : list)
        if (IsLiveEntity(source)) live.push_back(source);
    // One mesh written in its own coordinates gets the unit factor from the writing, which splits
    // its translation as the format keeps it; a project file keeps each placement, scaled whole.
    const bool scaleCopies = metresPerUnit != 1.0 && live.size() > 1;
    ProcessEntities copies;
    std::vector<LMX::LMXEntity*> exported;
    for (LMX::LMXEntity* source : live) {
        LMX::LMXEntity* work = source;
        // The document's own mesh is never changed: rebasing and unit scaling work on a copy.
        if (rebase || scaleCopies) {
            work = copies.Add();
            if (!work) continue;
            work->mesh.CopyFrom(source->mesh);
            work->color = source->color;
            work->lineWidth = source->lineWidth;
            work->pointSize = source->pointSize;
            if (source->type == LMX::eProfile) work->type = LMX::eProfile;
        }
        if (rebase) {
            BakePlacement(work->mesh, 1.0 / metresPerUnit);
            LMX::LogInfo("Rebased a copy of the mesh.");
        } else if (scaleCopies) {
            ToDocumentUnits(work->mesh, metresPerUnit);
        }
        if (work != source) work->mesh.UpdateBoundingBox();
        exported.push_back(work);
    }
    // A refused write logs its own reason; a cancel and an empty list are said here.
    LMX::ExportOutcome outcome = LMX::ExportOutcome::Failed;
    if (exported.size() == 1)
        LMX::ExportMeshDialog(exported.front(), "", &outcome, rebase, rebase || scaleCopies ? 1.0 : 1.0 / metresPerUnit,
                              rebase || scaleCopies ? metresPerUnit : 1.0);
    else if (!exported.empty())
        LMX::ExportProjectDialog(exported, &outcome);
    else
        LMX::LogError("Export refused: none of the selected meshes exists any more.");
    if (outcome == LMX::ExportOutcome::Cancelled) LMX::LogInfo("Export cancelled: no file was chosen.");
    const bool success = outcome == LMX::ExportOutcome::Saved;
    LMX::LogInfo("Exported Meshes: " + std::to_string(exported.size()));
    LMX::LogInfo(std::string("Success: ") + (success ? "1" : "0"));
}

HRESULT CKLVUIMain::ExportMesh() {
    return GuardHostCall("CKLVUIMain::ExportMesh", [] {
        LMX::LogInfo("ExportMesh called.");
        const std::vector<LMX::LMXEntity*> meshes = GetSelectedMeshes();
        if (meshes.empty()) return com::S_OK;
        // Written in the units of the part the command was picked in, whichever part is active
        // when the frame writes.
        const double metresPerUnit = GetDocumentUnitScale();
        Globals().RenderTaskQueue.push_back([meshes, metresPerUnit] { ExportMeshes(meshes, metresPerUnit); });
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
            e->mesh.UpdateBoundingBox();
            // In the document's unit, as Export Mesh writes.
            LMX::ExportMeshDialog(e, "", nullptr, false, 1.0 / metresPerUnit);
        });
        RedrawActiveDocument();
        return com::S_OK;
    });
}

}  // namespace KLV
