// Geometry entities: named geometric primitives, each shown through a display entity of the
// global main project, and the process-wide geometry project that holds them. The viewer picks
// them by their display entities and asks them where a view ray hits them.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "framework/math.h"
#include "viewer/project.h"

namespace LMX {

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

class LMXGeometryEntity : public LMXEntityBase {
public:
    LMXEntity* display = nullptr;  // owned through the global main project
    Vec3 center{0, 0, 0};
    Vec3 normal{0, 0, -1};
    float radius = 0;
    int32_t kind = eGeometryNone;
    std::string name;
    int32_t selectionOrder = 0;

    // Removes the display entity from the global main project, which deletes it.
    ~LMXGeometryEntity() override;
    const std::string GetName() const override { return name; }
    void SetName(const std::string& value) override { name = value; }
    void Select() override;
    void Deselect() override { selectionOrder = 0; }
    bool ToggleSelected() override;
    void SetSelected(bool value) override;
    bool IsSelected() const override { return selectionOrder > 0; }

    virtual void UpdateDisplayMesh() = 0;
    virtual void CopyFrom(const LMXGeometryEntity& source) = 0;
    virtual float DistanceTo(const LMXGeometryEntity& other) const = 0;
    // Where a ray (origin, unit direction) hits the primitive; NaN where it has no hit test.
    virtual Vec3 IntersectRay(Vec3 origin, Vec3 direction, Vec3& hitNormal) const;
};

class LMXProjectGeometry : public LMXProjectBase<LMXGeometryEntity> {
public:
    static LMXProjectGeometry& Global();

    EntityList secondList;
    std::vector<int32_t> kindCounters = std::vector<int32_t>(8, 0);
    int32_t selectionCounter = 0;
};

}  // namespace LMX
