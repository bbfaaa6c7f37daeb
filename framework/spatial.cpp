/*
 * Measures point arrays and meshes: neighbour claiming, mean spacing, nearest hits, boxes, centres
 * and pixel selections. Work is cut into fixed blocks or batches whose partial results are
 * combined serially in index order, so sums and first-wins choices do not depend on the number of
 * threads; boxes use a min/max reduction instead. Marking and merging share one claiming routine,
 * the box functions over points share one template, and the mesh-level functions feed their data
 * into the point-level ones. Distances are compared squared, and the root is taken only where a
 * length is reported.
 */
#include "framework/spatial.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <omp.h>

#include "framework/mesh_parallel.h"
#include "framework/scratch.h"

namespace LMX {

using detail::BlockCount;
using detail::kBlock;
using detail::kParallelMin;

namespace {

// The "no answer" value of the float results. It compares unequal even to itself, so callers have
// to test with std::isnan rather than ==.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kFloatMax = std::numeric_limits<float>::max();

// Greedy claiming in index order: every point not yet claimed claims the unclaimed points of its
// radius neighbourhood (itself aside). The queries of a block run in parallel ahead of the ordered
// pass that applies them; a query whose point was claimed meanwhile is simply not used.
template <typename OnClaim>
uint64_t ClaimNeighbourhoods(const PointKdTree& tree, float radius, OnClaim onClaim) {
    // Example: points at x = 0, 1, 2 with radius 1.5. Point 0 claims 1, point 1 is skipped because
    // it is claimed, and point 2 finds only the claimed 1, so the total is 1.
    const size_t n = tree.Size();
    if (n == 0) return 0;
    const Vec3* p = tree.Points();
    // One byte per point. The parallel queries only read it and the serial pass alone writes it,
    // so no locking is needed.
    detail::Scratch<uint8_t> claimed(n, 0);
    constexpr size_t kBatch = size_t{1} << 16;
    // Also the size of found: the team never exceeds this number, so omp_get_thread_num() stays a
    // valid index into it.
    const int threads = n > kParallelMin ? detail::ThreadCount() : 1;
    std::vector<std::vector<uint32_t>> found(static_cast<size_t>(threads));
    // Per point of the batch: which thread's list holds its neighbours, where, and how many.
    std::vector<uint32_t> owner(kBatch), begin(kBatch), count(kBatch);
    uint64_t total = 0;
    for (size_t start = 0; start < n; start += kBatch) {
        const size_t end = std::min(n, start + kBatch);
        // Drops the previous batch's hits but keeps the capacity, so later batches seldom
        // allocate.
        for (auto& f : found) f.clear();
#pragma omp parallel for schedule(dynamic, 256) num_threads(threads)
        for (size_t i = start; i < end; ++i) {
            const size_t local = i - start;
            count[local] = 0;
            // Claims from earlier batches save the query here. Owner and begin then keep stale
            // values, which is harmless because a claim is never undone and the ordered pass skips
            // the point too.
            if (claimed[i]) continue;
            const int t = omp_get_thread_num();
            std::vector<uint32_t>& list = found[static_cast<size_t>(t)];
            owner[local] = static_cast<uint32_t>(t);
            // Taken before Radius appends to the list. An offset is stored, not a pointer, since a
            // later append by the same thread may move the storage.
            begin[local] = static_cast<uint32_t>(list.size());
            count[local] = static_cast<uint32_t>(tree.Radius(p[i], radius, list));
        }
        // Must stay serial and ascending: whether point i may claim depends on the claims of all
        // points before it.
        for (size_t i = start; i < end; ++i) {
            if (claimed[i]) continue;
            const size_t local = i - start;
            const uint32_t* list = found[owner[local]].data() + begin[local];
            for (uint32_t c = 0; c < count[local]; ++c) {
                const uint32_t a = list[c];
                if (a == i || claimed[a]) continue;
                claimed[a] = 1;
                onClaim(a, static_cast<uint32_t>(i));
                ++total;
            }
        }
    }
    return total;
}

// Sum over fixed blocks, then over the blocks in order: the same result on any number of threads.
template <typename BlockSum>
double OrderedSum(size_t n, BlockSum blockSum) {
    // Floating-point addition depends on grouping, so the grouping is tied to kBlock and not to
    // the thread count. The min below cuts the last block at n.
    const size_t blocks = BlockCount(n);
    std::vector<double> sums(blocks, 0.0);
#pragma omp parallel for schedule(dynamic, 4) if (n > kParallelMin) num_threads(::LMX::detail::ThreadCount())
    for (size_t b = 0; b < blocks; ++b) sums[b] = blockSum(b * kBlock, std::min(n, (b + 1) * kBlock));
    double s = 0;
    for (double v : sums) s += v;
    return s;
}

}  // namespace

// ---- KD-tree queries --------------------------------------------------------------------------

float KnnMeanDistance(const PointKdTree& tree, const std::vector<Vec3>& points, size_t k, uint64_t stride) {
    if (points.empty() || k == 0) return kNaN;
    // Asking for more neighbours than there are points could make every query fall short when the
    // tree holds these same points, and short queries are discarded below.
    k = std::min(k, points.size());
    const uint64_t step = stride + 1;
    // Example: 10 points with stride 2 give step 3 and 9 / 3 + 1 = 4 visits, at points 0, 3, 6 and
    // 9.
    const size_t visits = static_cast<size_t>((points.size() - 1) / step + 1);
    const size_t blocks = BlockCount(visits);
    std::vector<double> sums(blocks, 0.0);
    std::vector<uint64_t> counts(blocks, 0);
#pragma omp parallel if (visits > 256) num_threads(::LMX::detail::ThreadCount())
    {
        // Declared inside the parallel region so that each thread has its own query buffers,
        // reused over all its blocks.
        std::vector<uint32_t> idx(k);
        std::vector<float> dist(k);
#pragma omp for schedule(dynamic, 1)
        for (size_t b = 0; b < blocks; ++b) {
            double s = 0;
            uint64_t c = 0;
            const size_t end = std::min(visits, (b + 1) * kBlock);
            for (size_t v = b * kBlock; v < end; ++v) {
                // A query with fewer than k hits is left out of both sum and count, so the mean
                // covers full neighbourhoods only. If no query is full, count stays 0 and the
                // result is NaN.
                if (tree.Knn(points[v * step], k, idx.data(), dist.data()) != k) continue;
                for (size_t j = 0; j < k; ++j) s += std::sqrt(dist[j]);
                c += k;
            }
            sums[b] = s;
            counts[b] = c;
        }
    }
    double sum = 0;
    uint64_t count = 0;
    for (size_t b = 0; b < blocks; ++b) {
        sum += sums[b];
        count += counts[b];
    }
    return count == 0 ? kNaN : static_cast<float>(sum / static_cast<double>(count));
}

// Each iteration writes only its own two elements, so the loop needs no synchronisation. A
// distance of 0 can mean an exact hit or no hit; only an index of -1 tells them apart.
void FindNearestPoints(const PointKdTree& tree, const LMXMesh& query, std::vector<int32_t>& indices,
                       std::vector<float>& distances) {
    const size_t n = query.vertices.size();
    indices.assign(n, -1);
    distances.assign(n, 0.0f);
    const Vec3* q = query.vertices.data();
#pragma omp parallel for schedule(dynamic, 1024) if (n > 1024) num_threads(::LMX::detail::ThreadCount())
    for (size_t i = 0; i < n; ++i) {
        uint32_t index;
        float d2;
        if (tree.Nearest(q[i], index, d2)) {
            indices[i] = static_cast<int32_t>(index);
            distances[i] = std::sqrt(d2);
        }
    }
}

size_t FindRadiusNeighbours(const PointKdTree& tree, Vec3 point, float radius, std::vector<uint32_t>& out) {
    return tree.Radius(point, radius, out);
}

// The mask is set from the serial claiming pass, so two threads never touch it at once. Points
// that claim others stay unmarked: clearing the marked ones leaves one representative per
// neighbourhood.
void MarkPointsWithinRadius(const PointKdTree& tree, float radius, BitMask& mask) {
    mask.Assign(tree.Size(), false);
    ClaimNeighbourhoods(tree, radius, [&](uint32_t a, uint32_t) { mask.Set(a); });
}

// Starts as the identity, then redirects claimed points. With points at x = 0, 1, 2 and distance
// 1.5 the map becomes {0, 0, 2} and 1 is returned. A claiming point cannot be claimed later:
// distance is symmetric, so it would already have claimed that later point itself.
uint64_t BuildMergeMap(const PointKdTree& tree, float distance, std::vector<uint32_t>& map) {
    const size_t n = tree.Size();
    map.resize(n);
    for (size_t i = 0; i < n; ++i) map[i] = static_cast<uint32_t>(i);
    return ClaimNeighbourhoods(tree, distance, [&](uint32_t a, uint32_t i) { map[a] = i; });
}

// ---- Spacing ----------------------------------------------------------------------------------

float ComputeAveragePointSpacing(const LMXMesh& mesh, Vec3 boxMin, Vec3 boxMax, uint64_t sampleCount) {
    const uint64_t n = mesh.vertices.size();
    // Example: 1000 vertices and 100 samples give stride 10; KnnMeanDistance steps by 11 and
    // visits 91 vertices. A count of 0, or one not below n, gives stride 1, which visits every
    // second vertex.
    const uint64_t stride = (sampleCount > 0 && sampleCount < n) ? n / sampleCount : 1;
    const PointKdTree tree(mesh, boxMin, boxMax);
    return KnnMeanDistance(tree, mesh.vertices, 10, stride);
}

// With faces the answer is the mean edge length, and the box and sampleCount play no part; an edge
// shared by two faces counts twice. Without faces it is the neighbour distance, which includes
// each point's own zero, so the two measures differ in scale for the same vertices.
float LMXMeshExt::GetAveragePointDistance(Vec3 lo, Vec3 hi, uint64_t sampleCount) const {
    if (vertices.empty()) return kNaN;
    if (faces.empty()) return ComputeAveragePointSpacing(*this, lo, hi, sampleCount);
    std::vector<Vec3> lengths;
    ComputeFaceEdgeLengths(lengths, *this, faces);
    return MeanOfComponents(lengths);
}

float LMXMeshExt::GetAveragePointDistance(uint64_t sampleCount) const {
    return GetAveragePointDistance(boxMin, boxMax, sampleCount);
}

// Works in two passes: select the usable faces, then measure them in parallel into a result of
// known size. out[j] belongs to face kept[j], so once a face is left out, positions in out no
// longer match positions in faces.
void ComputeFaceEdgeLengths(std::vector<Vec3>& out, const LMXMesh& mesh, const std::vector<Face>& faces) {
    const size_t n = mesh.vertices.size();
    const Vec3* v = mesh.vertices.data();
    const Face* f = faces.data();
    auto valid = [&](size_t i) { return f[i][0] < n && f[i][1] < n && f[i][2] < n; };
    std::vector<uint32_t> kept;
    detail::ParallelSelect(faces.size(), kept, valid);
    out.resize(kept.size());
    const size_t m = kept.size();
    Vec3* o = out.data();
#pragma omp parallel for schedule(static) if (m > kParallelMin) num_threads(::LMX::detail::ThreadCount())
    for (size_t j = 0; j < m; ++j) {
        const Face& c = f[kept[j]];
        const Vec3 a = v[c[0]], b = v[c[1]], d = v[c[2]];
        o[j] = {Length(a - b), Length(b - d), Length(d - a)};
    }
}

// Adds in double, because a float total would lose small terms over a large array. Example: {1, 2,
// 3} and {4, 5, 6} give 21 / 6 = 3.5.
float MeanOfComponents(const std::vector<Vec3>& array) {
    if (array.empty()) return kNaN;
    const Vec3* a = array.data();
    const double s = OrderedSum(array.size(), [&](size_t lo, size_t hi) {
        double t = 0;
        for (size_t i = lo; i < hi; ++i) t += static_cast<double>(a[i].x) + a[i].y + a[i].z;
        return t;
    });
    return static_cast<float>(s / (3.0 * static_cast<double>(array.size())));
}

// ---- Linear search ----------------------------------------------------------------------------

int64_t FindNearestVertex(Vec3 q, const LMXMesh& mesh, float maxDistance) {
    const size_t n = mesh.vertices.size();
    if (n == 0) return -1;
    // Squared to match d2: a maxDistance of 2 becomes 4, and a vertex exactly 2 away is rejected
    // by the strict comparison. The largest float is kept as it is, since its square would
    // overflow to infinity.
    const float limit = maxDistance == kFloatMax ? kFloatMax : maxDistance * maxDistance;
    // A hit this close ends the search.
    constexpr float kExact = 1e-10f;
    const Vec3* v = mesh.vertices.data();
    auto d2 = [&](size_t i) {
        const float dx = v[i].x - q.x, dy = v[i].y - q.y, dz = v[i].z - q.z;
        return dx * dx + dy * dy + dz * dz;
    };
    // Chunks in order, each searched in parallel blocks; the scan ends after the chunk that holds
    // the first near-exact hit, which is then the answer (every earlier vertex was farther).
    constexpr size_t kChunk = size_t{1} << 20;
    float best = limit;
    int64_t answer = -1;
    for (size_t start = 0; start < n; start += kChunk) {
        const size_t end = std::min(n, start + kChunk);
        const size_t blocks = BlockCount(end - start);
        std::vector<float> blockBest(blocks, limit);
        std::vector<int64_t> blockIndex(blocks, -1);
#pragma omp parallel for schedule(static) if (end - start > kParallelMin) num_threads(::LMX::detail::ThreadCount())
        for (size_t b = 0; b < blocks; ++b) {
            // Only vertices strictly within the limit are candidates; the first of equals wins.
            float bb = limit;
            int64_t bi = -1;
            const size_t hi = std::min(end, start + (b + 1) * kBlock);
            for (size_t i = start + b * kBlock; i < hi; ++i) {
                const float d = d2(i);
                // False for a NaN distance, so a vertex with a NaN coordinate is never chosen.
                if (d < bb) {
                    bb = d;
                    bi = static_cast<int64_t>(i);
                    // kExact is a squared distance, so this means closer than about 0.00001 units.
                    // The break ends this block only; the other blocks of the chunk still run.
                    if (bb < kExact) break;
                }
            }
            blockBest[b] = bb;
            blockIndex[b] = bi;
        }
        for (size_t b = 0; b < blocks; ++b) {
            // Skips blocks without a candidate. The strict comparison in ascending block order
            // keeps the lowest index among equally near vertices, whichever thread finished first.
            if (blockIndex[b] < 0 || !(blockBest[b] < best)) continue;
            best = blockBest[b];
            answer = blockIndex[b];
            if (best < kExact) return answer;
        }
    }
    return answer;
}

// ---- Boxes and centres ------------------------------------------------------------------------

namespace {
// Starts from an inverted box that the first ordinary point replaces. With no points it would stay
// inverted, so callers have to handle empty input. A NaN coordinate is ignored, because std::min
// and std::max return their first argument when the comparison fails; swapping the arguments would
// let NaN in.
template <typename Point>
void BoxOf(Vec3& min, Vec3& max, size_t n, Point point) {
    float minX = kFloatMax, minY = kFloatMax, minZ = kFloatMax;
    float maxX = -kFloatMax, maxY = -kFloatMax, maxZ = -kFloatMax;
#pragma omp parallel for reduction(min : minX, minY, minZ) reduction(max : maxX, maxY, maxZ) if (n > kParallelMin) num_threads(::LMX::detail::ThreadCount())
    for (size_t i = 0; i < n; ++i) {
        const Vec3 p = point(i);
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        minZ = std::min(minZ, p.z);
        maxX = std::max(maxX, p.x);
        maxY = std::max(maxY, p.y);
        maxZ = std::max(maxZ, p.z);
    }
    min = {minX, minY, minZ};
    max = {maxX, maxY, maxZ};
}
}  // namespace

// Makes no check for n = 0, which yields the inverted box; ComputeBoundingBox tests for empty
// input before calling.
void detail::PointsBox(const Vec3* points, size_t n, Vec3& min, Vec3& max) {
    BoxOf(min, max, n, [points](size_t i) { return points[i]; });
}

void ComputeBoundingBox(Vec3& min, Vec3& max, const std::vector<Vec3>& points) {
    if (points.empty()) {
        min = max = {kNaN, kNaN, kNaN};
        return;
    }
    detail::PointsBox(points.data(), points.size(), min, max);
}

void ComputeBoundingBox2D(Vec2& min, Vec2& max, const std::vector<Vec2>& points) {
    if (points.empty()) {
        min = max = {kNaN, kNaN};
        return;
    }
    const Vec2* p = points.data();
    Vec3 lo, hi;
    // Borrows the 3D routine with z fixed at 0, and the z range is dropped afterwards.
    BoxOf(lo, hi, points.size(), [p](size_t i) { return Vec3{p[i].x, p[i].y, 0}; });
    min = {lo.x, lo.y};
    max = {hi.x, hi.y};
}

// Transforms every point rather than the corners of an existing box, so the result fits tightly
// under rotation. Empty input takes the plain path to get its NaN box.
void ComputeTransformedBoundingBox(Vec3& min, Vec3& max, const std::vector<Vec3>& points, const Mat4& m) {
    if (IsIdentity(m) || points.empty()) {
        ComputeBoundingBox(min, max, points);
        return;
    }
    const Vec3* p = points.data();
    BoxOf(min, max, points.size(), [&](size_t i) { return Mat4TransformPoint(m, p[i]); });
}

// Three running sums in double, kept per block and added in block order for a repeatable result.
// Unlike in the box functions, a single NaN coordinate makes that component of the centre NaN.
void ComputeCentroid(Vec3& out, const std::vector<Vec3>& points) {
    const size_t n = points.size();
    if (n == 0) {
        out = {kNaN, kNaN, kNaN};
        return;
    }
    const Vec3* p = points.data();
    double sx = 0, sy = 0, sz = 0;
    const size_t blocks = BlockCount(n);
    std::vector<double> bx(blocks), by(blocks), bz(blocks);
#pragma omp parallel for schedule(static) if (n > kParallelMin) num_threads(::LMX::detail::ThreadCount())
    for (size_t b = 0; b < blocks; ++b) {
        double x = 0, y = 0, z = 0;
        const size_t end = std::min(n, (b + 1) * kBlock);
        for (size_t i = b * kBlock; i < end; ++i) {
            x += p[i].x;
            y += p[i].y;
            z += p[i].z;
        }
        bx[b] = x, by[b] = y, bz[b] = z;
    }
    for (size_t b = 0; b < blocks; ++b) sx += bx[b], sy += by[b], sz += bz[b];
    const double dn = static_cast<double>(n);
    out = {static_cast<float>(sx / dn), static_cast<float>(sy / dn), static_cast<float>(sz / dn)};
}

// Reads the stored boxMin and boxMax, not the vertices, so these must be current. The result
// encloses the transformed boxes and may be larger than a tight box around rotated vertices.
bool ComputeMeshesBoundingBox(Vec3& min, Vec3& max, const std::vector<LMXMeshExt*>& meshes) {
    std::vector<Vec3> corners;
    for (const LMXMeshExt* mesh : meshes) {
        if (mesh == nullptr || mesh->vertices.empty()) continue;
        const Mat4 m = mesh->GetModelMatrix();
        const Vec3 lo = mesh->boxMin, hi = mesh->boxMax;
        // All eight corners: a rotated box reaches beyond its two transformed extreme corners.
        for (int c = 0; c < 8; ++c) {
            // The bits of c choose the high or low side for x, y and z: c = 5 (binary 101) gives
            // hi.x, lo.y, hi.z.
            const Vec3 corner{(c & 1) ? hi.x : lo.x, (c & 2) ? hi.y : lo.y, (c & 4) ? hi.z : lo.z};
            corners.push_back(Mat4TransformPoint(m, corner));
        }
    }
    if (corners.empty()) return false;
    ComputeBoundingBox(min, max, corners);
    return true;
}

// Adds up one mean normal per mesh without normalising it first, so a mesh with scattered normals
// weighs less than a flat one, while the vertex count gives no extra weight.
bool ComputeAverageNormal(Vec3& out, const std::vector<LMXMeshExt*>& meshes) {
    if (meshes.empty()) return false;
    Vec3 sum{0, 0, 0};
    for (const LMXMeshExt* mesh : meshes) {
        if (mesh == nullptr || mesh->vertices.empty()) continue;
        Vec3 m;
        ComputeCentroid(m, mesh->normals);
        // The centroid is NaN for a mesh without normals and zero when they cancel out. One NaN
        // added to the sum would spoil the result for all meshes.
        if (std::isnan(m.x) || std::isnan(m.y) || std::isnan(m.z) || m == Vec3{0, 0, 0}) continue;
        // Only the 3x3 part is applied: a direction must not be shifted by the mesh's translation.
        sum += Mat3TransformVector(Mat4UpperLeft(mesh->GetModelMatrix()), m);
    }
    // Also reached when the meshes' directions cancel exactly; returning here avoids dividing by a
    // zero length.
    if (sum == Vec3{0, 0, 0}) return false;
    out = sum / Length(sum);
    return true;
}

// Example: {3, 0, 4} becomes {0.6, 0, 0.8} and 5 is returned. A return of 0 tells the caller that
// v no longer holds a usable direction.
float Vec3Normalize(Vec3& v) {
    const float len = Length(v);
    v = v / len;
    return len;
}

// ---- Screen-space selection -------------------------------------------------------------------

namespace {
// A corner coordinate as a whole pixel of the view: negative (or NaN) gives 0, never a wrapped value.
double PixelCoord(float c) {
    // Written as a negated comparison so that NaN, which fails every comparison, also ends here.
    // Ordinary values lose their fraction: 12.9 gives 12.
    if (!(c > 0)) return 0.0;
    if (c >= 4294967295.0f) return 4294967295.0;
    return std::trunc(static_cast<double>(c));
}
}  // namespace

// Drops z and keeps positions, so an index selected from the 2D array also names the original 3D
// point.
void ToPoints2D(std::vector<Vec2>& out, const std::vector<Vec3>& points) {
    const size_t n = points.size();
    out.resize(n);
    const Vec3* p = points.data();
    Vec2* o = out.data();
#pragma omp parallel for schedule(static) if (n > kParallelMin) num_threads(::LMX::detail::ThreadCount())
    for (size_t i = 0; i < n; ++i) o[i] = {p[i].x, p[i].y};
}

// The corners may come in any order and are cut to whole pixels, but the points are not. Corners
// (10.7, 5.2) and (3.9, 8.8) select x from 3 to 10 and y from 5 to 8, bounds included, so a point
// at x = 10.4 is outside.
void SelectPointsInRect(std::vector<uint32_t>& out, const std::vector<Vec2>& points, Vec2 c1, Vec2 c2) {
    const double x1 = PixelCoord(c1.x), x2 = PixelCoord(c2.x), y1 = PixelCoord(c1.y), y2 = PixelCoord(c2.y);
    const double loX = std::min(x1, x2), hiX = std::max(x1, x2), loY = std::min(y1, y2), hiY = std::max(y1, y2);
    const Vec2* p = points.data();
    detail::ParallelSelect(points.size(), out, [&](size_t i) {
        const double x = p[i].x, y = p[i].y;
        return x >= loX && x <= hiX && y >= loY && y <= hiY;
    });
    out.shrink_to_fit();
}

void SelectPointsInCircle(std::vector<uint32_t>& out, const std::vector<Vec2>& points, Vec2 c1, Vec2 c2) {
    const double x1 = PixelCoord(c1.x), x2 = PixelCoord(c2.x), y1 = PixelCoord(c1.y), y2 = PixelCoord(c2.y);
    const double loX = std::min(x1, x2), hiX = std::max(x1, x2), loY = std::min(y1, y2), hiY = std::max(y1, y2);
    // The centre is cut to a whole pixel: a range of 0 to 5 gives 2. The radius is measured to the
    // high corner, the farther one after the cut (3 against 2), so all four corners stay inside.
    const double cx = loX + std::trunc((hiX - loX) * 0.5), cy = loY + std::trunc((hiY - loY) * 0.5);
    const double r2 = (hiX - cx) * (hiX - cx) + (hiY - cy) * (hiY - cy);
    const Vec2* p = points.data();
    detail::ParallelSelect(points.size(), out, [&](size_t i) {
        const double dx = p[i].x - cx, dy = p[i].y - cy;
        return dx * dx + dy * dy <= r2;
    });
    out.shrink_to_fit();
}

// Corners may come in any order. The boxes are disjoint only if one begins strictly past the
// other's end on some axis, so x ranges 0 to 4 and 4 to 9 still count as overlapping. Flat
// rectangles are rejected first, since the axis test alone would accept them.
bool RectsOverlap(Vec2 a1, Vec2 a2, Vec2 b1, Vec2 b2) {
    if (a1.x == a2.x || a1.y == a2.y || b1.x == b2.x || b1.y == b2.y) return false;
    const float aMinX = std::min(a1.x, a2.x), aMaxX = std::max(a1.x, a2.x);
    const float aMinY = std::min(a1.y, a2.y), aMaxY = std::max(a1.y, a2.y);
    const float bMinX = std::min(b1.x, b2.x), bMaxX = std::max(b1.x, b2.x);
    const float bMinY = std::min(b1.y, b2.y), bMaxY = std::max(b1.y, b2.y);
    return !(aMinX > bMaxX || bMinX > aMaxX || aMaxY < bMinY || aMinY > bMaxY);
}

}  // namespace LMX
