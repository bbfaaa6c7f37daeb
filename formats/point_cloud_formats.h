// Point-cloud formats added to the run-time registry at every renderer initialisation.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "formats/text_lines.h"
#include "framework/mesh.h"

namespace LMX {

// A point-cloud read that failed: resets the import's current side-data record, so no later file
// inherits its offset, logs "<format> read failed: <path>: <why>" and answers false.
bool FailPointCloudRead(const char* format, const std::string& path, const std::string& why);
// For a reader's catch (...): clears the mesh and reports the exception being handled.
bool FailPointCloudReadOnException(const char* format, const std::string& path, LMXMesh& mesh);

// The global offset of a file whose first valid point is p (after pose and scale): (0, 0, 0) when
// p lies within farDistance of the origin, otherwise p rounded to float, so that the offset the
// import keeps in float (the entity's translation) is exactly the one taken from every point.
void ChooseGlobalOffset(const double p[3], double farDistance, double offset[3]);

// Where a reader keeps the offset of a file's points (every reader of coordinates, the same way):
// at the file's first finite point (ChooseGlobalOffset); but when points lie farther than twice
// the far distance from there (strays: a file whose first point lies near the origin and the rest
// 500 km away, or the reverse), at the first of those instead, when that leaves fewer strays.
// Within twice the far distance single precision moves a point no more than it moves points that
// lie just within the far distance of the origin (half a float step there), so a file whose points
// straddle the far distance keeps the first point's offset. Strays keep only what single precision
// holds relative to the offset: those that miss their digits by more than 0.02 mm are counted in
// one log line that says by how much.

// How near its digits a point read or written is kept (0.02 mm): nearer than any scan's noise.
// Readers, exports and centring say how many points they move farther than this.
inline constexpr double kKeptDigitsMetres = 2e-5;
// That distance in the numbers of the files being read (ImportSourceState::fileUnitMetres).
double KeptDistanceInFileNumbers();
// The distance from the offset beyond which a point is a stray, in the numbers of the files being
// read: twice the far distance.
double StrayDistanceInFileNumbers();
// The log line of `count` points of `total` that lie farther than the stray distance from the
// offset and miss their digits by up to `largest` (file numbers, or numbers of `metresPerNumber`
// metres where given): nothing when count is 0.
void LogPointsNotKept(const std::string& source, size_t count, size_t total, double largest, double metresPerNumber = 0);

// Whether an offset can be chosen at p: finite and within the single-precision range the offset is
// kept in (a point beyond it refuses the file).
inline bool WithinOffsetRange(const double p[3]) {
    constexpr double kFloatRange = 3.4e38;
    return std::fabs(p[0]) <= kFloatRange && std::fabs(p[1]) <= kFloatRange && std::fabs(p[2]) <= kFloatRange;
}

// The strays an offset leaves (points farther than the stray distance from it), how many of them
// single precision relative to it moves more than the kept distance, and by up to how much.
struct OffsetStrays {
    size_t count = 0, missed = 0;
    double largestSquared = 0;
    double Largest() const { return std::sqrt(largestSquared); }
    // A stray d (relative to the offset, in double) that single precision keeps as v.
    void Add(const double d[3], Vec3 v, double kept) {
        ++count;
        const double x = d[0] - v.x, y = d[1] - v.y, z = d[2] - v.z, squared = x * x + y * y + z * z;
        if (!(squared > kept * kept)) return;
        ++missed;
        largestSquared = std::max(largestSquared, squared);
    }
};

// The rule above, written once for every place that chooses an offset: over `count` points
// (at(i, p) puts point i in p[3], in double), with the far distance `far` (a stray lies farther
// than twice it) and the kept distance `kept`, all in the points' own numbers. The offset goes to
// `offset` ((0, 0, 0) when no point can hold one); answers its strays.
template <typename PointAt>
OffsetStrays ChooseOffsetOfPoints(size_t count, const PointAt& at, double far, double kept, double offset[3]) {
    const double stray = 2.0 * far;
    offset[0] = offset[1] = offset[2] = 0;
    double p[3];
    size_t i = 0;
    for (; i < count; ++i) {
        at(i, p);
        if (WithinOffsetRange(p)) break;
    }
    if (i == count) return {};
    ChooseGlobalOffset(p, far, offset);
    // The strays of an offset; the first of them in `first` (count when none).
    auto strays = [&](const double o[3], size_t& first) {
        OffsetStrays s;
        first = count;
        for (size_t k = 0; k < count; ++k) {
            double q[3];
            at(k, q);
            const double d[3] = {q[0] - o[0], q[1] - o[1], q[2] - o[2]};
            if (!(d[0] * d[0] + d[1] * d[1] + d[2] * d[2] > stray * stray) || !WithinOffsetRange(q)) continue;
            if (s.count == 0) first = k;
            s.Add(d, {FloatOfNumber(d[0]), FloatOfNumber(d[1]), FloatOfNumber(d[2])}, kept);
        }
        return s;
    };
    size_t firstStray = count, unused = count;
    OffsetStrays chosen = strays(offset, firstStray);
    if (chosen.count > 0) {
        double second[3];
        at(firstStray, p);
        ChooseGlobalOffset(p, far, second);
        const OffsetStrays other = strays(second, unused);
        if (other.count < chosen.count) {
            std::copy_n(second, 3, offset);
            chosen = other;
        }
    }
    return chosen;
}

// The offset of a file whose points are all read in double (x y z each): the rule above, with the
// distance of the import's file unit; the strays it leaves are logged.
void ChooseFileOffset(const double* xyz, size_t count, double offset[3], const std::string& source);

// Where the rule keeps the vertices of a mesh in its own frame, whose numbers are
// `metresPerNumber` metres each (far and kept distances as a file in that unit has them): the
// offset, in those numbers, and its strays as single precision relative to it would keep them.
// (0, 0, 0) for a mesh near its frame's origin, or one whose points the import already keeps at
// its translation. Import (a unit applied to what a reader kept), Export Mesh (the copy it
// re-bases) and the writers of doubles (SaveMeshFile) re-base there, never at a first vertex.
OffsetStrays ChooseVertexOffset(const std::vector<Vec3>& vertices, double metresPerNumber, double offset[3]);

// A unit factor applied to a mesh whose numbers are `metresPerNumber` metres each
// (LMXMeshExt::ScaleAboutOrigin) at the offset where the rule keeps its vertices
// (ChooseVertexOffset), so that a far mesh of single-precision numbers keeps its digits in every
// unit; the points single precision relative to that offset moves more than 0.02 mm are logged
// under `source`.
void ScaleAtKeptOffset(LMXMeshExt& mesh, double factor, double metresPerNumber, const std::string& source);

// Hands a far offset (not (0, 0, 0)) to the import's current record.
void KeepFileOffset(const double offset[3]);

// The offset of a reader that meets its points one at a time (the text readers, E57, LXS), chosen
// as every reader chooses it, with the distance of the import's file unit
// (ImportSourceState::FarDistanceInFileNumbers). Take() subtracts the first point's offset from
// each point in double precision (a stray of it: the first stray's offset, when the stray lies
// near that one); Finish(), once the file is read, applies the rule above to the vertices the
// points became (moving them all to the first stray's offset when that one wins, or back to the
// first point's), logs the strays, and hands a far offset to the import's current record, which
// the import makes the entity's translation. What it keeps besides the vertices is a bit a point
// and the points far from both offsets: a scan whose first point is a junk point at the
// scanner's origin reads at the pace and in the memory of one whose points all lie far.
class FarOffset {
public:
    FarOffset();
    Vec3 Take(const double p[3]) {
        if (!mChosen) Choose(p);
        const double d[3] = {p[0] - mOffset[0], p[1] - mOffset[1], p[2] - mOffset[2]};
        const Vec3 v{FloatOfNumber(d[0]), FloatOfNumber(d[1]), FloatOfNumber(d[2])};
        const bool stray = mChosen && d[0] * d[0] + d[1] * d[1] + d[2] * d[2] > mStraySquared && WithinOffsetRange(p);
        if (!stray) {
            ++mTaken;
            return v;
        }
        // A stray of the first point's offset: counted, and held relative to the first stray's
        // offset when it lies near that one.
        mFirstStrays.Add(d, v, mKept);
        if (mFirstStrays.count == 1) ChooseSecond(p);
        const double e[3] = {p[0] - mSecond[0], p[1] - mSecond[1], p[2] - mSecond[2]};
        const Vec3 w{FloatOfNumber(e[0]), FloatOfNumber(e[1]), FloatOfNumber(e[2])};
        const size_t index = mTaken++;
        if (e[0] * e[0] + e[1] * e[1] + e[2] * e[2] > mStraySquared) {
            FarFromBoth(index, e, w);
            return v;
        }
        if (mAtSecond.size() <= (index >> 6)) GrowBits(index);
        mAtSecond[index >> 6] |= uint64_t{1} << (index & 63);
        return w;
    }
    // Chooses the offset at p, unless p is not finite or lies beyond the single-precision range
    // the offset is kept in (the file is then refused for it); true when chosen.
    bool Choose(const double p[3]);
    // The points taken are vertices[first] on, in the order taken, each the vertex Take answered.
    // Finish is Settle, then Keep.
    void Finish(std::vector<Vec3>& vertices, size_t first, const std::string& source) {
        Settle(vertices, first, source);
        Keep();
    }
    // The rule applied to the vertices, and the strays logged.
    void Settle(std::vector<Vec3>& vertices, size_t first, const std::string& source);
    // A far offset handed to the import's current record.
    void Keep() const;

private:
    void ChooseSecond(const double p[3]);
    void FarFromBoth(size_t index, const double e[3], Vec3 w);
    void GrowBits(size_t index) { mAtSecond.resize(std::max((index >> 6) + 1, 2 * mAtSecond.size()), 0); }
    bool AtSecond(size_t k) const { return (k >> 6) < mAtSecond.size() && (mAtSecond[k >> 6] >> (k & 63)) & 1; }
    double mFarDistance, mStraySquared, mKept;
    double mOffset[3] = {0, 0, 0};
    bool mChosen = false;
    size_t mTaken = 0;
    // The strays of the first point's offset: where the first of them puts the second offset;
    // one bit a point taken, set where its vertex is held relative to the second offset (a stray
    // of the first that lies near the second); the strays of both (their vertices relative to the
    // first, and here relative to the second).
    double mSecond[3] = {0, 0, 0};
    std::vector<uint64_t> mAtSecond;
    struct StrayPoint {
        size_t index;
        Vec3 vertex;
    };
    std::vector<StrayPoint> mFarFromBoth;
    // The strays of the first offset, and of the second among them.
    OffsetStrays mFirstStrays, mSecondStrays;
};

// Registers the point-cloud formats in their fixed order; refusals (already registered) are
// ignored. True.
bool RegisterPointCloudFormats();
// Calls RegisterPointCloudFormats; 0.
int InitMeshFormats();

}  // namespace LMX
