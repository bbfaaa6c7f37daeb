/*
 * Keeps the parameters of geometric primitives and the display entities that draw them in step. A
 * set function checks the entity's class, takes a colour, fills the display entity obtained from
 * Display() and stores the parameters; UpdateDisplayMesh goes the other way, from fields edited
 * directly to the display. CopyFrom goes through the set functions, so a copy gets its own display
 * entity and a colour chosen here, not the source's. DistanceTo hands each pair to
 * GeometryEntityDistance. Selection is a number drawn from a counter in the owning geometry
 * project, and the destructor gives the display entity back to the global main project.
 */
#include "analysis/geometry_entity.h"

#include <cmath>
#include <limits>

#include "analysis/geometry_distance.h"
#include "framework/entity_colors.h"
#include "viewer/gpu_pool.h"
#include "viewer/shaders.h"

namespace LMX {

namespace {

// The "no hit" answer of IntersectRay. NaN compares unequal even to itself, so callers have to
// test for it with isnan, not with ==.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kCopyWidth = 3.0f;  // line width and point size of copies
constexpr Vec3 kCopyGrey{0.7f, 0.7f, 0.7f};
constexpr RGB8 kAxisX{200, 0, 0}, kAxisY{0, 200, 0}, kAxisZ{0, 0, 200};

// Indexed directly by kind code, so the order must follow LMXGeometryKind and a new kind needs its
// name at the matching place.
const char* const kKindNames[kGeometryKindCount] = {"None",     "Point", "Line", "Sphere",   "Cylinder",
                                                    "Plane",    "Axis",  "Circle", "Multiline"};

// Exact comparison on all three components: (-1, -1, 0) counts as an ordinary colour.
bool IsAutomatic(Vec3 c) { return c.x == -1.0f && c.y == -1.0f && c.z == -1.0f; }

// The unit vector from `from` to `to`; false (out untouched) for a zero or non-finite length.
bool UnitDirection(Vec3 from, Vec3 to, Vec3& out) {
    const Vec3 d = to - from;
    const float length = Length(d);
    // Written as !(length > 0) so that NaN is refused along with zero; isfinite then refuses a
    // length that overflowed to infinity. Callers pass their `normal` as out, so it keeps its last
    // value in these cases.
    if (!(length > 0) || !std::isfinite(length)) return false;
    out = d / length;
    return true;
}

// The rotation taking +Z onto the direction of v (a half turn about a horizontal axis for -Z);
// none for a zero or non-finite v.
Quat RotationFromZ(Vec3 v) {
    Quat q;
    // Normalize would divide by zero here, so the default quaternion is returned instead.
    if (!(Length(v) > 0) || !std::isfinite(Length(v))) return q;
    QuatFromTwoVectors(q, {0, 0, 1}, Normalize(v));
    return q;
}

// The flag lives on the slot's GPU object, and an empty slot is skipped silently. Call this after
// the mesh of that slot has been uploaded, or the setting is lost.
void SetDepthTest(LMXEntity& e, int slot, bool on) {
    if (e.gpu[size_t(slot)] != nullptr) e.gpu[size_t(slot)]->depthTest = on;
}

// Replaces the display mesh (arrays only: the placement stays) and uploads it.
void ReplaceMesh(LMXEntity& e, const LMXMesh& mesh) { e.SetMesh(&mesh); }

// Uploads the display mesh after its vertices changed in place.
void Refresh(LMXEntity& e) {
    // The vertices were written directly, so the stored box still describes the old ones.
    e.mesh.UpdateBoundingBox();
    e.UploadMesh(e.mesh);
}

// The display's line mesh (slot 2) := its own mesh, drawn without the depth test.
void UseMeshAsLines(LMXEntity& e) {
    // Reads e.mesh as it is now: the vertices must be final before this call, and it has to be
    // repeated after they change.
    e.SetLineMesh(&e.mesh);
    SetDepthTest(e, eSlotLines, false);
}

// Null when e is of another class. The test uses the real class, not the public `kind` field, so
// the set functions can rely on the derived members being there.
template <typename T>
T* As(LMXGeometryEntity* e) {
    return dynamic_cast<T*>(e);
}

}  // namespace

const char* GeometryKindName(int32_t kind) {
    return kind >= 0 && kind < kGeometryKindCount ? kKindNames[kind] : kKindNames[0];
}

// Lines are drawn from separate pairs, so inner points appear twice: three points p0, p1, p2 give
// the four vertices p0 p1 p1 p2.
LMXMesh MultilineSegments(const std::vector<Vec3>& points) {
    LMXMesh m;
    // Also protects the reserve below: for an empty list size() - 1 would wrap round to a huge
    // count.
    if (points.size() < 2) return m;
    m.vertices.reserve(2 * (points.size() - 1));
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        m.vertices.push_back(points[i]);
        m.vertices.push_back(points[i + 1]);
    }
    return m;
}

