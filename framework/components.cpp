/*
 * Splits a mesh or a point cloud into connected components, measures them and separates the minor
 * ones from those to keep. Faces connect mesh vertices, and the measure is surface area; points
 * connect within a radius, and the measure is an area estimated from neighbour distances. Both
 * finders build flat neighbour lists and pass them to WalkComponents, which appends one component
 * after another. A component's label is also its index in the list and in measures, so sorting has
 * to reorder both together.
 */
#include "framework/components.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "framework/kdtree.h"
#include "framework/mesh_parallel.h"
#include "framework/scratch.h"
#include "framework/spatial.h"

namespace LMX {

using detail::kParallelMin;

namespace {

constexpr float kPi = 3.1415927f;

// Walks the components from each unlabelled seed in ascending order with an explicit stack.
// neighbours(p, visit) calls visit(q) for each neighbour of p in order; visit returns whether it
// labelled q. afterPoint(p) runs once p's neighbours are done.
template <typename Neighbours, typename AfterPoint>
void WalkComponents(size_t n, ComponentList& components, detail::Scratch<int32_t>& labels, Neighbours neighbours,
                    AfterPoint afterPoint) {
    labels.assign(n, -1);
    std::vector<uint32_t> stack;
    int32_t next = 0;
    // Seeds go upward, so component 0 is the one that holds vertex 0; FindMinorComponents relies
    // on this for its reference.
    for (size_t s = 0; s < n; ++s) {
        if (labels[s] != -1) continue;
        const int32_t label = next++;
        labels[s] = label;
        components.vertices.push_back(static_cast<uint32_t>(s));
        stack.push_back(static_cast<uint32_t>(s));
        while (!stack.empty()) {
            const uint32_t p = stack.back();
            stack.pop_back();
            neighbours(p, [&](uint32_t q) {
                if (labels[q] != -1) return false;
                // The label is set when a vertex is pushed, not when it is popped, so each vertex
                // enters the stack and the list once, however many neighbours lead to it.
                labels[q] = label;
                stack.push_back(q);
                components.vertices.push_back(q);
                return true;
            });
            afterPoint(p, label);
        }
        components.Close();
    }
}

}  // namespace

// A vertex that no valid face uses becomes a component of its own with measure 0. Without vertices
// or without faces both outputs stay as they were.
void FindMeshComponents(ComponentList& components, std::vector<float>& measures, const std::vector<Vec3>& vertices,
                        const std::vector<Face>& faces) {
    const size_t n = vertices.size();
    if (n == 0 || faces.empty()) return;
    components.clear();
    // The counting and the filling pass must skip the same faces, or the lists would not fit their
    // ranges.
    auto valid = [n](const Face& f) { return f[0] < n && f[1] < n && f[2] < n; };
    // Vertex-to-vertex lists in face order, repeats kept.
    detail::Scratch<uint64_t> start(n + 1, 0);
    // Each corner receives the other two, counted one slot ahead so that the running sum turns
    // counts into starts. A single face 0, 1, 2 gives 0, 2, 2, 2 and then 0, 2, 4, 6: vertex 1
    // owns entries 2 and 3.
    for (const Face& f : faces)
        if (valid(f))
            for (uint32_t c : f) start[c + 1] += 2;
    for (size_t v = 0; v < n; ++v) start[v + 1] += start[v];
    detail::Scratch<uint32_t> adjacent(start[n]);
    {
        // The next write position of each vertex; start itself must stay unchanged for the walk.
        detail::Scratch<uint64_t> fill(start.begin(), start.end() - 1);
        for (const Face& f : faces) {
            if (!valid(f)) continue;
            const uint32_t a = f[0], b = f[1], c = f[2];
            adjacent[fill[a]++] = b, adjacent[fill[a]++] = c;
            adjacent[fill[b]++] = a, adjacent[fill[b]++] = c;
            adjacent[fill[c]++] = a, adjacent[fill[c]++] = b;
        }
    }
    detail::Scratch<int32_t> labels;
    WalkComponents(
        n, components, labels,
        [&](uint32_t p, auto visit) {
            for (uint64_t k = start[p]; k < start[p + 1]; ++k) visit(adjacent[k]);
        },
        [](uint32_t, int32_t) {});
    measures.assign(components.size(), 0.0f);
    for (const Face& f : faces) {
        if (!valid(f)) continue;
        const int32_t l = labels[f[0]];
        if (labels[f[1]] != l || labels[f[2]] != l) continue;
        const Vec3 a = vertices[f[0]];
        // Half the length of the cross product is the triangle's area: edges (2, 0, 0) and (0, 3,
        // 0) add 0.5 * 6 = 3.
        measures[static_cast<size_t>(l)] += 0.5f * Length(Cross(vertices[f[1]] - a, vertices[f[2]] - a));
    }
}

void FindPointComponents(ComponentList& components, std::vector<float>& measures, const std::vector<Vec3>& points,
                         float radius) {
    const size_t n = points.size();
    const PointKdTree tree(points);
    // Every point's neighbour list, computed once and in parallel into one array: a pass that counts,
    // then a pass that writes each list in place.
    detail::Scratch<uint64_t> begin(n + 1);
    begin[0] = 0;
#pragma omp parallel if (n > kParallelMin) num_threads(::LMX::detail::ThreadCount())
    {
        std::vector<uint32_t> found;
#pragma omp for schedule(dynamic, 1024)
        for (size_t i = 0; i < n; ++i) {
            found.clear();
            // Each point writes a slot of its own, so the threads need no lock.
            begin[i + 1] = tree.Radius(points[i], radius, found);
        }
    }
    // Counts become starts: 3, 1, 2 turn into 0, 3, 4, 6.
    for (size_t i = 0; i < n; ++i) begin[i + 1] += begin[i];
    detail::Scratch<uint32_t> lists(begin[n]);
#pragma omp parallel if (n > kParallelMin) num_threads(::LMX::detail::ThreadCount())
    {
        std::vector<uint32_t> found;
#pragma omp for schedule(dynamic, 1024)
        for (size_t i = 0; i < n; ++i) {
            found.clear();
            // The same query as in the counting pass, so the list has the length reserved for it,
            // and the ranges of different points do not overlap.
            tree.Radius(points[i], radius, found);
            std::copy(found.begin(), found.end(), lists.begin() + static_cast<std::ptrdiff_t>(begin[i]));
        }
    }
    measures.clear();
    components.clear();
    detail::Scratch<int32_t> labels;
    // Distances to the points that p labels, for the component's area estimate.
    uint32_t labelled = 0;
    float distanceSum = 0;
    WalkComponents(
        n, components, labels,
        [&](uint32_t p, auto visit) {
            // These two totals belong to the point being expanded; the second lambda reads them
            // right after this one, before the next point resets them.
            labelled = 0;
            distanceSum = 0;
            const Vec3 a = points[p];
            for (uint64_t k = begin[p]; k < begin[p + 1]; ++k) {
                const uint32_t q = lists[k];
                // Only newly labelled points count, so a point adds its distance once in the whole
                // walk, and p, labelled already, does not count as its own neighbour.
                if (!visit(q)) continue;
                const Vec3 b = points[q];
                const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
                distanceSum += std::sqrt(dx * dx + dy * dy + dz * dz);
                ++labelled;
            }
        },
        [&](uint32_t, int32_t label) {
            // Labels arrive in ascending order, so one push is enough. It comes before the test
            // below so that a lone point also gets its entry, 0, and measures keeps pace with the
            // components.
            if (measures.size() <= static_cast<size_t>(label)) measures.push_back(0.0f);
            if (labelled > 0) {
                const float mean = distanceSum / static_cast<float>(labelled);
                // The area of a disc whose radius is the mean distance: two new points at
                // distances 1 and 3 give a mean of 2 and add about 12.57.
                measures[static_cast<size_t>(label)] += kPi * mean * mean;
            }
        });
}

// Sorts indices first and rebuilds both lists from them, so each component keeps its measure.
// Equal measures come out in no promised order, and lists of different lengths are left alone.
void SortComponentsByMeasure(ComponentList& components, std::vector<float>& measures) {
    const size_t count = measures.size();
    if (components.size() != count) return;
    std::vector<uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    // Largest first; NaN measures sort last so that the ordering stays strict.
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const float ma = measures[a], mb = measures[b];
        if (std::isnan(mb)) return !std::isnan(ma);
        return ma > mb;
    });
    ComponentList sorted;
    sorted.vertices.reserve(components.vertices.size());
    sorted.starts.reserve(count + 1);
    std::vector<float> sortedMeasures(count);
    for (size_t i = 0; i < count; ++i) {
        const auto c = components[order[i]];
        sorted.vertices.insert(sorted.vertices.end(), c.begin(), c.end());
        sorted.Close();
        sortedMeasures[i] = measures[order[i]];
    }
    components = std::move(sorted);
    measures = std::move(sortedMeasures);
}

