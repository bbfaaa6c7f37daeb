/*
 * Keeps a page's geometry entities as plain pointers to objects that the geometry project can
 * delete at any time. A stored pointer is therefore matched by address against the project's own
 * lists before it is followed. The changing operations do this through Prune, the readers through
 * Entities, while Holds reads the list as it stands.
 */
#include "pages/page_geometry.h"

#include <algorithm>
#include <cmath>

#include "analysis/geometry_entity.h"

namespace KLV {

namespace {

LMX::LMXProjectGeometry& Geometry() { return LMX::LMXProjectGeometry::Global(); }

// Compares addresses without following e, so a pointer to an entity already deleted may be passed.
bool InProject(const LMX::LMXGeometryEntity* e) {
    const LMX::LMXProjectGeometry& g = Geometry();
    return std::find(g.temporaryEntities.begin(), g.temporaryEntities.end(), e) != g.temporaryEntities.end() ||
           std::find(g.entities.begin(), g.entities.end(), static_cast<const LMX::LMXEntityBase*>(e)) != g.entities.end();
}

}  // namespace

LMX::LMXGeometryEntity* PageGeometry::Add(std::int32_t kind) {
    Prune();
    LMX::LMXGeometryEntity* e = Geometry().AddEntity(kind, LMX::eGeometryTemporaryList);
    if (e) entities_.push_back(e);
    return e;
}

void PageGeometry::Adopt(LMX::LMXGeometryEntity* entity) {
    Prune();
    // The duplicate check keeps one entry per entity, so Clear asks the project to remove each
    // just once.
    if (entity && !Holds(entity) && InProject(entity)) entities_.push_back(entity);
}

void PageGeometry::Remove(LMX::LMXGeometryEntity* entity) {
    Prune();
    auto it = std::find(entities_.begin(), entities_.end(), entity);
    if (it == entities_.end()) return;
    entities_.erase(it);
    Geometry().RemoveGeometryEntity(entity);
}

void PageGeometry::RemoveLast() {
    Prune();
    // Remove takes the pointer by value, so erasing the element that back() refers to does no
    // harm.
    if (!entities_.empty()) Remove(entities_.back());
}

void PageGeometry::Clear() {
    Prune();
    // Calls the project directly because Remove would erase from the vector this loop walks.
    for (LMX::LMXGeometryEntity* e : entities_) Geometry().RemoveGeometryEntity(e);
    entities_.clear();
}

void PageGeometry::Prune() { std::erase_if(entities_, [](LMX::LMXGeometryEntity* e) { return !InProject(e); }); }

// The reference is to the live list, which a later call can change or shorten.
const std::vector<LMX::LMXGeometryEntity*>& PageGeometry::Entities() {
    Prune();
    return entities_;
}

std::vector<LMX::Vec3> PageGeometry::Centres() {
    std::vector<LMX::Vec3> out;
    for (const LMX::LMXGeometryEntity* e : Entities()) out.push_back(e->center);
    return out;
}

std::vector<LMX::Vec3> PageGeometry::Normals() {
    std::vector<LMX::Vec3> out;
    for (const LMX::LMXGeometryEntity* e : Entities()) out.push_back(e->normal);
    return out;
}

std::size_t PageGeometry::Count() { return Entities().size(); }

bool PageGeometry::Holds(const LMX::LMXGeometryEntity* entity) const {
    return std::find(entities_.begin(), entities_.end(), entity) != entities_.end();
}

LMX::LMXGeometryEntity* AddPickedPoint(PageGeometry& list, LMX::Vec3 position) {
    LMX::LMXGeometryEntity* point = list.Add(LMX::eGeometryPoint);
    if (point) point->SetPoint("point", position, kPickedPointNormal, kPickedPointSize, kPickedPointColour);
    return point;
}

}  // namespace KLV