// The caller owns the result. Each constructor sets its own kind code, and no display entity
// exists until a set function or UpdateDisplayMesh asks for one.
LMXGeometryEntity* CreateGeometryEntity(int32_t kind) {
    switch (kind) {
        case eGeometryPoint: return new LMXPointGeometryEntity;
        case eGeometryLine: return new LMXLineGeometryEntity;
        case eGeometrySphere: return new LMXSphereGeometryEntity;
        case eGeometryCylinder: return new LMXCylinderGeometryEntity;
        case eGeometryPlane: return new LMXPlaneGeometryEntity;
        case eGeometryAxis: return new LMXAxisGeometryEntity;
        case eGeometryCircle: return new LMXCircleGeometryEntity;
        case eGeometryMultiline: return new LMXMultilineGeometryEntity;
        default: return nullptr;
    }
}

// ---- the base ----

LMXGeometryEntity::~LMXGeometryEntity() {
    // The main project deletes the display entity, so it must still be alive when a geometry
    // entity is destroyed.
    if (display != nullptr) LMXProject::Global().RemoveEntity(display);
    display = nullptr;
}

void LMXGeometryEntity::Select() {
    // Incremented before use, so the first number is 1 and 0 stays free for "not selected".
    // Selecting an entity that is already selected gives it a newer number: with the counter at 4
    // it becomes 5 and moves to the end of the selection order.
    selectionOrder = ++(owner != nullptr ? *owner : LMXProjectGeometry::Global()).selectionCounter;
}

bool LMXGeometryEntity::ToggleSelected() {
    if (selectionOrder <= 0)
        Select();
    else
        selectionOrder = 0;
    return selectionOrder > 0;
}

void LMXGeometryEntity::SetSelected(bool value) {
    if (value)
        Select();
    else
        Deselect();
}

// The answer for kinds without a hit test; the caller's normal is left as it was.
Vec3 LMXGeometryEntity::IntersectRay(Vec3, Vec3, Vec3&) const { return {kNaN, kNaN, kNaN}; }

LMXEntity& LMXGeometryEntity::Display() {
    if (display == nullptr) {
        display = LMXProject::Global().AddEntity(eProcessList, nullptr);
        // The document key is copied only when the display entity is made, so the owner and its
        // key must be set before the first set function or update. Without a key the display
        // entity keeps its own.
        if (owner != nullptr && owner->shownWith != nullptr) display->shownWith = owner->shownWith;
    }
    return *display;
}

// Asking for an automatic colour advances the colour stream, so the set functions call this only
// after their kind check. It sets just the field; the display entity's colour is assigned
// separately.
void LMXGeometryEntity::TakeColour(Vec3 colour) { color = IsAutomatic(colour) ? NextEntityColor(1) : colour; }

