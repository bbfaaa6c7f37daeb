// KD-tree over a vertex array (nanoflann underneath; only kdtree.cpp sees its interface).
// Distances are squared Euclidean; indices are uint32. A tree refers to the points without copying
// them: the array must not change while the tree lives. Each operation builds its tree and drops it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/math.h"
#include "framework/mesh.h"

namespace LMX {

// The tree's view of the points: count, coordinates and an optional box known in advance.
struct nflann_V3Adapter {
    const Vec3* points = nullptr;
    size_t count = 0;
    Vec3 boxMin{0, 0, 0};
    Vec3 boxMax{0, 0, 0};
    bool hasBox = false;

    nflann_V3Adapter(const Vec3* p, size_t n) : points(p), count(n) {}
    nflann_V3Adapter(const std::vector<Vec3>& vertices) : points(vertices.data()), count(vertices.size()) {}
    nflann_V3Adapter(const LMXMesh& mesh) : nflann_V3Adapter(mesh.vertices) {}

    size_t kdtree_get_point_count() const { return count; }
    float kdtree_get_pt(uint32_t i, size_t d) const { return (&points[i].x)[d]; }
    template <class Box>
    bool kdtree_get_bbox(Box& box) const {
        if (!hasBox) return false;
        box[0].low = boxMin.x, box[0].high = boxMax.x;
        box[1].low = boxMin.y, box[1].high = boxMax.y;
        box[2].low = boxMin.z, box[2].high = boxMax.z;
        return true;
    }
};

class PointKdTree {
public:
    // Builds the tree (leaf size 10, serial). A box is used only when one of its six components is
    // not 0 and it holds every point; otherwise the tree takes the points' own box.
    explicit PointKdTree(const std::vector<Vec3>& points, Vec3 boxMin = {0, 0, 0}, Vec3 boxMax = {0, 0, 0});
    explicit PointKdTree(const LMXMesh& mesh, Vec3 boxMin = {0, 0, 0}, Vec3 boxMax = {0, 0, 0});
    PointKdTree(const Vec3* points, size_t count, Vec3 boxMin = {0, 0, 0}, Vec3 boxMax = {0, 0, 0});
    ~PointKdTree();
    PointKdTree(const PointKdTree&) = delete;
    PointKdTree& operator=(const PointKdTree&) = delete;

    size_t Size() const { return mAdapter.count; }
    const Vec3* Points() const { return mAdapter.points; }

    // The k closest points, closest first (exact). Returns how many were found (at most k).
    size_t Knn(Vec3 query, size_t k, uint32_t* indices, float* squaredDistances) const;
    // The closest point; false when the tree is empty.
    bool Nearest(Vec3 query, uint32_t& index, float& squaredDistance) const;
    // The closest point among those whose squared distance is below maxSquared (exact); false when
    // there is none. Far queries cost little: the search never enters cells beyond the bound.
    bool NearestWithin(Vec3 query, float maxSquared, uint32_t& index, float& squaredDistance) const;
    // Appends every point whose squared distance is below radius * radius, in the tree's order
    // (approximation 1e-5). Squared distances are appended too when asked for. Returns the count found.
    size_t Radius(Vec3 query, float radius, std::vector<uint32_t>& indices,
                  std::vector<float>* squaredDistances = nullptr) const;

private:
    struct Index;
    nflann_V3Adapter mAdapter;
    std::unique_ptr<Index> mIndex;
};

}  // namespace LMX
