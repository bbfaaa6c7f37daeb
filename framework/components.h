// Connected components of a mesh (through its faces) or of a point cloud (through neighbourhoods of
// a radius), their measures, and the minor ones among them. Nothing here changes the data: the
// results are vertex-index lists that can be handed to LMXMeshExt::RemoveVertices.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "framework/math.h"
#include "framework/mesh.h"

namespace LMX {

// Components stored one after another: component i is vertices[starts[i] .. starts[i + 1]).
struct ComponentList {
    std::vector<uint32_t> vertices;
    std::vector<uint64_t> starts{0};

    size_t size() const { return starts.empty() ? 0 : starts.size() - 1; }
    bool empty() const { return size() == 0; }
    std::span<const uint32_t> operator[](size_t i) const {
        return {vertices.data() + starts[i], vertices.data() + starts[i + 1]};
    }
    void clear() {
        vertices.clear();
        starts.assign(1, 0);
    }
    // Ends the component made of the vertices appended since the previous one ended.
    void Close() { starts.push_back(vertices.size()); }
};

// Components in order of their smallest vertex, each listing it first; measure = summed triangle area.
// Nothing is written when the vertices or the faces are empty.
void FindMeshComponents(ComponentList& components, std::vector<float>& measures, const std::vector<Vec3>& vertices,
                        const std::vector<Face>& faces);
// Points connected through neighbours closer than radius; measure = an area estimate of the walk.
void FindPointComponents(ComponentList& components, std::vector<float>& measures, const std::vector<Vec3>& points,
                         float radius);
// Largest measure first (both arrays together); nothing when their lengths differ.
void SortComponentsByMeasure(ComponentList& components, std::vector<float>& measures);
// Leaves in components the minor components (largest first) and in measures every measure, sorted.
// Returns the number of vertices in the components left.
uint64_t FindMinorComponents(ComponentList& components, std::vector<float>& measures, const LMXMeshExt& mesh,
                             uint32_t maxKept, float relativeMin, float absoluteMin);

}  // namespace LMX
