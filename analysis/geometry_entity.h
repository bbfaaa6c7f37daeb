// Geometry entities: named geometric primitives (point, line, sphere, cylinder, plane, axis frame,
// circle, polyline), each shown through a display entity that it owns in the process list of the
// global main project, and the geometry projects that hold them: each document's own (the add-in
// gives every document one, read from and written to its file) and the process-wide one (the pages'
// previews, and the viewer's geometry when no document is there). The viewer picks them by their
// display entities and asks them where a view ray hits them.
//
// Set functions and UpdateDisplayMesh upload to the GPU: call them with the viewer's OpenGL context
// current (or uploads suspended). Fields may be changed directly; UpdateDisplayMesh then refreshes
// the display entity.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <string>
#include <vector>

#include "analysis/geometry_primitives.h"
#include "framework/math.h"
#include "viewer/document_scope.h"
#include "viewer/project.h"

namespace LMX {

class LMXProjectGeometry;

enum LMXGeometryKind : int32_t {
    eGeometryNone = 0,
    eGeometryPoint = 1,
    eGeometryLine = 2,
    eGeometrySphere = 3,
    eGeometryCylinder = 4,
    eGeometryPlane = 5,
    eGeometryAxis = 6,
    eGeometryCircle = 7,
    eGeometryMultiline = 8
};
constexpr int32_t kGeometryKindCount = 9;  // codes 0..8
// "None", "Point", "Line", "Sphere", "Cylinder", "Plane", "Axis", "Circle", "Multiline"; "None" for
// a code outside 0..8.
const char* GeometryKindName(int32_t kind);

// The colour argument of the set functions that asks for the next automatic colour of entity
// colour stream 1 (all three components exactly -1).
constexpr Vec3 kAutomaticColor{-1.0f, -1.0f, -1.0f};

class LMXGeometryEntity : public LMXEntityBase {
public:
    // Owned: the destructor removes it from the global main project, which deletes it. Null until a
    // set function (or UpdateDisplayMesh) has run.
    LMXEntity* display = nullptr;
    Vec3 center{0, 0, 0};    // centre, origin or position (midpoint for lines and cylinders)
    Vec3 normal{0, 0, -1};   // unit normal or unit direction
    float radius = 0;        // radius; plane side length; axis line length
    int32_t kind = eGeometryNone;
    std::string name;
    // 0 = not selected; otherwise the geometry project's selection counter when it was selected.
    int32_t selectionOrder = 0;
    // The geometry project whose list holds it (set by AddEntity); null: none, and its selection
    // numbers come from the process-wide project.
    LMXProjectGeometry* owner = nullptr;

    ~LMXGeometryEntity() override;
    const std::string GetName() const override { return name; }
    void SetName(const std::string& value) override { name = value; }
    // Takes its geometry project's next selection number.
    void Select() override;
    void Deselect() override { selectionOrder = 0; }
    bool ToggleSelected() override;
    void SetSelected(bool value) override;
    bool IsSelected() const override { return selectionOrder > 0; }

    // Rebuilds or refreshes the display entity from the fields and uploads it.
    virtual void UpdateDisplayMesh() = 0;
    // Gives this entity the parameters and name of `source`; nothing when source is of another kind.
    virtual void CopyFrom(const LMXGeometryEntity& source) = 0;
    // Distance to another geometry entity by the pair's formula; -1 for a pair without one.
    virtual float DistanceTo(const LMXGeometryEntity& other) const = 0;
    // Where a ray (origin, unit direction) hits the primitive; NaN where it has no hit test (every
    // kind but points and planes) or misses. hitNormal is written only on a hit.
    virtual Vec3 IntersectRay(Vec3 origin, Vec3 direction, Vec3& hitNormal) const;

