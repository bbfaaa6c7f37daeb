/*
 * Turns framework geometry into host sketch entities and axes, and derives section centres and
 * preview planes from meshes and picked points. A conversion walks its entity list once while a
 * small record tracks whether a sketch is being edited and whether the run opened it, because
 * making an axis ends the sketch. The plane functions collect points and normals in parallel
 * lists, fit them, and update one preview entity that the caller holds through a pointer
 * reference. Results that are not finite are dropped before they reach the host, the lists or a
 * preview.
 */
#include "addin/host_geometry.h"

#include <cmath>

#include "addin/document.h"
#include "addin/globals.h"
#include "addin/host_queries.h"
#include "addin/settings.h"
#include "analysis/fitting.h"
#include "analysis/geometry_entity.h"
#include "analysis/sections.h"
#include "framework/log.h"
#include "framework/spatial.h"
#include "viewer/entity.h"
#include "viewer/offscreen.h"
#include "viewer/render.h"

namespace KLV {

using LMX::Vec3;

LMX::Mat4 HostTransformToMatrix(host::IMathTransform* transform) {
    if (!transform) com::ThrowComError(com::E_POINTER, "no host transform");
    LMX::Mat4 m = LMX::Mat4Identity();
    const std::vector<double> v = transform->ArrayData();
    if (v.size() < 13) return m;
    // Elements 3, 7 and 11 are skipped and keep the identity's zeros, so v[3] lands in element 4,
    // the start of the second column.
    static constexpr int kRotation[9] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
    for (int i = 0; i < 9; ++i) m.m[kRotation[i]] = float(v[size_t(i)]);
    m.m[12] = float(v[9]);
    m.m[13] = float(v[10]);
    m.m[14] = float(v[11]);
    m.m[15] = float(v[12]);
    return m;
}

namespace {

constexpr Vec3 kPickedColour{0, 1, 0};
constexpr Vec3 kPreviewColour{0.7f, 0.7f, 0.7f};
constexpr float kPickedSize = 7.0f;
constexpr int kOnTopShader = 6;


// The edited 3D sketch of a conversion run: whether this run opened it, so that it closes it.
struct SketchRun {
    host::ISketchManager* manager;
    bool opened = false;
    bool open = false;  // a sketch is being edited

