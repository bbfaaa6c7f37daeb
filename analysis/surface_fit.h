// How well points lie on fixed surfaces: the distances of the points (or an even sample of them)
// to the nearest fixed triangle, or to the nearest fixed point where a fixed mesh has no faces, all
// in world coordinates. The alignment judges its poses with it and reports the fit the user reads:
// the measure is taken on the user's own points against the bodies, never on an averaged proxy.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "analysis/round_faces.h"
#include "framework/math.h"
#include "framework/mesh.h"

namespace LMX {

// The fit of one set of points. Inliers are the points with a surface within the limit.
struct SurfaceFit {
    uint64_t measured = 0;   // points measured (the sample)
    uint64_t inliers = 0;    // of them, with a surface within the limit
    double sumSquares = 0;   // sum of the inliers' squared distances
    float rms = std::numeric_limits<float>::quiet_NaN();  // RMS distance of the inliers; NaN without any
    float overlap = 0.0f;    // inliers / measured (0 when nothing was measured)
    float limit = 0.0f;      // the limit of the inliers (the largest, once fits are added)
    // Every measured point's distance, however far (only when asked for; see Measure): the sum of
    // their squares and their RMS (NaN when not taken or nothing was measured).
    bool whole = false;
    double sumSquaresAll = 0;
    float rmsAll = std::numeric_limits<float>::quiet_NaN();

    // Points of the whole set that the measured sample stands for (0: the sample is the set).
    uint64_t represented = 0;

    // Where Measure was given a flag limit (flagLimit > 0, one Measure's sample only): the points
    // within it.
    float flagLimit = 0.0f;
    uint64_t flagged = 0;

    // Every measured point's squared distance, one beyond the limit counting as the limit's: a
    // point far off weighs no more than one just beyond it.
    double CappedSquares() const {
        return sumSquares + static_cast<double>(limit) * limit * static_cast<double>(measured - inliers);
    }

    // Adds another set's counts and sums (to report one fit over several scans), each set weighted
    // by the points it stands for: the result counts represented points. The sum is whole only when
    // every part was.
    void Add(const SurfaceFit& other);
    // This fit in represented points (counts and sums scaled; represented 0).
    SurfaceFit Weighted() const;
};

// The step of the even sample Measure and Converge take of `count` points: every k-th point, so
// that at most maxSamples are taken (0: all of them).
inline size_t SampleStride(size_t count, size_t maxSamples) {
    return maxSamples == 0 ? 1 : std::max<size_t>(1, (count + maxSamples - 1) / maxSamples);
}

// Calls take(i) for the index of each finite point of that sample, in order.
template <class Take>
void ForEachEvenSample(const std::vector<Vec3>& points, size_t maxSamples, Take&& take) {
    const size_t stride = SampleStride(points.size(), maxSamples);
    for (size_t i = 0; i < points.size(); i += stride)
        if (IsFinite(points[i])) take(i);
}

// The finite points of that sample.
inline std::vector<Vec3> EvenSample(const std::vector<Vec3>& points, size_t maxSamples) {
    std::vector<Vec3> sample;
    ForEachEvenSample(points, maxSamples, [&](size_t i) { sample.push_back(points[i]); });
    return sample;
}

// Steps of Converge at most.
inline constexpr int kConvergeIterations = 60;

class SurfaceFitMeter {
public:
    // Takes the fixed meshes' vertices in world coordinates (each mesh's placement baked in, its
    // selection ignored). Meshes without vertices add nothing.
    explicit SurfaceFitMeter(const std::vector<const LMXMeshExt*>& fixed);
    ~SurfaceFitMeter();
    SurfaceFitMeter(const SurfaceFitMeter&) = delete;
    SurfaceFitMeter& operator=(const SurfaceFitMeter&) = delete;

    // True when there is nothing to measure against.
    bool Empty() const;
    // True when some fixed mesh has faces (Converge moves poses onto them).
    bool HasFaces() const;
    // The round surfaces whole faces of the fixed meshes stand for (FitRoundFaces), world.
    const std::vector<RoundSurface>& RoundSurfaces() const;
    // The way each fixed face faces (unit, world; zero where it has no area), and its area.
    const std::vector<Vec3>& FaceFacings() const;
    const std::vector<float>& FaceAreas() const;
    // About kFaceSamples points spread evenly over the fixed faces by area (world), and the way
    // the face of each faces; empty without faces.
    void FaceSamples(const std::vector<Vec3>*& points, const std::vector<Vec3>*& facings) const;