    // Set functions: false, nothing changed, when this entity is not of the function's kind.
    // Otherwise they set the colour (kAutomaticColor: the next automatic colour), build the display
    // entity (created on first use, reused later, its mesh replaced), set the name and the
    // parameters, and answer true. A zero-length line or cylinder axis keeps its previous `normal`.
    bool SetPoint(const std::string& name, Vec3 position, Vec3 pointNormal, float size, Vec3 colour);
    bool SetLine(const std::string& name, Vec3 start, Vec3 end, float width, Vec3 colour);
    bool SetPlane(const std::string& name, const GeometryPlane& plane, float size, Vec3 colour);
    // The entity keeps its colour; the display draws the axes in red, green and blue.
    bool SetAxis(const std::string& name, Vec3 origin, Vec3 axis1, Vec3 axis2, Vec3 axis3, float size);
    bool SetCircle(const std::string& name, const GeometryCircle& circle, Vec3 colour);
    bool SetSphere(const std::string& name, const GeometrySphere& sphere, Vec3 colour);
    bool SetCylinder(const std::string& name, const GeometryCylinder& cylinder, Vec3 colour);
    bool SetMultiline(const std::string& name, const std::vector<Vec3>& points, float width, Vec3 colour);

protected:
    // The display entity, made in the global main project's process list when missing; drawn in the
    // views its geometry project is shown with.
    LMXEntity& Display();
    // The entity colour from a colour argument, copied to the display entity.
    void TakeColour(Vec3 colour);
};

class LMXPointGeometryEntity : public LMXGeometryEntity {
public:
    LMXPointGeometryEntity() { kind = eGeometryPoint; }
    void UpdateDisplayMesh() override;
    void CopyFrom(const LMXGeometryEntity& source) override;
    float DistanceTo(const LMXGeometryEntity& other) const override;
    // The point itself, whatever the ray; hitNormal := `normal`.
    Vec3 IntersectRay(Vec3 origin, Vec3 direction, Vec3& hitNormal) const override;
};

class LMXLineGeometryEntity : public LMXGeometryEntity {
public:
    Vec3 lineStart{0, 0, 0};
    Vec3 lineEnd{0, 0, 0};
    LMXLineGeometryEntity() { kind = eGeometryLine; }
    void UpdateDisplayMesh() override;
    void CopyFrom(const LMXGeometryEntity& source) override;
    float DistanceTo(const LMXGeometryEntity& other) const override;
};

class LMXSphereGeometryEntity : public LMXGeometryEntity {
public:
    LMXSphereGeometryEntity() { kind = eGeometrySphere; }
    void UpdateDisplayMesh() override;
    void CopyFrom(const LMXGeometryEntity& source) override;
    float DistanceTo(const LMXGeometryEntity& other) const override;
};

class LMXCylinderGeometryEntity : public LMXGeometryEntity {
public:
    Vec3 lineStart{0, 0, 0};  // axis end points
    Vec3 lineEnd{0, 0, 0};
    LMXCylinderGeometryEntity() { kind = eGeometryCylinder; }
    void UpdateDisplayMesh() override;
    void CopyFrom(const LMXGeometryEntity& source) override;
    float DistanceTo(const LMXGeometryEntity& other) const override;
};

class LMXPlaneGeometryEntity : public LMXGeometryEntity {
public:
    Mat3 rotation{};  // column-major; the third column is the plane normal
    LMXPlaneGeometryEntity() { kind = eGeometryPlane; }
    void UpdateDisplayMesh() override;
    void CopyFrom(const LMXGeometryEntity& source) override;
    float DistanceTo(const LMXGeometryEntity& other) const override;
    // The infinite plane's hit, before or behind the origin; NaN for a ray parallel to it; the
    // origin itself when it lies on the plane. hitNormal := `normal` on a hit.
    Vec3 IntersectRay(Vec3 origin, Vec3 direction, Vec3& hitNormal) const override;
};

class LMXAxisGeometryEntity : public LMXGeometryEntity {
public:
    Vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};  // the frame's x, y and z axes (rotation columns)
    LMXAxisGeometryEntity() { kind = eGeometryAxis; }
    void UpdateDisplayMesh() override;
    void CopyFrom(const LMXGeometryEntity& source) override;
    float DistanceTo(const LMXGeometryEntity& other) const override;
};

class LMXCircleGeometryEntity : public LMXGeometryEntity {
public:
    LMXCircleGeometryEntity() { kind = eGeometryCircle; }
    void UpdateDisplayMesh() override;
    void CopyFrom(const LMXGeometryEntity& source) override;
    float DistanceTo(const LMXGeometryEntity& other) const override;
};

class LMXMultilineGeometryEntity : public LMXGeometryEntity {
public:
    std::vector<Vec3> points;  // polyline vertices
    LMXMultilineGeometryEntity() { kind = eGeometryMultiline; }
    void UpdateDisplayMesh() override;
    void CopyFrom(const LMXGeometryEntity& source) override;
    float DistanceTo(const LMXGeometryEntity& other) const override;
};

// A new empty entity of a kind code (1..8), not in any project; null for another code.
LMXGeometryEntity* CreateGeometryEntity(int32_t kind);