    // The flags change after the host has accepted the call, so a refusal leaves them as they
    // were. The caller then gives up at the start, ends the loop before a point, line or polyline,
    // or skips just the one cylinder.
    bool Open() {
        if (com::Failed(manager->Insert3DSketch(true))) {
            LMX::LogInfo("Failed to create new 3D sketch.");
            return false;
        }
        opened = open = true;
        return true;
    }
};

}  // namespace

namespace {

// The conversion of the given entities; `count` is the number the first log line reports.
void ConvertEntitiesToSketch(const std::vector<LMX::LMXGeometryEntity*>& entities, size_t count) {
    com::ComPtr<host::IModelDoc> active;
    GetActiveDocument(active);
    if (!active) com::ThrowComError(com::E_POINTER, "no active document");
    com::ComPtr<host::ISelectionMgr> selection;
    GetActiveSelectionManager(selection);
    com::ComPtr<host::ISketchManager> sketches;
    GetActiveSketchManager(sketches);
    if (!sketches) com::ThrowComError(com::E_POINTER, "no sketch manager");

    // Borrows a raw pointer; `sketches` keeps the manager alive until the function returns.
    SketchRun run{sketches.Get()};
    // A 2D sketch being edited is not reused: the run then asks for a 3D sketch of its own, as it
    // does when no sketch is open.
    com::ComPtr<host::ISketch> current = sketches->ActiveSketch();
    if (current && current->Is3D())
        run.open = true;
    else if (!run.Open())
        return;
    active->ClearSelection(true);

    LMX::LogInfo("Converting LMX Geometry to SW Sketch Entities: " + std::to_string(count));
    int points = 0, lines = 0, splines = 0;
    for (LMX::LMXGeometryEntity* e : entities) {
        if (!e) continue;
        // After a reference axis the run edits a sketch of its own again, so nothing that follows
        // is sent while no sketch is edited.
        const bool sketchKind = e->kind == LMX::eGeometryPoint || e->kind == LMX::eGeometryLine ||
                                e->kind == LMX::eGeometryMultiline;
        if (sketchKind && !run.open && !run.Open()) break;
        switch (e->kind) {
        case LMX::eGeometryPoint:
            // The finite test comes first, so a bad point is not sent at all, and the counter
            // grows when the host returns an entity, not merely when one was asked for.
            if (IsFinite(e->center) && sketches->CreatePoint(e->center.x, e->center.y, e->center.z)) ++points;
            break;
        case LMX::eGeometryLine: {
            const auto* line = static_cast<const LMX::LMXLineGeometryEntity*>(e);
            const Vec3 a = line->lineStart, b = line->lineEnd;
            if (IsFinite(a) && IsFinite(b) && sketches->CreateLine(a.x, a.y, a.z, b.x, b.y, b.z)) ++lines;
            break;
        }
        case LMX::eGeometryCylinder: {
            const auto* cylinder = static_cast<const LMX::LMXCylinderGeometryEntity*>(e);
            const Vec3 a = cylinder->lineStart, b = cylinder->lineEnd;
            if (!IsFinite(a) || !IsFinite(b)) break;
            if (!run.open && !run.Open()) break;
            // The axis is made from a helper line: once the sketch is closed, the line's two ends
            // are selected by their coordinates as external sketch points, and InsertAxis works
            // from that selection. Closing also ends a sketch that was open before the run, so
            // both flags are cleared and the next sketch entity opens a new one.
            sketches->CreateLine(a.x, a.y, a.z, b.x, b.y, b.z);
            sketches->Insert3DSketch(false);
            run.open = run.opened = false;
            active->ClearSelection(true);
            if (com::ComPtr<host::IModelDocExtension> extension = active->Extension()) {
                extension->SelectByID(u"", u"EXTSKETCHPOINT", a.x, a.y, a.z, true, 0, nullptr, 0);
                extension->SelectByID(u"", u"EXTSKETCHPOINT", b.x, b.y, b.z, true, 1, nullptr, 0);
            }
            active->InsertAxis(true);
            break;
        }
        case LMX::eGeometryMultiline: {
            const auto* polyline = static_cast<const LMX::LMXMultilineGeometryEntity*>(e);
            std::vector<double> xyz;
            // A curve needs two points or more, and one bad point rejects the whole polyline. The
            // coordinates go over as a flat list, so 3 points give 9 doubles.
            bool finite = polyline->points.size() >= 2;
            for (const Vec3& p : polyline->points) {
                finite = finite && IsFinite(p);
                xyz.insert(xyz.end(), {double(p.x), double(p.y), double(p.z)});
            }
            if (finite && sketches->CreateSpline(int(polyline->points.size()), xyz.data(), false)) ++splines;
            break;
        }
        default: break;  // spheres, planes, axes and circles have no sketch form
        }
    }
    LMX::LogInfo("Converted LMX Geometry to SW Sketch Entities: " + std::to_string(points) + " points, " +
                 std::to_string(lines) + " lines, " + std::to_string(splines) + " splines.");
    // The same call opens and closes a sketch, so it is made while the run's own sketch is still
    // being edited. When the last entity was a cylinder, the sketch is already closed and another
    // call would open a new one.
    if (run.opened && run.open) sketches->Insert3DSketch(true);
}

}  // namespace

void ConvertGeometryToSketch() {
    LMX::LMXProjectGeometry& geometry = LMX::DocumentGeometry();
    // The count covers the hidden entities too: with 5 entities of which 2 are hidden, the log
    // announces 5 and 3 are converted.
    ConvertEntitiesToSketch(geometry.GetEntitiesByDraw(true), geometry.entities.size());
}

void ConvertGeometryToSketch(const std::vector<LMX::LMXGeometryEntity*>& entities) {
    ConvertEntitiesToSketch(entities, entities.size());
}

void CollectEntityCenterOnPlane(std::vector<Vec3>& centres, std::vector<Vec3>& normals, const LMX::Mat4& frame,
                                LMX::LMXEntity& entity) {
    LMX::LogInfo("Calculating entity centers from plane: " + entity.GetInfoString());
    LMX::LMXEntity section;  // scratch, never drawn
    section.draw = false;
    // Faces can be cut by the plane, while loose points have to lie near it. Their tolerance grows
    // with the entity's size: a diagonal of 2 and a multiplier of 0.001 give 0.002.
    if (entity.mesh.HasFaces()) {
        LMX::SliceMeshByPlane(&section, frame, &entity, 0);
    } else {
        const double tolerance = double(entity.mesh.GetDiagonal()) * KLVSettings::Instance().pointCloudSliceToleranceMult;
        LMX::SlicePointsByPlane(&section, frame, &entity, float(tolerance), 0);
    }
    // An empty section has no centre: nothing is added, so the two lists stay parallel and finite.
    if (section.mesh.vertices.empty()) return;
    Vec3 lo, hi;
    LMX::ComputeTransformedBoundingBox(lo, hi, section.mesh.vertices, frame);
    const Vec3 centre = (lo + hi) * 0.5f;
    if (!IsFinite(centre)) return;
    centres.push_back(centre);
    // Elements 8 to 10 are the third column of the column-major frame, its z axis, which serves as
    // the plane's normal.
    normals.push_back({frame[8], frame[9], frame[10]});
}

void ComputeMeshCentersOnPlane(std::vector<Vec3>& centres, std::vector<Vec3>& normals, const LMX::Mat4& frame) {
    CSwDocument* tracked = GetActiveTrackedDocument();
    if (!tracked || !tracked->root) return;
    VisitPlacedEntities(*tracked->root, false, true, [&](LMX::LMXEntity& e) {
        CollectEntityCenterOnPlane(centres, normals, frame, e);
        return true;
    });
}

void FitPlaneToPickedPoints(const std::vector<LMX::LMXGeometryEntity*>& picked, LMX::LMXGeometryEntity*& previewPlane) {
    std::vector<Vec3> centres, normals;
    for (const LMX::LMXGeometryEntity* p : picked)
        if (p) {
            centres.push_back(p->center);
            normals.push_back(p->normal);
        }
    Vec3 origin, normal;
    if (centres.size() == 2) {
        // For centres (0,0,0) and (2,0,0) with both normals (0,0,1), the sum (0,0,2) crossed with
        // the difference (2,0,0) gives (0,4,0). The plane's normal is then (0,1,0) and its origin
        // the midpoint (1,0,0).
        const Vec3 n = LMX::Cross(normals[0] + normals[1], centres[1] - centres[0]);
        const float length = LMX::Length(n);
        // Written as a negated comparison so that a NaN length is rejected as well; coinciding
        // points give zero length and end here too.
        if (!(length > 0) || !std::isfinite(length)) return;  // the normals' sum along the difference
        normal = n / length;
        origin = (centres[0] + centres[1]) * 0.5f;
    } else if (centres.size() >= 3) {
        if (!LMX::FitPlaneOriented(origin, normal, centres, normals)) return;
    } else {
        return;
    }
    if (!IsFinite(origin) || !IsFinite(normal)) return;
    float size = 0;
    LMX::ComputeDiameterAroundAxis(size, LMX::GeometryLine{origin, normal}, centres);
    // The entity is made after a plane has been found, so a failed first fit leaves none behind.
    // Later fits find the pointer set and reshape the same entity.
    if (!previewPlane)
        previewPlane = LMX::LMXProjectGeometry::Global().AddEntity(LMX::eGeometryPlane, LMX::eGeometryTemporaryList);
    if (previewPlane) previewPlane->SetPlane("plane", LMX::GeometryPlane{origin, normal}, size, kPreviewColour);
}

void FitPlaneToRegion(LMX::LMXGeometryEntity*& previewPlane, const LMX::LMXMesh& region) {
    Vec3 origin, normal;
    if (!LMX::FitPlaneOriented(origin, normal, region.vertices, region.normals)) return;
    if (!IsFinite(origin) || !IsFinite(normal)) return;
    float size = 0;
    LMX::ComputeDiameterAroundAxis(size, LMX::GeometryLine{origin, normal}, region.vertices);
    // Named by the document's plane counter; a preview is the process-wide project's, as every page's.
    const std::string name = "Plane " + std::to_string(LMX::DocumentGeometry().PlaneNumber);
    if (!previewPlane)
        previewPlane = LMX::LMXProjectGeometry::Global().AddEntity(LMX::eGeometryPlane, LMX::eGeometryTemporaryList);
    if (previewPlane) previewPlane->SetPlane(name, LMX::GeometryPlane{origin, normal}, size, kPreviewColour);
}

void PickPlanePoint(std::vector<LMX::LMXGeometryEntity*>& picked, LMX::LMXGeometryEntity*& previewPlane) {
    CSwDocument* tracked = GetActiveTrackedDocument();
    if (!tracked || !tracked->root) return;
    LMX::LMXRender& render = LMX::LMXRender::Instance();
    // The pick below depends on this draw, so the meshes must be drawn and the draw ended before
    // it.
    render.BeginDraw();
    if (render.clearBackground) render.ClearBuffers(render.backgroundColor);
    tracked->root->DrawPrimaryEntities(false, true);
    render.EndDraw();
    const KLVGlobals& g = Globals();
    const Vec3 p = LMX::PickSurfacePoint(int32_t(g.mouseX), int32_t(g.mouseY));
    if (!IsFinite(p)) return;  // the background
    LMX::LMXGeometryEntity* point =
        LMX::LMXProjectGeometry::Global().AddEntity(LMX::eGeometryPoint, LMX::eGeometryTemporaryList);
    if (!point) return;
    point->SetPoint("point", p, {0, 0, 1}, kPickedSize, kPickedColour);
    if (point->display) {
        point->display->onTop = true;
        point->display->SetShaderMode(kOnTopShader);
    }
    point->UpdateDisplayMesh();
    picked.push_back(point);
    // The fit would accept two points as well, but waiting for the third keeps its two-point rule,
    // which would use the fixed (0,0,1) normals set above, out of this path.
    if (picked.size() >= 3) FitPlaneToPickedPoints(picked, previewPlane);
}

}  // namespace KLV
