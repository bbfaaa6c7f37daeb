// Geometry entities that a page makes as scratch (picked points, previews) in the geometry
// project's temporary list. A page removes only the entities it made itself, so the user's own
// geometry and other pages' entities are never touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/math.h"

namespace LMX {
class LMXGeometryEntity;
}

namespace KLV {

class PageGeometry {
public:
    // A new entity of the kind (1..8) in the temporary list, remembered in making order; null for
    // another kind.
    LMX::LMXGeometryEntity* Add(std::int32_t kind);
    // Takes over an entity that a shared routine made in the temporary list for this page.
    void Adopt(LMX::LMXGeometryEntity* entity);
    // Forgets and deletes one of this page's entities (nothing for an entity it did not make).
    void Remove(LMX::LMXGeometryEntity* entity);
    void RemoveLast();
    // Deletes every entity this page made.
    void Clear();
    // Forgets entities the geometry project no longer holds (cleared by someone else), so that
    // the list never names a deleted entity. The other operations call it first.
    void Prune();

    const std::vector<LMX::LMXGeometryEntity*>& Entities();
    std::vector<LMX::Vec3> Centres();
    std::vector<LMX::Vec3> Normals();
    std::size_t Count();
    bool Holds(const LMX::LMXGeometryEntity* entity) const;

private:
    std::vector<LMX::LMXGeometryEntity*> entities_;
};

// The look of the points the pages pick on meshes.
constexpr LMX::Vec3 kPickedPointColour{0, 1, 0};
constexpr LMX::Vec3 kPickedPointNormal{0, 0, 1};
constexpr float kPickedPointSize = 7.0f;

// A picked point at `position` in the page's list: named "point", green, normal (0, 0, 1), size 7.
LMX::LMXGeometryEntity* AddPickedPoint(PageGeometry& list, LMX::Vec3 position);

// The framework's test that every coordinate is a finite number.
using LMX::IsFinite;

}  // namespace KLV