// The display mesh of a polyline: consecutive point pairs p0 p1, p1 p2, ... (2 (n - 1) vertices).
LMXMesh MultilineSegments(const std::vector<Vec3>& points);

// Which list of the geometry project an entity is added to.
enum LMXGeometryList : int32_t { eGeometryMainList = 0, eGeometryTemporaryList = 1 };

// The owner of geometry entities: the main list (listed, queried, stored in project files) and the
// temporary list (previews of the pages, never stored or queried).
class LMXProjectGeometry : public LMXProjectBase<LMXGeometryEntity> {
public:
    // The process-wide project, built after the GPU pool and the main project (which hold the
    // display entities); the first call also installs the geometry's hooks (project files, panel
    // restore, picking). A document's own project must be destroyed while those two live.
    static LMXProjectGeometry& Global();

    // The key of the document whose views alone draw this project's entities (LMXEntity::shownWith
    // of their display entities); null: the display entity's own (every view, or the document
    // whose work made it).
    const void* shownWith = nullptr;
    std::list<LMXGeometryEntity*> temporaryEntities;  // owning
    // Naming counters, stored in project files; there is none for polylines.
    int32_t PointNumber = 0;
    int32_t LineNumber = 0;
    int32_t PlaneNumber = 0;
    int32_t SphereNumber = 0;
    int32_t CylinderNumber = 0;
    int32_t AxisNumber = 0;
    int32_t CircleNumber = 0;
    int32_t selectionCounter = 0;  // the last selection number handed out
    // Entities HideAllAndRemember hid (not owning). Removing or clearing entities drops them here
    // too, so the list never names a deleted entity.
    std::vector<LMXGeometryEntity*> hiddenEntities;

    LMXProjectGeometry() = default;
    ~LMXProjectGeometry() override;

    // A new entity of the kind (1..8) with draw on, appended to the list. Added to the main list it
    // becomes the only selected entity (order 1). The first entity added while the main list and
    // hiddenEntities are empty restarts colour stream 1 (whatever the kind code). Null, nothing
    // appended, for a code outside 1..8.
    LMXGeometryEntity* AddEntity(int32_t kind, LMXGeometryList list = eGeometryMainList);
    // A geometry entity: RemoveGeometryEntity; anything else: nothing.
    void RemoveEntity(LMXEntityBase* entity) override;
    // Unlinks the entity from the main list (else from the temporary list) and deletes it once;
    // null or an entity in neither list: nothing.
    void RemoveGeometryEntity(LMXGeometryEntity* entity);
    // Deletes the entities of a list and empties it; for the main list hiddenEntities is emptied too.
    void DeleteAll(EntityList& list) override;
    // All counters to 0, both lists' entities deleted, hiddenEntities emptied.
    void Clear() override;
    // Once (while hiddenEntities is empty): hides every drawn main-list entity and remembers it.
    void HideAllAndRemember();
    // The display entity's draw flag of every main-list entity but `except` := value.
    void SetDrawAllExcept(bool value, const LMXGeometryEntity* except);
    // Renumbers the selection: `except` keeps order 1 when it was selected (0 otherwise), then the
    // others in list order get the next numbers (select) or 0.
    void SetSelectedAllExcept(bool select, const LMXGeometryEntity* except);
    // Queries of the main list in list order; "draw" is the display entity's flag (an entity without
    // a display entity counts as not drawn).
    std::vector<LMXGeometryEntity*> GetEntitiesByDraw(bool drawn) const;
    std::vector<LMXGeometryEntity*> GetEntitiesByDrawAndSelected(bool drawn, bool isSelected) const;
    std::vector<LMXGeometryEntity*> GetEntitiesBySelected(bool isSelected) const;
};

// Installs the geometry's hooks: the project-file member "Geometry", the hiding of geometry when a
// panel is restored, and the viewer's geometry picking, each acting on DocumentGeometry().
// LMXProjectGeometry::Global runs it once.
void InstallGeometryHooks();

// The geometry a project file is read into or written from, the geometry list shows and a view
// picks (a view draws its document's by their display entities' keys): that of the innermost DocumentGeometryScope, else the hook's (the add-in: the
// active document's), else the process-wide project.
LMXProjectGeometry& DocumentGeometry();
std::function<LMXProjectGeometry*()>& DocumentGeometryHook();

using DocumentGeometryScope = DocumentScope<LMXProjectGeometry>;

}  // namespace LMX
