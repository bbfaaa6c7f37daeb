/*
 * Sorts a mesh's triangles by the Morton code of their centres, builds a binary tree of boxes over
 * that order, and walks the tree for nearest-point, along-a-segment and within-a-distance queries.
 * The constructor drops unusable faces, codes and sorts the rest, copies their corners in sorted
 * order and hands keys and corners to the builder. A triangle's position in that order is its
 * slot: keys, corners and face indices share it, so a leaf is just a range of slots. The queries
 * read these arrays without changing them and keep their walk on a local stack.
 */
#include "analysis/triangle_bvh.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>

#include "framework/mesh_parallel.h"
#include "framework/scratch.h"

namespace LMX {

namespace {

constexpr uint32_t kLeafSize = 4;
// Popping one node and pushing its two children leaves at most one entry more than the depth.
// Codes have 63 bits, so a path holds at most 63 splits on a differing bit, and halving a run of
// equal codes adds about 30 more for 32-bit counts. That is some 94 entries, so the checks against
// this size do not drop nodes.
constexpr int kStackSize = 128;
// Ranges larger than this build their halves as parallel tasks.
constexpr uint32_t kTaskMin = 1u << 15;
// Morton codes: 21 bits per axis.
constexpr uint32_t kMortonCells = 1u << 21;

// A face with the Morton code of its centre; sorted by code, then by face.
struct Keyed {
    uint64_t code;
    uint32_t face;
    uint32_t pad;
};

inline float Axis(Vec3 v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

inline Vec3 MinOf(Vec3 a, Vec3 b) {
    return {a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z};
}
inline Vec3 MaxOf(Vec3 a, Vec3 b) {
    return {a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z};
}

// Starts inside out, so that the first Grow replaces both corners and growing by an untouched box
// changes nothing.
struct Box {
    Vec3 min{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
    Vec3 max{-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
             -std::numeric_limits<float>::max()};
    void Grow(Vec3 lo, Vec3 hi) {
        min = MinOf(min, lo);
        max = MaxOf(max, hi);
    }
    void Grow(const Box& b) { Grow(b.min, b.max); }
    bool Empty() const { return min.x > max.x; }
};

// Zero inside the box. On each axis at most one of the two differences is positive: for a box from
// 0 to 2 and q at 5 they are -5 and 3, which adds 9. No triangle in the box can be nearer than
// this, which is what lets the queries skip whole nodes.
inline float BoxSquaredDistance(Vec3 q, Vec3 min, Vec3 max) {
    const float dx = std::max(std::max(min.x - q.x, q.x - max.x), 0.0f);
    const float dy = std::max(std::max(min.y - q.y, q.y - max.y), 0.0f);
    const float dz = std::max(std::max(min.z - q.z, q.z - max.z), 0.0f);
    return dx * dx + dy * dy + dz * dz;
}

inline float SquaredLength(Vec3 v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

// Closest point of p on the segment a-b.
inline Vec3 ClosestOnSegment(Vec3 p, Vec3 a, Vec3 b) {
    const Vec3 ab = b - a;
    const float len2 = SquaredLength(ab);
    // A segment of no length, or a NaN, would spoil the division below.
    if (!(len2 > 0)) return a;
    const float t = std::clamp(DotOf(p - a, ab) / len2, 0.0f, 1.0f);
    return a + ab * t;
}

// The 21 low bits of v spread to every third bit.
inline uint64_t Spread3(uint32_t v) {
    // Each step halves the groups of bits and moves them apart, until two free bits follow each
    // one: 5 (binary 101) becomes 65 (binary 1000001). The mask keeps higher bits from spilling
    // into the other axes.
    uint64_t x = v & 0x1fffff;
    x = (x | x << 32) & 0x1f00000000ffffull;
    x = (x | x << 16) & 0x1f0000ff0000ffull;
    x = (x | x << 8) & 0x100f00f00f00f00full;
    x = (x | x << 4) & 0x10c30c30c30c30c3ull;
    x = (x | x << 2) & 0x1249249249249249ull;
    return x;
}

// Stable least-significant-digit radix sort by code (11 bits a pass; passes whose digit is the
// same for every key are skipped). Equal codes keep their order, so faces break ties.
void RadixSort(detail::Scratch<Keyed>& keys) {
    constexpr int kDigitBits = 11;
    constexpr size_t kBuckets = size_t{1} << kDigitBits;
    detail::Scratch<Keyed> other(keys.size());
    std::vector<size_t> counts(kBuckets);
    for (int shift = 0; shift < 63; shift += kDigitBits) {
        std::fill(counts.begin(), counts.end(), 0);
        for (const Keyed& k : keys) ++counts[(k.code >> shift) & (kBuckets - 1)];
        if (std::count(counts.begin(), counts.end(), keys.size()) == 1) continue;
        // Turns the counts into the position where each bucket starts: 3, 0, 2 becomes 0, 3, 3.
        size_t sum = 0;
        for (size_t& c : counts) {
            const size_t here = c;
            c = sum;
            sum += here;
        }
        for (const Keyed& k : keys) other[counts[(k.code >> shift) & (kBuckets - 1)]++] = k;
        keys.swap(other);
    }
}

// Builds the hierarchy over the triangles sorted by code: each range splits where the highest
// bit that differs between its first and last code changes (at its middle when all codes are
// equal); boxes are gathered on the way back up.
class Builder {
public:
    using Node = TriangleBvh::Node;
    Builder(const Keyed* keys, const TriangleBvh::Triangle* triangles, Node* nodes, std::atomic<uint32_t>& next)
        : mKeys(keys), mTriangles(triangles), mNodes(nodes), mNext(next) {}

    // Fills the node for slots begin to end (end excluded, never an empty range) and returns its
    // box, so a parent's box is joined from its children's without reading their nodes.
    Box Build(uint32_t node, uint32_t begin, uint32_t end) {
        Node& n = mNodes[node];
        Box box;
        if (end - begin <= kLeafSize) {
            for (uint32_t i = begin; i < end; ++i) {
                const TriangleBvh::Triangle& t = mTriangles[i];
                box.Grow(MinOf(MinOf(t.a, t.b), t.c), MaxOf(MaxOf(t.a, t.b), t.c));
            }
            n.first = begin;
            n.count = end - begin;
        } else {
            const uint32_t mid = Split(begin, end);
            // Children are taken as a pair because a node stores the left index alone. Relaxed
            // order is enough, since the counter only has to give distinct numbers. With tasks the
            // numbering may differ from run to run, but the tree's shape comes from the sorted
            // codes alone.
            const uint32_t left = mNext.fetch_add(2, std::memory_order_relaxed);
            n.first = left;
            n.count = 0;
            Box leftBox, rightBox;
            // The task writes leftBox in this call's frame, so the taskwait has to come before the
            // boxes are joined and the call returns.
            if (end - begin >= kTaskMin) {
#pragma omp task default(shared) firstprivate(left, begin, mid)
                leftBox = Build(left, begin, mid);
                rightBox = Build(left + 1, mid, end);
#pragma omp taskwait
            } else {
                leftBox = Build(left, begin, mid);
                rightBox = Build(left + 1, mid, end);
            }
            box = leftBox;
            box.Grow(rightBox);
        }
        n.min = box.min;
        n.max = box.max;
        return box;
    }

private:
    // Needs sorted keys. For codes 4, 5, 6, 7 the ends differ first in bit 1, and the first key
    // with that bit set is the third, so the range splits into 4, 5 and 6, 7. The first key has
    // the bit clear and the last has it set, so neither half is empty.
    uint32_t Split(uint32_t begin, uint32_t end) const {
        const uint64_t first = mKeys[begin].code, last = mKeys[end - 1].code;
        // Equal codes have no differing bit, and the shift below would be by -1.
        if (first == last) return begin + (end - begin) / 2;
        const int bit = 63 - std::countl_zero(first ^ last);
        const Keyed* at = std::partition_point(mKeys + begin, mKeys + end,
                                               [bit](const Keyed& k) { return ((k.code >> bit) & 1u) == 0; });
        return static_cast<uint32_t>(at - mKeys);
    }

    const Keyed* mKeys;
    const TriangleBvh::Triangle* mTriangles;
    Node* mNodes;
    std::atomic<uint32_t>& mNext;
};

}  // namespace

// Tests the regions around the triangle in turn: corner a, corner b, edge ab, corner c, edge ac,
// edge bc, and last the inside. Each test relies on the earlier ones having failed, so their order
// matters. The face and slot of the result stay kNoFace for the caller to fill in.
SurfaceHit ClosestPointOnTriangle(Vec3 p, Vec3 a, Vec3 b, Vec3 c) {
    SurfaceHit hit;
    auto done = [&](Vec3 point, bool interior) {
        hit.point = point;
        hit.squaredDistance = SquaredLength(p - point);
        hit.interior = interior;
        return hit;
    };
    const Vec3 ab = b - a, ac = c - a, ap = p - a;
    const float d1 = DotOf(ab, ap), d2 = DotOf(ac, ap);
    if (d1 <= 0 && d2 <= 0) return done(a, false);
    const Vec3 bp = p - b;
    const float d3 = DotOf(ab, bp), d4 = DotOf(ac, bp);
    if (d3 >= 0 && d4 <= d3) return done(b, false);
    // Not positive when p lies beyond edge ab. With a (0,0,0), b (4,0,0), c (0,4,0) and p
    // (1,-2,0), d1 is 4, d3 is -12 and vc is -128, so the point lies 4/16 along ab, at (1,0,0).
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) {
        // This is the squared length of ab, zero when a and b coincide.
        const float den = d1 - d3;
        return done(den > 0 ? a + ab * (d1 / den) : a, false);
    }
    const Vec3 cp = p - c;
    const float d5 = DotOf(ab, cp), d6 = DotOf(ac, cp);
    if (d6 >= 0 && d5 <= d6) return done(c, false);
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) {
        const float den = d2 - d6;
        return done(den > 0 ? a + ac * (d2 / den) : a, false);
    }
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
        const float den = (d4 - d3) + (d5 - d6);
        return done(den > 0 ? b + (c - b) * ((d4 - d3) / den) : b, false);
    }
    const float sum = va + vb + vc;
    if (!(sum > 0) || !std::isfinite(sum)) {
        // A degenerate triangle that no region above claimed: the nearest of its three edges.
        const Vec3 candidates[3] = {ClosestOnSegment(p, a, b), ClosestOnSegment(p, b, c), ClosestOnSegment(p, c, a)};
        Vec3 best = candidates[0];
        for (const Vec3& q : candidates)
            if (SquaredLength(p - q) < SquaredLength(p - best)) best = q;
        return done(best, false);
    }
    // The three areas become weights that sum to one. For the triangle (0,0,0), (4,0,0), (0,4,0)
    // and p (1,1,3), va, vb and vc are 128, 64 and 64, so v and w are 0.25 and the point is
    // (1,1,0).
    const float v = vb / sum, w = vc / sum;
    return done(a + ab * v + ac * w, true);
}

TriangleBvh::TriangleBvh(const std::vector<Vec3>& vertices, const std::vector<Face>& faces) {
    const size_t vertexCount = vertices.size();
    // Keeps every face index and slot below kNoFace.
    const size_t faceCount = std::min<size_t>(faces.size(), kNoFace - 1);
    // Boxes of the usable faces, in face order.
    const BitMask usable = detail::ParallelMask(faceCount, [&](size_t f) {
        const Face& face = faces[f];
        if (face[0] >= vertexCount || face[1] >= vertexCount || face[2] >= vertexCount) return false;
        return IsFinite(vertices[face[0]]) && IsFinite(vertices[face[1]]) && IsFinite(vertices[face[2]]);
    });
    std::vector<uint32_t> kept;
    kept.reserve(faceCount);
    detail::ParallelSelect(faceCount, kept, [&](size_t f) { return usable.Get(f); });
    const uint32_t n = static_cast<uint32_t>(kept.size());
    // Leaves mNodes empty, which the queries test before they read the root.
    if (n == 0) return;

    // The box of the face centres, then one Morton code per face.
    Box centres;
    for (uint32_t f : kept) {
        const Face& face = faces[f];
        const Vec3 c = (vertices[face[0]] + vertices[face[1]] + vertices[face[2]]) * (1.0f / 3.0f);
        centres.Grow(c, c);
    }
    const Vec3 extent = centres.max - centres.min;
    const float largest = std::max({extent.x, extent.y, extent.z});
    // One scale for the three axes keeps the cells cubic: the longest axis uses the full range,
    // one half as long about half of it. When all centres coincide the scale is 0, all codes are
    // equal and the builder halves by count.
    const float scale = largest > 0 ? float(kMortonCells - 1) / largest : 0.0f;
    detail::Scratch<Keyed> keys(n);
#pragma omp parallel for schedule(static) if (n > detail::kParallelMin) num_threads(detail::ThreadCount())
    for (uint32_t i = 0; i < n; ++i) {
        const Face& face = faces[kept[i]];
        const Vec3 c = (vertices[face[0]] + vertices[face[1]] + vertices[face[2]]) * (1.0f / 3.0f);
        const Vec3 q = (c - centres.min) * scale;
        auto cell = [](float v) { return uint32_t(std::clamp(v, 0.0f, float(kMortonCells - 1))); };
        // Interleaves the axes, x lowest: cell (1, 0, 1) gives 1 | 4 = 5.
        keys[i] = {Spread3(cell(q.x)) | Spread3(cell(q.y)) << 1 | Spread3(cell(q.z)) << 2, kept[i], 0};
    }
    RadixSort(keys);

    mTriangles.resize(n);
    mFaceIndex.resize(n);
#pragma omp parallel for schedule(static) if (n > detail::kParallelMin) num_threads(detail::ThreadCount())
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t f = keys[i].face;
        const Face& face = faces[f];
        mTriangles[i] = {vertices[face[0]], vertices[face[1]], vertices[face[2]]};
        mFaceIndex[i] = f;
    }

