#include "framework/kdtree.h"

#include <algorithm>
#include <array>
#include <deque>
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

// The tree is nanoflann's own, built by our code: the same splits as its serial build, so every
// query answers exactly as a tree built by nanoflann would, in the same order. The top levels split
// with the whole team (parallel min/max and partition); the subtrees below are built each on its own
// thread with nanoflann's split routine, their nodes in arenas of ours.
struct PointKdTree::Index {
    using Node = Tree::Node;
    using BoundingBox = Tree::BoundingBox;
    using Offset = Tree::Offset;

    explicit Index(const nflann_V3Adapter& adapter)
        : tree(3, adapter,
               nanoflann::KDTreeSingleIndexAdaptorParams(kLeafSize,
                                                         nanoflann::KDTreeSingleIndexAdaptorFlags::SkipInitialBuildIndex)) {
        Build();
    }

    Tree tree;
    std::deque<Node> topNodes;
    std::vector<std::deque<Node>> arenas;

private:
    // A subtree left to one thread: its range, the box it starts from (ends as its points' box) and
    // its root once built.
    struct Job {
        Offset left, right;
        BoundingBox bbox;
        Node* root = nullptr;
    };
    // A node split by the whole team, finished once its children are built.
    struct Top {
        Node* node;
        int cutfeat;
        int child[2];  // >= 0: another Top; < 0: job -child - 1
    };
    std::vector<Job> mJobs;
    std::vector<Top> mTops;

    float Coord(Offset k, int d) const { return (&tree.dataset.points[tree.vAcc[k]].x)[d]; }

    void Build();
    int SplitTop(Offset left, Offset right, const BoundingBox& bbox, int depth, int maxDepth);
    Node* FinishTop(int top, BoundingBox& bbox);
    Node* Divide(std::deque<Node>& arena, Offset left, Offset right, BoundingBox& bbox);
    void ParallelMiddleSplit(Offset ind, size_t count, Offset& index, int& cutfeat, float& cutval,
                             const BoundingBox& bbox);
    template <typename GoesLeft>
    Offset ParallelPartition(Offset begin, Offset end, GoesLeft goesLeft);
};

void PointKdTree::Index::Build() {
    const size_t n = tree.dataset.kdtree_get_point_count();
    tree.m_size = n;
    tree.m_size_at_index_build = n;
    tree.vAcc.resize(n);
#pragma omp parallel for schedule(static) if (n > detail::kParallelMin) num_threads(::LMX::detail::ThreadCount())
    for (size_t i = 0; i < n; ++i) tree.vAcc[i] = static_cast<uint32_t>(i);
    if (n == 0) return;
    tree.computeBoundingBox(tree.root_bbox);

    // Split with the whole team until there are a few subtrees per thread.
    const int threads = detail::ThreadCount();
    int maxDepth = 0;
    while (threads > 1 && (1 << maxDepth) < 2 * threads && maxDepth < 16) ++maxDepth;
    const int root = SplitTop(0, n, tree.root_bbox, 0, maxDepth);

    arenas.resize(mJobs.size());
    // Each job's arena grows as its subtree is built: an allocation can fail on a worker thread.
    detail::ParallelFailure failure;
#pragma omp parallel for schedule(dynamic, 1) if (mJobs.size() > 1) num_threads(::LMX::detail::ThreadCount())
    for (size_t j = 0; j < mJobs.size(); ++j)
        failure.Run([&] { mJobs[j].root = Divide(arenas[j], mJobs[j].left, mJobs[j].right, mJobs[j].bbox); });
    failure.Rethrow();

    if (root >= 0) {
        tree.root_node = FinishTop(root, tree.root_bbox);
    } else {
        tree.root_node = mJobs[0].root;
        tree.root_bbox = mJobs[0].bbox;
    }
    mJobs.clear();
    mTops.clear();
}