    // Measures the points, each first mapped by pose, against the fixed surfaces. At most
    // maxSamples points are measured, evenly spread over the array (every k-th point); 0 measures
    // all. Non-finite points are skipped. A limit that is not a positive number counts every
    // measured point as an inlier. whole: every measured point's distance is taken as well, however
    // far (slower for points far off the surfaces). within (may be null): one flag per sampled
    // point, in sample order, 1 for an inlier (0 for a skipped point), so that two poses measured on
    // the same points can be compared point by point. finite: the set's finite points when the
    // caller knows them (0: counted here, where a sample stands for the set). flagLimit: the
    // flags mark the points within this instead, where it is a positive number (the counts and
    // sums stay those within limit). Repeatable whatever the number of threads.
    // rounds: a face of a round surface of the tessellation (a cylinder or a sphere: FitRoundFaces
    // in analysis/round_faces.h) is measured against that surface itself: the distance to its
    // nearest point where that lies on the face, else (past the face's end, beyond a cut) to the
    // nearest face point carried onto the round along its normal. A face of no such surface that
    // stands for a round on its own (its corners' normals tell one) is measured against that
    // round. As Converge pairs with them; without rounds, every face as the flat face it is.
    SurfaceFit Measure(const std::vector<Vec3>& points, const Mat4& pose, float limit,
                       size_t maxSamples = 0, bool whole = false, std::vector<uint8_t>* within = nullptr,
                       uint64_t finite = 0, float flagLimit = 0.0f, bool rounds = false) const;
    // One point's distance to the nearest fixed surface (infinity beyond the limit asked, or for a
    // point that is not finite) and how far that surface may bow from what it stands for there
    // (FaceBow; 0 for a fixed point of a mesh without faces, and for a point measured on a round
    // surface's face, which is exact), with the way that face faces (its unit normal, on the side
    // its corners' normals give where the mesh has them, else as its corners' order gives it; on a
    // round, the round's unit normal at the nearest point, the way the face faces; zero for a fixed
    // point) and whether the point lies over the face's inside.
    struct PointDistance {
        float distance = std::numeric_limits<float>::infinity();
        float bow = 0.0f;
        Vec3 facing{0, 0, 0};
        // The nearest face point lies inside that face, not on its edge (over a round surface,
        // inside as well across the seams between its faces).
        bool inside = false;
        bool round = false;  // measured against the round the face stands for (rounds asked)
        // The point lies behind that face (against the way it faces): inside the solid.
        bool under = false;
    };
    // Each point of the even sample Measure takes (at most maxSamples; 0: all), in sample order,
    // mapped by pose. normals (may be null; one per point): a point with a normal is measured only
    // against the faces that face its way within `facing` (a cosine), as Converge pairs it.
    // Repeatable whatever the number of threads.
    void Distances(const std::vector<Vec3>& points, const Mat4& pose, float limit, size_t maxSamples,
                   std::vector<PointDistance>& out, bool rounds = false, const std::vector<Vec3>* normals = nullptr,
                   float facing = 0.0f) const;
    // The same for a mesh's vertices under its own model matrix.
    SurfaceFit Measure(const LMXMeshExt& mesh, float limit, size_t maxSamples = 0, bool whole = false) const;

    // The pose moved until the points lie on the fixed faces themselves: ICP of the points (at most
    // maxSamples, the even sample Measure takes; 0: all) against the closest points of the faces.
    // Each pair within the band pulls along the face's normal there (at an edge or a corner, along
    // the offset to it); the band is the one poses are judged by, so that the few points of a small
    // feature count once they lie within it and no pair on a wrong face pulls. Solved in double
    // about the sample's centroid; a direction that no pair holds (a turn about a round part's axis
    // with nothing in reach to stop it) is left as it was. A direction that few pairs hold against
    // many that slide along their faces (that turn held by a key's few points against the facets
    // of the round faces) is taken in a run of steps each a share q of the last: the run's rest is
    // taken at once where that brings the points closer to the faces. Stops, after two steps at
    // least, when the distance still to go is within `precision`: a step's turn (radians) times
    // the sample's RMS distance from its centroid, plus the length of its move (points farther out
    // than that distance move farther), over 1 - q where the steps shrink so; after
    // kConvergeIterations steps; or when fewer than three pairs lie within the band. Fixed meshes
    // without faces (points only) do not take part: without faces the pose is given back.
    // normals (may be null; one per point): a point with a normal pairs only with the faces that
    // face its way, within `facing` (the cosine of the angle between them): a point probed on a
    // key's side near its top edge never pairs with the top, however near. Repeatable whatever
    // the number of threads.
    // rounds: a face that stands for a round (as Measure takes it) pairs with the round itself,
    // along its normal at the nearest point (past a round face's end, along the offset to the
    // face's edge carried onto the round), rather than with the chord the face cuts (which draws
    // points on a round inward by up to the face's bow); else every face pairs as the flat face it is, whose
    // normals hold a round part's turn about its axis, so that points off the part (a table's) in
    // reach of the search do not turn it.
    Mat4 Converge(const std::vector<Vec3>& points, const Mat4& pose, float band, float precision,
                  size_t maxSamples, const std::vector<Vec3>* normals = nullptr, float facing = 0.0f,
                  bool rounds = false) const;

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

// Points of the even sample of the fixed faces (SurfaceFitMeter::FaceSamples).
inline constexpr size_t kFaceSamples = 4000;

// How far a face of a tessellation may bow from the surface it stands for, from its corners and
// their normals: a curved surface cut along chords lies off each chord by its sagitta, (length / 2)
// x tan(turn / 4) for an arc whose normals turn by `turn` over it; the largest of its three edges.
// 0 where the corners' normals agree (a flat face); infinity where the normals are not given or
// not usable (na, nb, nc: unit or not, any length but zero).
float FaceBow(Vec3 a, Vec3 b, Vec3 c, Vec3 na, Vec3 nb, Vec3 nc);

// A point set is usable for alignment when it has at least three finite points that are not all
// coincident, and its box diagonal is a finite positive number.
bool HasUsablePoints(const LMXMesh& mesh);

}  // namespace LMX
