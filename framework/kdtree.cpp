#include "framework/kdtree.h"

#include <algorithm>
#include <limits>

#include <nanoflann.hpp>

#include "framework/mesh_parallel.h"

namespace LMX {

namespace {

using Metric = nanoflann::L2_Simple_Adaptor<float, nflann_V3Adapter, float, uint32_t>;
using Tree = nanoflann::KDTreeSingleIndexAdaptor<Metric, nflann_V3Adapter, 3, uint32_t>;

constexpr size_t kLeafSize = 10;
constexpr float kRadiusEps = 1e-5f;

// Result set of a radius query that appends to caller-owned arrays (no allocation per query once
// the arrays have grown).
class AppendingResultSet {
public:
    AppendingResultSet(float squaredRadius, std::vector<uint32_t>& indices, std::vector<float>* distances)
        : mRadius(squaredRadius), mIndices(indices), mDistances(distances) {}
    bool full() const { return true; }
    float worstDist() const { return mRadius; }
    size_t size() const { return mFound; }
    bool addPoint(float dist, uint32_t index) {
        if (dist < mRadius) {
            mIndices.push_back(index);
            if (mDistances) mDistances->push_back(dist);
            ++mFound;
        }
        return true;
    }

private:
    float mRadius;
    std::vector<uint32_t>& mIndices;
    std::vector<float>* mDistances;
    size_t mFound = 0;
};

// Result set of a bounded nearest query: one point, starting from the bound.
class NearestWithinResultSet {
public:
    explicit NearestWithinResultSet(float maxSquared) : mWorst(maxSquared) {}
    bool full() const { return true; }
    float worstDist() const { return mWorst; }
    size_t size() const { return mFound ? 1 : 0; }
    bool addPoint(float dist, uint32_t index) {
        if (dist < mWorst) {
            mWorst = dist;
            mIndex = index;
            mFound = true;
        }
        return true;
    }
    uint32_t Index() const { return mIndex; }

private:
    float mWorst;
    uint32_t mIndex = 0;
    bool mFound = false;
};

}  // namespace

struct PointKdTree::Index {
    explicit Index(const nflann_V3Adapter& adapter)
        : tree(3, adapter, nanoflann::KDTreeSingleIndexAdaptorParams(kLeafSize)) {}
    Tree tree;
};

PointKdTree::PointKdTree(const LMXMesh& mesh, Vec3 boxMin, Vec3 boxMax) : PointKdTree(mesh.vertices, boxMin, boxMax) {}

PointKdTree::PointKdTree(const std::vector<Vec3>& points, Vec3 boxMin, Vec3 boxMax)
    : PointKdTree(points.data(), points.size(), boxMin, boxMax) {}

PointKdTree::PointKdTree(const Vec3* points, size_t count, Vec3 boxMin, Vec3 boxMax) : mAdapter(points, count) {
    if (mAdapter.count > 0) {
        Vec3 lo, hi;
        detail::PointsBox(mAdapter.points, mAdapter.count, lo, hi);
        const bool given = !(boxMin == Vec3{0, 0, 0} && boxMax == Vec3{0, 0, 0});
        // A box that misses some points would make the tree lose them: such a box is not used.
        const bool encloses = boxMin.x <= lo.x && boxMin.y <= lo.y && boxMin.z <= lo.z && boxMax.x >= hi.x &&
                              boxMax.y >= hi.y && boxMax.z >= hi.z;
        mAdapter.hasBox = true;
        mAdapter.boxMin = given && encloses ? boxMin : lo;
        mAdapter.boxMax = given && encloses ? boxMax : hi;
    }
    mIndex = std::make_unique<Index>(mAdapter);
}

PointKdTree::~PointKdTree() = default;

size_t PointKdTree::Knn(Vec3 query, size_t k, uint32_t* indices, float* squaredDistances) const {
    if (k == 0 || mAdapter.count == 0) return 0;
    nanoflann::KNNResultSet<float, uint32_t, size_t> result(k);
    result.init(indices, squaredDistances);
    mIndex->tree.findNeighbors(result, &query.x, nanoflann::SearchParams(32, 0.0f, true));
    return result.size();
}

bool PointKdTree::Nearest(Vec3 query, uint32_t& index, float& squaredDistance) const {
    squaredDistance = std::numeric_limits<float>::max();
    return Knn(query, 1, &index, &squaredDistance) == 1;
}

bool PointKdTree::NearestWithin(Vec3 query, float maxSquared, uint32_t& index, float& squaredDistance) const {
    if (mAdapter.count == 0 || !(maxSquared > 0)) return false;
    NearestWithinResultSet result(maxSquared);
    mIndex->tree.findNeighbors(result, &query.x, nanoflann::SearchParams(32, 0.0f, false));
    if (result.size() == 0) return false;
    index = result.Index();
    squaredDistance = result.worstDist();
    return true;
}

size_t PointKdTree::Radius(Vec3 query, float radius, std::vector<uint32_t>& indices,
                           std::vector<float>* squaredDistances) const {
    if (mAdapter.count == 0) return 0;
    AppendingResultSet result(radius * radius, indices, squaredDistances);
    mIndex->tree.findNeighbors(result, &query.x, nanoflann::SearchParams(32, kRadiusEps, false));
    return result.size();
}

}  // namespace LMX