// Returns the Top index of the node made for [left, right), or -(job + 1) when the range is left to
// a job.
int PointKdTree::Index::SplitTop(Offset left, Offset right, const BoundingBox& bbox, int depth, int maxDepth) {
    const size_t count = right - left;
    if (depth >= maxDepth || count <= std::max<size_t>(detail::kParallelMin, kLeafSize)) {
        mJobs.push_back(Job{left, right, bbox, nullptr});
        return -static_cast<int>(mJobs.size());
    }
    Node* node = &topNodes.emplace_back();
    Offset idx = 0;
    int cutfeat = 0;
    float cutval = 0;
    ParallelMiddleSplit(left, count, idx, cutfeat, cutval, bbox);
    node->node_type.sub.divfeat = cutfeat;
    mTops.push_back(Top{node, cutfeat, {0, 0}});
    const int self = static_cast<int>(mTops.size()) - 1;

    BoundingBox leftBox(bbox);
    leftBox[cutfeat].high = cutval;
    BoundingBox rightBox(bbox);
    rightBox[cutfeat].low = cutval;
    const int a = SplitTop(left, left + idx, leftBox, depth + 1, maxDepth);
    const int b = SplitTop(left + idx, right, rightBox, depth + 1, maxDepth);
    mTops[self].child[0] = a;
    mTops[self].child[1] = b;
    return self;
}

// Links a top node to its built children and sets its split bounds and box as nanoflann does on the
// way back up its recursion.
PointKdTree::Index::Node* PointKdTree::Index::FinishTop(int top, BoundingBox& bbox) {
    const Top& t = mTops[top];
    BoundingBox boxes[2];
    Node* children[2];
    for (int c = 0; c < 2; ++c) {
        if (t.child[c] >= 0) {
            children[c] = FinishTop(t.child[c], boxes[c]);
        } else {
            const Job& job = mJobs[-t.child[c] - 1];
            children[c] = job.root;
            boxes[c] = job.bbox;
        }
    }
    t.node->child1 = children[0];
    t.node->child2 = children[1];
    t.node->node_type.sub.divlow = boxes[0][t.cutfeat].high;
    t.node->node_type.sub.divhigh = boxes[1][t.cutfeat].low;
    for (int i = 0; i < 3; ++i) {
        bbox[i].low = std::min(boxes[0][i].low, boxes[1][i].low);
        bbox[i].high = std::max(boxes[0][i].high, boxes[1][i].high);
    }
    return t.node;
}

// nanoflann's divideTree, with the nodes in the given arena.
PointKdTree::Index::Node* PointKdTree::Index::Divide(std::deque<Node>& arena, Offset left, Offset right,
                                                     BoundingBox& bbox) {
    Node* node = &arena.emplace_back();
    if (right - left <= kLeafSize) {
        node->child1 = node->child2 = nullptr;
        node->node_type.lr.left = left;
        node->node_type.lr.right = right;
        for (int i = 0; i < 3; ++i) bbox[i].low = bbox[i].high = Coord(left, i);
        for (Offset k = left + 1; k < right; ++k) {
            for (int i = 0; i < 3; ++i) {
                const float v = Coord(k, i);
                if (bbox[i].low > v) bbox[i].low = v;
                if (bbox[i].high < v) bbox[i].high = v;
            }
        }
        return node;
    }
    Offset idx;
    Tree::Dimension cutfeat;
    float cutval;
    tree.middleSplit_(tree, left, right - left, idx, cutfeat, cutval, bbox);
    node->node_type.sub.divfeat = cutfeat;
    BoundingBox leftBox(bbox);
    leftBox[cutfeat].high = cutval;
    node->child1 = Divide(arena, left, left + idx, leftBox);
    BoundingBox rightBox(bbox);
    rightBox[cutfeat].low = cutval;
    node->child2 = Divide(arena, left + idx, right, rightBox);
    node->node_type.sub.divlow = leftBox[cutfeat].high;
    node->node_type.sub.divhigh = rightBox[cutfeat].low;
    for (int i = 0; i < 3; ++i) {
        bbox[i].low = std::min(leftBox[i].low, rightBox[i].low);
        bbox[i].high = std::max(rightBox[i].high, leftBox[i].high);
    }
    return node;
}

