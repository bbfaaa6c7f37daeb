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
#include "framework/text.h"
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
// keeps each mesh's placement: the unit factor scales it whole, in double precision, at the offset
// where the mesh keeps its points, and a far translation stays exact (LMX::ScaleAtKeptOffset).
void ToDocumentUnits(LMX::LMXMeshExt& mesh, double metresPerUnit, const std::string& name) {
    LMX::ScaleAtKeptOffset(mesh, 1.0 / metresPerUnit, 1.0, "Exporting '" + name + "'");
}

// Bakes the placement and the unit factor into the vertices (and the rotation into the normals) in
// double precision. The copy keeps as its translation the offset where the mesh keeps its points
// (its own translation: the offset the import took from a far-away file, where most of the file's
// points lie; ChooseVertexOffset when it has to compute its vertices afresh in another unit or
// turned), never its first vertex: the vertices stay small enough for single precision and the
// writers that keep an offset (LAS, LAZ, E57, PLY and the text formats) add it back in double
// precision, as they do without rebasing. The points single precision then moves more than
// 0.02 mm from where the mesh has them are logged.
void BakePlacement(LMX::LMXMeshExt& mesh, double factor, const std::string& name) {
    const bool turned = !(mesh.rotation.x == 0 && mesh.rotation.y == 0 && mesh.rotation.z == 0 && mesh.rotation.w == 1);
    double o[3] = {0, 0, 0};
    if (turned || factor != 1.0) LMX::ChooseVertexOffset(mesh.vertices, 1.0, o);
    double r[9];
    LMX::QuatToRowMajor(mesh.rotation, r);
    // The offset's place in the world, scaled: its float-exact part is the copy's translation, the
    // rest goes into the vertices.
    double at[3];
    for (int i = 0; i < 3; ++i) {
        const double t = i == 0 ? mesh.translation.x : i == 1 ? mesh.translation.y : mesh.translation.z;
        at[i] = (r[3 * i] * o[0] + r[3 * i + 1] * o[1] + r[3 * i + 2] * o[2] + t) * factor;
    }
    LMX::Vec3 offset;
    double rest[3];
    LMX::SplitFarTranslation(at, offset, rest);
    LMX::OffsetStrays moved;
    const double kept = LMX::kKeptDigitsMetres * factor;
    for (LMX::Vec3& v : mesh.vertices) {
        const double d[3] = {v.x - o[0], v.y - o[1], v.z - o[2]};
        double q[3];
        for (int i = 0; i < 3; ++i) q[i] = (r[3 * i] * d[0] + r[3 * i + 1] * d[1] + r[3 * i + 2] * d[2]) * factor + rest[i];
        v = {float(q[0]), float(q[1]), float(q[2])};
        moved.Add(q, v, kept);
    }
    if (moved.missed > 0)
        LMX::LogInfo("Rebasing a copy of '" + name + "': single precision about where it keeps its points moves " +
                     std::to_string(moved.missed) + " of its " + std::to_string(mesh.vertices.size()) +
                     " points by up to " + LMX::FormatSignificant(moved.Largest() / factor * 1000.0, 3) +
                     " mm from where the mesh has them");
    // The normals turn with the placement; the unit factor does not touch them.
    std::vector<LMX::Vec3> none;
    LMX::TransformPointsAndNormals(none, mesh.normals, mesh.GetModelMatrix(), 0);
    mesh.ResetTransform();
    mesh.translation = offset;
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
            BakePlacement(work->mesh, 1.0 / metresPerUnit, source->GetName());
            LMX::LogInfo("Rebased a copy of the mesh.");
        } else if (scaleCopies) {
            ToDocumentUnits(work->mesh, metresPerUnit, source->GetName());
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
