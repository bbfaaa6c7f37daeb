#include "analysis/geometry_entity.h"

#include <limits>

#include "viewer/gpu_pool.h"
#include "viewer/offscreen.h"

namespace LMX {

LMXGeometryEntity::~LMXGeometryEntity() {
    if (display != nullptr) LMXProject::Global().RemoveEntity(display);
    display = nullptr;
}

void LMXGeometryEntity::Select() { selectionOrder = ++LMXProjectGeometry::Global().selectionCounter; }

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

Vec3 LMXGeometryEntity::IntersectRay(Vec3, Vec3, Vec3&) const {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    return {nan, nan, nan};
}

LMXProjectGeometry& LMXProjectGeometry::Global() {
    GpuPool::Instance();
    LMXProject::Global();  // display entities live there: it must outlive this project
    static LMXProjectGeometry project;
    // The viewer picks geometry through its display entity, then asks the entity where the ray hits.
    static const bool picking = [] {
        SetGeometryPickList([] {
            std::vector<PickableGeometry> list;
            for (LMXGeometryEntity* g : project.GetEntities())
                list.push_back({g->display, [g](Vec3 origin, Vec3 direction, Vec3& normal) {
                                    return g->IntersectRay(origin, direction, normal);
                                }});
            return list;
        });
        return true;
    }();
    (void)picking;
    return project;
}

}  // namespace LMX