// nanoflann's middleSplit_ with its scans done by the whole team. Its min/max fold starts from the
// range's first value and skips NaN after it: kept, so NaN coordinates split as they would serially.
void PointKdTree::Index::ParallelMiddleSplit(Offset ind, size_t count, Offset& index, int& cutfeat, float& cutval,
                                             const BoundingBox& bbox) {
    const float kEps = 0.00001f;
    float maxSpan = bbox[0].high - bbox[0].low;
    for (int i = 1; i < 3; ++i) maxSpan = std::max(maxSpan, bbox[i].high - bbox[i].low);

    float lo[3], hi[3];
    for (int d = 0; d < 3; ++d) lo[d] = hi[d] = Coord(ind, d);
    const size_t blocks = detail::BlockCount(count);
    std::vector<std::array<float, 6>> partial(blocks);
#pragma omp parallel for schedule(static) num_threads(::LMX::detail::ThreadCount())
    for (size_t b = 0; b < blocks; ++b) {
        std::array<float, 6> r;
        for (int d = 0; d < 3; ++d) r[d] = lo[d], r[3 + d] = hi[d];
        const size_t end = std::min(count, (b + 1) * detail::kBlock);
        for (size_t k = b * detail::kBlock; k < end; ++k) {
            const Vec3& p = tree.dataset.points[tree.vAcc[ind + k]];
            const float v[3] = {p.x, p.y, p.z};
            for (int d = 0; d < 3; ++d) {
                if (v[d] < r[d]) r[d] = v[d];
                if (v[d] > r[3 + d]) r[3 + d] = v[d];
            }
        }
        partial[b] = r;
    }
    for (const auto& r : partial) {
        for (int d = 0; d < 3; ++d) {
            if (r[d] < lo[d]) lo[d] = r[d];
            if (r[3 + d] > hi[d]) hi[d] = r[3 + d];
        }
    }

    float maxSpread = -1;
    cutfeat = 0;
    for (int i = 0; i < 3; ++i) {
        const float span = bbox[i].high - bbox[i].low;
        if (span > (1 - kEps) * maxSpan) {
            const float spread = hi[i] - lo[i];
            if (spread > maxSpread) {
                cutfeat = i;
                maxSpread = spread;
            }
        }
    }
    const float splitVal = (bbox[cutfeat].low + bbox[cutfeat].high) / 2;
    if (splitVal < lo[cutfeat])
        cutval = lo[cutfeat];
    else if (splitVal > hi[cutfeat])
        cutval = hi[cutfeat];
    else
        cutval = splitVal;

    const int f = cutfeat;
    const float c = cutval;
    const Offset lim1 = ParallelPartition(ind, ind + count, [&](uint32_t i) { return (&tree.dataset.points[i].x)[f] < c; }) - ind;
    const Offset lim2 =
        ParallelPartition(ind + lim1, ind + count, [&](uint32_t i) { return (&tree.dataset.points[i].x)[f] <= c; }) - ind;
    if (lim1 > count / 2)
        index = lim1;
    else if (lim2 < count / 2)
        index = lim2;
    else
        index = count / 2;
}

// The permutation that nanoflann's two-pointer partition makes, made in parallel: the k-th element
// of the left part that does not go left (counting up) trades places with the k-th element of the
// right part that does (counting down). Returns the first position of the right part.
template <typename GoesLeft>
PointKdTree::Index::Offset PointKdTree::Index::ParallelPartition(Offset begin, Offset end, GoesLeft goesLeft) {
    uint32_t* v = tree.vAcc.data();
    const size_t n = end - begin;
    size_t leftCount = 0;
#pragma omp parallel for schedule(static) reduction(+ : leftCount) num_threads(::LMX::detail::ThreadCount())
    for (size_t k = 0; k < n; ++k) leftCount += goesLeft(v[begin + k]) ? 1 : 0;
    const Offset split = begin + leftCount;
    std::vector<uint32_t> strayLeft, strayRight;
    detail::ParallelSelect(split - begin, strayLeft, [&](size_t k) { return !goesLeft(v[begin + k]); });
    detail::ParallelSelect(end - split, strayRight, [&](size_t k) { return goesLeft(v[split + k]); });
    const size_t pairs = std::min(strayLeft.size(), strayRight.size());
#pragma omp parallel for schedule(static) if (pairs > detail::kParallelMin) num_threads(::LMX::detail::ThreadCount())
    for (size_t k = 0; k < pairs; ++k)
        std::swap(v[begin + strayLeft[k]], v[split + strayRight[strayRight.size() - 1 - k]]);
    return split;
}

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