    // At most 2n - 1 nodes; the builder hands them out in pairs.
    detail::Scratch<Node> nodes(size_t(2) * n);
    // The root takes node 0, so the pairs start at 1.
    std::atomic<uint32_t> next{1};
    static_assert(sizeof(Node) == 32);
    Builder builder(keys.data(), mTriangles.data(), nodes.data(), next);
#pragma omp parallel if (n > kTaskMin) num_threads(detail::ThreadCount())
#pragma omp single
    // One thread starts the recursion; the others of the team run the tasks it creates.
    builder.Build(0, 0, n);
    nodes.resize(next.load());
    mNodes.swap(nodes);
}

TriangleBvh::~TriangleBvh() = default;

bool TriangleBvh::Corners(const SurfaceHit& hit, Vec3& a, Vec3& b, Vec3& c) const {
    // A hit without a face has slot kNoFace, which is beyond any slot held.
    if (hit.slot >= mTriangles.size()) return false;
    const Triangle& t = mTriangles[hit.slot];
    a = t.a, b = t.b, c = t.c;
    return true;
}

bool TriangleBvh::Closest(Vec3 q, SurfaceHit& hit, float maxSquaredDistance, uint32_t hint) const {
    return ClosestOf(q, hit, maxSquaredDistance, hint, [](uint32_t) { return true; });
}