bool LMXGeometryEntity::SetPoint(const std::string& newName, Vec3 position, Vec3 pointNormal, float size,
                                 Vec3 colour) {
    // Checked before anything else, so that a refused call neither uses up an automatic colour nor
    // creates a display entity. The other set functions keep the same order.
    if (!As<LMXPointGeometryEntity>(this)) return false;
    TakeColour(colour);
    LMXEntity& d = Display();
    d.pointSize = size;
    LMXMesh m;
    // The position goes into the vertex itself, as it does for lines and polylines; the other
    // kinds build a shape around the origin and place it with the mesh's translation.
    m.vertices = {position};
    m.normals = {pointNormal};
    ReplaceMesh(d, m);
    d.SetShaderMode(eShaderFlat);
    SetDepthTest(d, eSlotMesh, false);
    d.color = color;
    SetName(newName);
    center = position;
    normal = pointNormal;
    return true;
}

bool LMXGeometryEntity::SetLine(const std::string& newName, Vec3 start, Vec3 end, float width, Vec3 colour) {
    auto* line = As<LMXLineGeometryEntity>(this);
    if (!line) return false;
    TakeColour(colour);
    LMXEntity& d = Display();
    d.lineWidth = width;
    LMXMesh m;
    m.vertices = {start, end};
    ReplaceMesh(d, m);
    UseMeshAsLines(d);
    d.color = color;
    SetName(newName);
    line->lineStart = start;
    line->lineEnd = end;
    center = (start + end) * 0.5f;
    // Leaves `normal` alone when both ends coincide.
    UnitDirection(start, end, normal);
    return true;
}

bool LMXGeometryEntity::SetPlane(const std::string& newName, const GeometryPlane& plane, float size, Vec3 colour) {
    auto* self = As<LMXPlaneGeometryEntity>(this);
    if (!self) return false;
    TakeColour(colour);
    LMXEntity& d = Display();
    // Placement is set on d.mesh, not on the local mesh m, because ReplaceMesh takes over only the
    // arrays.
    d.mesh.translation = plane.center;
    d.mesh.rotation = RotationFromZ(plane.normal);
    LMXMesh m;
    m.MakePlane({size, size}, 1.0f, 2, 2);
    ReplaceMesh(d, m);
    d.color = color;
    SetName(newName);
    center = plane.center;
    normal = plane.normal;
    radius = size;
    // UpdateDisplayMesh derives both the orientation and `normal` from this matrix, so it has to
    // match the quaternion just computed from the normal.
    QuatToMat3(self->rotation, d.mesh.rotation);
    return true;
}

bool LMXGeometryEntity::SetAxis(const std::string& newName, Vec3 origin, Vec3 axis1, Vec3 axis2, Vec3 axis3,
                                float size) {
    auto* self = As<LMXAxisGeometryEntity>(this);
    if (!self) return false;
    LMXEntity& d = Display();
    LMXMesh m;
    m.MakeAxes(size, kAxisX, kAxisY, kAxisZ);
    ReplaceMesh(d, m);
    d.SetShaderMode(eShaderColorA);
    d.SetDrawMode(eDrawLines);
    SetDepthTest(d, eSlotMesh, false);
    SetDepthTest(d, eSlotCoarse, false);
    SetName(newName);
    center = origin;
    normal = axis3;
    radius = size;
    self->axes[0] = axis1;
    self->axes[1] = axis2;
    self->axes[2] = axis3;
    // Places the axes from `center` and `axes`, so it must come after those fields are stored.
    UpdateDisplayMesh();
    return true;
}

bool LMXGeometryEntity::SetCircle(const std::string& newName, const GeometryCircle& circle, Vec3 colour) {
    if (!As<LMXCircleGeometryEntity>(this)) return false;
    TakeColour(colour);
    LMXEntity& d = Display();
    d.mesh.translation = circle.center;
    d.mesh.rotation = RotationFromZ(circle.normal);
    LMXMesh m;
    m.MakeDisc(circle.radius);
    ReplaceMesh(d, m);
    d.color = color;
    SetName(newName);
    center = circle.center;
    normal = circle.normal;
    radius = circle.radius;
    return true;
}

