// Point-cloud formats added to the run-time registry at every renderer initialisation.
#pragma once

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
// offset and miss their digits by up to `largest` (file numbers): nothing when count is 0.
void LogPointsNotKept(const std::string& source, size_t count, size_t total, double largest);

// The offset of a file whose points are all read in double (x y z each): the rule above, with the
// distance of the import's file unit; the strays it leaves are logged.
void ChooseFileOffset(const double* xyz, size_t count, double offset[3], const std::string& source);

// Whether an offset can be chosen at p: finite and within the single-precision range the offset is
// kept in (a point beyond it refuses the file).
inline bool WithinOffsetRange(const double p[3]) {
    constexpr double kFloatRange = 3.4e38;
    return std::fabs(p[0]) <= kFloatRange && std::fabs(p[1]) <= kFloatRange && std::fabs(p[2]) <= kFloatRange;
}

// Hands a far offset (not (0, 0, 0)) to the import's current record.
void KeepFileOffset(const double offset[3]);

// The offset of a reader that meets its points one at a time (the text readers, E57, LXS), chosen
// as every reader chooses it, with the distance of the import's file unit
// (ImportSourceState::FarDistanceInFileNumbers). Take() subtracts the first point's offset from
// each point in double precision; Finish(), once the file is read, applies the rule above to the
// vertices the points became (moving them to the first stray's offset when that one wins), logs
// the strays, and hands a far offset to the import's current record, which the import makes the
// entity's translation.
class FarOffset {
public:
    FarOffset();
    Vec3 Take(const double p[3]) {
        if (!mChosen) Choose(p);
        const double d[3] = {p[0] - mOffset[0], p[1] - mOffset[1], p[2] - mOffset[2]};
        const Vec3 v{FloatOfNumber(d[0]), FloatOfNumber(d[1]), FloatOfNumber(d[2])};
        if (mChosen && d[0] * d[0] + d[1] * d[1] + d[2] * d[2] > mStraySquared && WithinOffsetRange(p)) Stray(p, d, v);
        ++mTaken;
        return v;
    }
    // Chooses the offset at p, unless p is not finite or lies beyond the single-precision range
    // the offset is kept in (the file is then refused for it); true when chosen.
    bool Choose(const double p[3]);
    // The points taken are vertices[first] on, in the order taken. Finish is Settle, then Keep.
    void Finish(std::vector<Vec3>& vertices, size_t first, const std::string& source) {
        Settle(vertices, first, source);
        Keep();
    }
    // The rule applied to the vertices, and the strays logged.
    void Settle(std::vector<Vec3>& vertices, size_t first, const std::string& source);
    // A far offset handed to the import's current record.
    void Keep() const;

private:
    void Stray(const double p[3], const double d[3], Vec3 v);
    double mFarDistance, mStraySquared, mKept;
    double mOffset[3] = {0, 0, 0};
    bool mChosen = false;
    size_t mTaken = 0;
    // The strays of the first point's offset, and where the first of them would put the offset:
    // each stray's vertex relative to that one, and how many of them lie far from it too (with
    // their largest miss of the digits). The largest miss of the strays relative to the first.
    struct StrayPoint {
        size_t index;
        Vec3 vertex;
    };
    std::vector<StrayPoint> mStrays;
    double mSecond[3] = {0, 0, 0};
    size_t mSecondStrays = 0, mMissedFirst = 0, mMissedSecond = 0;
    double mLargestFirst = 0, mLargestSecond = 0;
};

// Registers the point-cloud formats in their fixed order; refusals (already registered) are
// ignored. True.
bool RegisterPointCloudFormats();
// Calls RegisterPointCloudFormats; 0.
int InitMeshFormats();

}  // namespace LMX