bool TriangleBvh::Closest(Vec3 q, SurfaceHit& hit, float maxSquaredDistance, uint32_t hint,
                          const std::function<bool(uint32_t face)>& accept) const {
    return ClosestOf(q, hit, maxSquaredDistance, hint, accept);
}

template <class Accept>
bool TriangleBvh::ClosestOf(Vec3 q, SurfaceHit& hit, float maxSquaredDistance, uint32_t hint,
                            const Accept& accept) const {
    hit = SurfaceHit{};
    if (mNodes.empty() || !IsFinite(q) || !(maxSquaredDistance >= 0)) return false;
    float best = maxSquaredDistance;
    uint32_t bestFace = kNoFace;
    // The hint's face must pass accept as well, or a refused face could set the bound and hide the
    // right one.
    if (hint < mTriangles.size() && accept(mFaceIndex[hint])) {
        const Triangle& t = mTriangles[hint];
        SurfaceHit h = ClosestPointOnTriangle(q, t.a, t.b, t.c);
        if (h.squaredDistance <= best) {
            best = h.squaredDistance;
            bestFace = mFaceIndex[hint];
            h.slot = hint;
            hit = h;
        }
    }
    uint32_t stack[kStackSize];
    float stackDist[kStackSize];
    int top = 0;
    const float rootDist = BoxSquaredDistance(q, mNodes[0].min, mNodes[0].max);
    if (rootDist <= best) stack[top] = 0, stackDist[top++] = rootDist;
    while (top > 0) {
        --top;
        // The bound may have shrunk since the push. A node exactly at the bound is still searched,
        // because it may hold an equally near face with a lower index.
        if (stackDist[top] > best) continue;
        const Node& n = mNodes[stack[top]];
        if (n.count > 0) {
            for (uint32_t s = n.first; s < n.first + n.count; ++s) {
                const uint32_t face = mFaceIndex[s];
                if (!accept(face)) continue;
                const Triangle& t = mTriangles[s];
                SurfaceHit h = ClosestPointOnTriangle(q, t.a, t.b, t.c);
                // The tie rule makes the answer independent of the search order. It also admits a
                // face exactly at maxSquaredDistance, since bestFace is still kNoFace then.
                if (h.squaredDistance < best || (h.squaredDistance == best && face < bestFace)) {
                    best = h.squaredDistance;
                    bestFace = face;
                    h.slot = s;
                    hit = h;
                }
            }
            continue;
        }
        const Node& l = mNodes[n.first];
        const Node& r = mNodes[n.first + 1];
        const float dl = BoxSquaredDistance(q, l.min, l.max);
        const float dr = BoxSquaredDistance(q, r.min, r.max);
        // The nearer child goes on top, so it is searched first.
        const bool leftFirst = dl <= dr;
        const uint32_t nearNode = leftFirst ? n.first : n.first + 1, farNode = leftFirst ? n.first + 1 : n.first;
        const float nearDist = leftFirst ? dl : dr, farDist = leftFirst ? dr : dl;
        if (farDist <= best && top < kStackSize) stack[top] = farNode, stackDist[top++] = farDist;
        if (nearDist <= best && top < kStackSize) stack[top] = nearNode, stackDist[top++] = nearDist;
    }
    hit.face = bestFace;
    return bestFace != kNoFace;
}