bool LMXGeometryEntity::SetSphere(const std::string& newName, const GeometrySphere& sphere, Vec3 colour) {
    if (!As<LMXSphereGeometryEntity>(this)) return false;
    TakeColour(colour);
    LMXEntity& d = Display();
    // A sphere has no direction: the mesh rotation and `normal` are not touched.
    d.mesh.translation = sphere.center;
    LMXMesh m;
    m.MakeSphere(sphere.radius);
    ReplaceMesh(d, m);
    d.color = color;
    SetName(newName);
    center = sphere.center;
    radius = sphere.radius;
    return true;
}

bool LMXGeometryEntity::SetCylinder(const std::string& newName, const GeometryCylinder& cylinder, Vec3 colour) {
    auto* self = As<LMXCylinderGeometryEntity>(this);
    if (!self) return false;
    TakeColour(colour);
    LMXEntity& d = Display();
    d.mesh.translation = (cylinder.start + cylinder.end) * 0.5f;
    // Local +Z is turned towards the start, opposite to `normal`, which runs from start to end.
    // For start (0, 0, 0) and end (0, 0, 4) the centre is (0, 0, 2), the height 4, `normal` (0, 0,
    // 1) and +Z is turned to (0, 0, -1).
    d.mesh.rotation = RotationFromZ(cylinder.start - cylinder.end);
    LMXMesh m;
    m.MakeCylinder(cylinder.radius, Length(cylinder.end - cylinder.start));
    ReplaceMesh(d, m);
    d.color = color;
    SetName(newName);
    self->lineStart = cylinder.start;
    self->lineEnd = cylinder.end;
    center = (cylinder.start + cylinder.end) * 0.5f;
    UnitDirection(cylinder.start, cylinder.end, normal);
    radius = cylinder.radius;
    return true;
}

bool LMXGeometryEntity::SetMultiline(const std::string& newName, const std::vector<Vec3>& newPoints, float width,
                                     Vec3 colour) {
    auto* self = As<LMXMultilineGeometryEntity>(this);
    if (!self) return false;
    TakeColour(colour);
    LMXEntity& d = Display();
    d.lineWidth = width;
    SetName(newName);
    self->points = newPoints;
    // Builds the mesh from `points` and also copies the colour to the display entity, so both
    // fields must be set by now.
    UpdateDisplayMesh();
    return true;
}

// ---- the kinds ----

void LMXPointGeometryEntity::UpdateDisplayMesh() {
    LMXEntity& d = Display();
    // A display entity made just now by Display() has no vertices; seeding one makes the write to
    // vertices[0] valid.
    if (d.mesh.vertices.empty()) {
        d.mesh.vertices = {center};
        d.mesh.normals = {normal};
    }
    d.mesh.vertices[0] = center;
    Refresh(d);
}

void LMXPointGeometryEntity::CopyFrom(const LMXGeometryEntity& source) {
    if (dynamic_cast<const LMXPointGeometryEntity*>(&source) == nullptr) return;
    // The copy takes the next automatic colour and the fixed copy size; points, lines and
    // polylines do this, while spheres, cylinders, planes and circles turn grey.
    SetPoint(source.GetName(), source.center, source.normal, kCopyWidth, kAutomaticColor);
}

float LMXPointGeometryEntity::DistanceTo(const LMXGeometryEntity& other) const {
    return GeometryEntityDistance(*this, other);
}

Vec3 LMXPointGeometryEntity::IntersectRay(Vec3, Vec3, Vec3& hitNormal) const {
    hitNormal = normal;
    return center;
}

void LMXLineGeometryEntity::UpdateDisplayMesh() {
    // The end points are the master data: centre and direction are recomputed from them, so direct
    // edits to `center` or `normal` are overwritten.
    center = (lineStart + lineEnd) * 0.5f;
    UnitDirection(lineStart, lineEnd, normal);
    LMXEntity& d = Display();
    d.mesh.vertices = {lineStart, lineEnd};
    Refresh(d);
    // Comes last because the line slot is filled from the mesh just changed.
    UseMeshAsLines(d);
}