// On return components holds only the minor ones, while measures still covers all of them in
// sorted order: minor component i has measure kept + i. The result is the number of vertices in
// the minor ones.
uint64_t FindMinorComponents(ComponentList& components, std::vector<float>& measures, const LMXMeshExt& mesh,
                             uint32_t maxKept, float relativeMin, float absoluteMin) {
    if (mesh.vertices.empty()) return 0;
    components.clear();
    measures.clear();
    if (mesh.faces.empty()) {
        const float spacing = mesh.GetAveragePointDistance(Vec3{0, 0, 0}, Vec3{0, 0, 0}, 400);
        FindPointComponents(components, measures, mesh.vertices, 3.0f * spacing);
    } else {
        FindMeshComponents(components, measures, mesh.vertices, mesh.faces);
    }
    if (components.empty()) return 0;
    // The reference is the measure of the component that holds vertex 0, read before sorting.
    const float reference = measures[0];
    // The stricter of two limits, with relativeMin held to 0..1 and a negative absoluteMin taken
    // as 0. A reference of 200, relativeMin 0.1 and absoluteMin 5 give 20.
    const float threshold =
        std::max(std::min(std::max(relativeMin, 0.0f), 1.0f) * reference, std::max(absoluteMin, 0.0f));
    SortComponentsByMeasure(components, measures);
    size_t limit = components.size();
    // A maxKept of 0 means no limit on the count.
    if (maxKept != 0) limit = std::min<size_t>(limit, maxKept);
    size_t kept = limit;
    if (threshold > 0 && limit != 0) {
        for (size_t i = 0; i < limit; ++i)
            if (measures[i] < threshold) {
                // Measures descend, so the first one below the threshold ends the kept part: 90,
                // 30, 8, 2 with a threshold of 20 keeps two.
                kept = i;
                break;
            }
    }
    // Only the components from position kept on stay.
    ComponentList minor;
    const uint64_t from = components.starts[kept];
    minor.vertices.assign(components.vertices.begin() + static_cast<std::ptrdiff_t>(from), components.vertices.end());
    // Starts are shifted to fit the shortened vertex array: 0, 5, 8, 10 with one component kept
    // gives from = 5 and appends 3 and 5.
    for (size_t i = kept; i < components.size(); ++i) minor.starts.push_back(components.starts[i + 1] - from);
    components = std::move(minor);
    return components.vertices.size();
}

}  // namespace LMX