namespace {

// Whether the segment from p along d (p + s d, 0 <= s <= 1) meets the box grown by slack.
inline bool SegmentMeetsBox(Vec3 p, Vec3 d, Vec3 min, Vec3 max, float slack) {
    // The part of the segment inside the slabs tested so far. With p.x 0, d.x 10, a box from 2 to
    // 4 and slack 1, x leaves 0.1 to 0.5; once enter passes leave, the segment misses the box.
    float enter = 0.0f, leave = 1.0f;
    for (int axis = 0; axis < 3; ++axis) {
        const float from = Axis(p, axis), step = Axis(d, axis);
        const float lo = Axis(min, axis) - slack, hi = Axis(max, axis) + slack;
        // Parallel to this slab: dividing by zero would give no usable range, so being between its
        // planes decides.
        if (step == 0.0f) {
            if (from < lo || from > hi) return false;
            continue;
        }
        float a = (lo - from) / step, b = (hi - from) / step;
        if (a > b) std::swap(a, b);
        enter = std::max(enter, a);
        leave = std::min(leave, b);
        if (enter > leave) return false;
    }
    return true;
}

}  // namespace

bool TriangleBvh::AnyAlong(Vec3 p, Vec3 q, float slack, uint32_t hint,
                           const std::function<bool(uint32_t face, Vec3 a, Vec3 b, Vec3 c)>& crosses) const {
    if (mNodes.empty() || !IsFinite(p) || !IsFinite(q) || !(slack >= 0)) return false;
    // Asked without any box test, so crosses may get a face far from the segment.
    if (hint < mTriangles.size()) {
        const Triangle& t = mTriangles[hint];
        if (crosses(mFaceIndex[hint], t.a, t.b, t.c)) return true;
    }
    const Vec3 d{q.x - p.x, q.y - p.y, q.z - p.z};
    uint32_t stack[kStackSize];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
        const Node& n = mNodes[stack[--top]];
        if (!SegmentMeetsBox(p, d, n.min, n.max, slack)) continue;
        // The box tested is the leaf's, so crosses also gets faces whose own box the segment
        // misses.
        if (n.count > 0) {
            for (uint32_t s = n.first; s < n.first + n.count; ++s) {
                if (s == hint) continue;
                const Triangle& t = mTriangles[s];
                if (crosses(mFaceIndex[s], t.a, t.b, t.c)) return true;
            }
            continue;
        }
        if (top + 2 <= kStackSize) {
            stack[top++] = n.first;
            stack[top++] = n.first + 1;
        }
    }
    return false;
}