void LMXLineGeometryEntity::CopyFrom(const LMXGeometryEntity& source) {
    const auto* line = dynamic_cast<const LMXLineGeometryEntity*>(&source);
    if (line == nullptr) return;
    SetLine(source.GetName(), line->lineStart, line->lineEnd, kCopyWidth, kAutomaticColor);
}

float LMXLineGeometryEntity::DistanceTo(const LMXGeometryEntity& other) const {
    return GeometryEntityDistance(*this, other);
}

void LMXSphereGeometryEntity::UpdateDisplayMesh() {
    LMXEntity& d = Display();
    d.mesh.translation = center;
    LMXMesh m;
    // Rebuilt rather than scaled, so that a changed radius takes effect.
    m.MakeSphere(radius);
    ReplaceMesh(d, m);
}

void LMXSphereGeometryEntity::CopyFrom(const LMXGeometryEntity& source) {
    if (dynamic_cast<const LMXSphereGeometryEntity*>(&source) == nullptr) return;
    SetSphere(source.GetName(), {source.center, source.radius}, kCopyGrey);
}

float LMXSphereGeometryEntity::DistanceTo(const LMXGeometryEntity& other) const {
    return GeometryEntityDistance(*this, other);
}

void LMXCylinderGeometryEntity::UpdateDisplayMesh() {
    LMXEntity& d = Display();
    // As for lines, the centre and direction follow from the end points; only the radius is
    // independent. This has to precede the placement below, which uses both.
    center = (lineStart + lineEnd) * 0.5f;
    UnitDirection(lineStart, lineEnd, normal);
    d.mesh.translation = center;
    // The negated direction points from end to start, the same orientation SetCylinder gives.
    d.mesh.rotation = RotationFromZ(-normal);
    LMXMesh m;
    m.MakeCylinder(radius, Length(lineEnd - lineStart));
    ReplaceMesh(d, m);
}

void LMXCylinderGeometryEntity::CopyFrom(const LMXGeometryEntity& source) {
    const auto* cylinder = dynamic_cast<const LMXCylinderGeometryEntity*>(&source);
    if (cylinder == nullptr) return;
    SetCylinder(source.GetName(), {cylinder->lineStart, cylinder->lineEnd, source.radius}, kCopyGrey);
}

float LMXCylinderGeometryEntity::DistanceTo(const LMXGeometryEntity& other) const {
    return GeometryEntityDistance(*this, other);
}

void LMXPlaneGeometryEntity::UpdateDisplayMesh() {
    LMXEntity& d = Display();
    d.mesh.translation = center;
    Mat3ToQuat(d.mesh.rotation, rotation);
    // Third column of a column-major matrix, starting at index 3 * 2 = 6. To tilt a plane by hand
    // change `rotation`: a new `normal` alone is overwritten here.
    normal = {rotation.m[6], rotation.m[7], rotation.m[8]};
    LMXMesh m;
    m.MakePlane({radius, radius}, 1.0f, 2, 2);
    ReplaceMesh(d, m);
}

void LMXPlaneGeometryEntity::CopyFrom(const LMXGeometryEntity& source) {
    if (dynamic_cast<const LMXPlaneGeometryEntity*>(&source) == nullptr) return;
    // Only the normal is handed over and the rotation is rebuilt from it, so any spin of the
    // source about its normal is not carried over.
    SetPlane(source.GetName(), {source.center, source.normal}, source.radius, kCopyGrey);
}

float LMXPlaneGeometryEntity::DistanceTo(const LMXGeometryEntity& other) const {
    return GeometryEntityDistance(*this, other);
}