void TriangleBvh::FacesWithin(Vec3 q, float squaredBound, std::vector<SurfaceHit>& out) const {
    out.clear();
    if (mNodes.empty() || !IsFinite(q) || !(squaredBound >= 0)) return;
    uint32_t stack[kStackSize];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
        const Node& n = mNodes[stack[--top]];
        // The bound is fixed here, so the order of the walk does not matter and both children are
        // pushed untested.
        if (BoxSquaredDistance(q, n.min, n.max) > squaredBound) continue;
        if (n.count > 0) {
            for (uint32_t s = n.first; s < n.first + n.count; ++s) {
                const Triangle& t = mTriangles[s];
                SurfaceHit h = ClosestPointOnTriangle(q, t.a, t.b, t.c);
                if (h.squaredDistance <= squaredBound) {
                    h.face = mFaceIndex[s];
                    h.slot = s;
                    out.push_back(h);
                }
            }
            continue;
        }
        if (top + 2 <= kStackSize) {
            stack[top++] = n.first;
            stack[top++] = n.first + 1;
        }
    }
    // Leaves are met in tree order. A face has one slot, so no two hits compare equal.
    std::sort(out.begin(), out.end(), [](const SurfaceHit& a, const SurfaceHit& b) { return a.face < b.face; });
}

}  // namespace LMX