Vec3 LMXPlaneGeometryEntity::IntersectRay(Vec3 origin, Vec3 direction, Vec3& hitNormal) const {
    const float d = Dot(normal, direction);
    // Tested before the origin's position, so a parallel ray gives NaN even when it lies in the
    // plane. The comparison is exact: a nearly parallel ray yields a very distant point.
    if (d == 0) return {kNaN, kNaN, kNaN};
    hitNormal = normal;
    const float t = Dot(center - origin, normal);
    if (t == 0) return origin;
    // t is the origin's signed distance to the plane along the normal, d the part of it covered
    // per unit of direction. With centre (0, 0, 5), normal (0, 0, 1), origin (0, 0, 1) and
    // direction (0, 0, -1), t = 4 and d = -1, so the hit is (0, 0, 5), behind the origin.
    return origin + direction * (t / d);
}

void LMXAxisGeometryEntity::UpdateDisplayMesh() {
    LMXEntity& d = Display();
    // Only the placement is written here; the axis lines and their length come from SetAxis.
    d.mesh.translation = center;
    Mat3 frame;
    for (int c = 0; c < 3; ++c) {
        // Each axis becomes one column: axes[1].z lands at index 3 * 1 + 2 = 5. The axes must be
        // orthonormal and right-handed for the matrix to be a rotation that a quaternion can hold.
        frame.m[3 * c] = axes[c].x;
        frame.m[3 * c + 1] = axes[c].y;
        frame.m[3 * c + 2] = axes[c].z;
    }
    Mat3ToQuat(d.mesh.rotation, frame);
}

void LMXAxisGeometryEntity::CopyFrom(const LMXGeometryEntity& source) {
    const auto* axis = dynamic_cast<const LMXAxisGeometryEntity*>(&source);
    if (axis == nullptr) return;
    const Vec3 a[3] = {axis->axes[0], axis->axes[1], axis->axes[2]};
    SetAxis(source.GetName(), source.center, a[0], a[1], a[2], source.radius);
}

float LMXAxisGeometryEntity::DistanceTo(const LMXGeometryEntity& other) const {
    return GeometryEntityDistance(*this, other);
}

void LMXCircleGeometryEntity::UpdateDisplayMesh() {
    LMXEntity& d = Display();
    d.mesh.translation = center;
    // Derived from `normal` each time, so unlike a plane a circle can be tilted by editing
    // `normal` directly.
    d.mesh.rotation = RotationFromZ(normal);
    LMXMesh m;
    m.MakeDisc(radius);
    ReplaceMesh(d, m);
}

void LMXCircleGeometryEntity::CopyFrom(const LMXGeometryEntity& source) {
    if (dynamic_cast<const LMXCircleGeometryEntity*>(&source) == nullptr) return;
    SetCircle(source.GetName(), {source.center, source.normal, source.radius}, kCopyGrey);
}

float LMXCircleGeometryEntity::DistanceTo(const LMXGeometryEntity& other) const {
    return GeometryEntityDistance(*this, other);
}

void LMXMultilineGeometryEntity::UpdateDisplayMesh() {
    LMXEntity& d = Display();
    // With fewer than two points the segment mesh is empty and replaces whatever was shown before.
    ReplaceMesh(d, MultilineSegments(points));
    // SetMultiline relies on this line to colour the display entity.
    d.color = color;
    UseMeshAsLines(d);
}

void LMXMultilineGeometryEntity::CopyFrom(const LMXGeometryEntity& source) {
    const auto* multiline = dynamic_cast<const LMXMultilineGeometryEntity*>(&source);
    if (multiline == nullptr) return;
    // SetMultiline takes the list by reference; the copy keeps it apart from this entity's own
    // `points` when source is this entity.
    const std::vector<Vec3> copy = multiline->points;
    SetMultiline(source.GetName(), copy, kCopyWidth, kAutomaticColor);
}

float LMXMultilineGeometryEntity::DistanceTo(const LMXGeometryEntity& other) const {
    // The order of the pair matters: a polyline measured against a line gives its smallest segment
    // distance, while the line measured against the polyline gives -1. Test for -1 before
    // comparing distances.
    return GeometryEntityDistance(*this, other);
}

}  // namespace LMX
