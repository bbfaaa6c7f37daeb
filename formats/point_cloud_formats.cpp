/*
 * Keeps coordinates far from the origin usable in single precision by subtracting one offset per
 * file or mesh, and logs the points that still lose digits. Points already in memory go through
 * ChooseOffsetOfPoints in one call; a reader that meets them singly passes each to FarOffset,
 * which corrects its first guess once the file is read. Both take their distances from the shared
 * ImportSourceState, and a nonzero offset goes back into its current record. The remaining
 * functions report failed reads and register the E57 and LAS formats.
 */
#include "formats/point_cloud_formats.h"

#include "formats/e57_format.h"
#include "formats/format_registry.h"
#include "formats/las_format.h"
#include "framework/import_state.h"
#include "framework/log.h"
#include "framework/text.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace LMX {

bool FailPointCloudRead(const char* format, const std::string& path, const std::string& why) {
    ImportSourceState::Instance().current = ImportSourceRecord();
    LogError(std::string(format) + " read failed: " + path + ": " + why);
    return false;
}

bool FailPointCloudReadOnException(const char* format, const std::string& path, LMXMesh& mesh) {
    mesh.Clear();
    try {
        // Rethrows the exception the caller is handling so the clauses below can sort it by type;
        // called outside a catch block, this would terminate the program.
        throw;
    } catch (const std::bad_alloc&) {
        return FailPointCloudRead(format, path, "not enough memory");
    } catch (...) {
        return FailPointCloudRead(format, path, "unexpected error");
    }
}

// The three components are decided together: with farDistance 1000, p = (5000, 3, 0) gives (5000,
// 3, 0), small y included, while a point exactly 1000 away gives zeros.
void ChooseGlobalOffset(const double p[3], double farDistance, double offset[3]) {
    const bool far = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) > farDistance;
    const Vec3 kept = FloatExactPart(p);
    offset[0] = far ? double(kept.x) : 0.0;
    offset[1] = far ? double(kept.y) : 0.0;
    offset[2] = far ? double(kept.z) : 0.0;
}

namespace {

inline double SquaredLength(const double d[3]) { return d[0] * d[0] + d[1] * d[1] + d[2] * d[2]; }

}  // namespace

// For a file in millimetres (0.001 metres per number) this is 2e-5 / 0.001 = 0.02.
double KeptDistanceInFileNumbers() { return kKeptDigitsMetres / ImportSourceState::Instance().fileUnitMetres; }

double StrayDistanceInFileNumbers() { return 2.0 * ImportSourceState::Instance().FarDistanceInFileNumbers(); }

void LogPointsNotKept(const std::string& source, size_t count, size_t total, double largest, double metresPerNumber) {
    if (count == 0) return;
    const ImportSourceState& state = ImportSourceState::Instance();
    const double unit = metresPerNumber > 0 ? metresPerNumber : state.fileUnitMetres;
    // Units below a metre do not stretch the distance: with a far distance of 1000, a unit of
    // 0.001 still gives 2000, while a unit of 1000 gives 2.
    const double stray = 2.0 * state.farFromOriginDistance / std::max(1.0, unit);
    LogInfo(source + ": " + std::to_string(count) + " of its " + std::to_string(total) + " points lie more than " +
            ToShortestText(stray) +
            " of its units from where its other points are kept, and single precision there moves them by up to " +
            FormatSignificant(largest * unit * 1000.0, 3) + " mm");
}

void ChooseFileOffset(const double* xyz, size_t count, double offset[3], const std::string& source) {
    const double far = ImportSourceState::Instance().FarDistanceInFileNumbers();
    const OffsetStrays chosen = ChooseOffsetOfPoints(
        count, [xyz](size_t i, double p[3]) { std::copy_n(&xyz[3 * i], 3, p); }, far, KeptDistanceInFileNumbers(), offset);
    LogPointsNotKept(source, chosen.missed, count, chosen.Largest());
}

// metresPerNumber divides the kept distance, so it must be above zero.
OffsetStrays ChooseVertexOffset(const std::vector<Vec3>& vertices, double metresPerNumber, double offset[3]) {
    const double far = ImportSourceState::Instance().farFromOriginDistance / std::max(1.0, metresPerNumber);
    const Vec3* v = vertices.data();
    return ChooseOffsetOfPoints(
        vertices.size(),
        [v](size_t i, double p[3]) {
            p[0] = v[i].x;
            p[1] = v[i].y;
            p[2] = v[i].z;
        },
        far, kKeptDigitsMetres / metresPerNumber, offset);
}

// The offset is chosen before scaling, so it and the logged strays are in the mesh's old numbers.
void ScaleAtKeptOffset(LMXMeshExt& mesh, double factor, double metresPerNumber, const std::string& source) {
    double offset[3];
    const OffsetStrays strays = ChooseVertexOffset(mesh.vertices, metresPerNumber, offset);
    LogPointsNotKept(source, strays.missed, mesh.vertices.size(), strays.Largest(), metresPerNumber);
    mesh.ScaleAboutOrigin(factor, offset);
}

// The distances are read once, here, so the import's file unit must be set before construction.
FarOffset::FarOffset()
    : mFarDistance(ImportSourceState::Instance().FarDistanceInFileNumbers()),
      mStraySquared(StrayDistanceInFileNumbers() * StrayDistanceInFileNumbers()),
      mKept(KeptDistanceInFileNumbers()) {}

// A refusal leaves mChosen false, so Take tries again at the next point; until one succeeds,
// points are held relative to (0, 0, 0) and none counts as a stray.
bool FarOffset::Choose(const double p[3]) {
    if (!WithinOffsetRange(p)) return false;
    ChooseGlobalOffset(p, mFarDistance, mOffset);
    mChosen = true;
    return true;
}

void FarOffset::ChooseSecond(const double p[3]) { ChooseGlobalOffset(p, mFarDistance, mSecond); }

// Take calls this with rising indices, and Settle relies on that order to walk the list with a
// single cursor.
void FarOffset::FarFromBoth(size_t index, const double e[3], Vec3 w) {
    mSecondStrays.Add(e, w, mKept);
    mFarFromBoth.push_back({index, w});
}

void FarOffset::Settle(std::vector<Vec3>& vertices, size_t first, const std::string& source) {
    OffsetStrays kept = mFirstStrays;
    const size_t end = std::min(vertices.size(), first + mTaken);
    if (mFirstStrays.count > 0) {
        // The points near the first point's offset, as the second would keep them; the second wins
        // with fewer strays.
        const double shift[3] = {mOffset[0] - mSecond[0], mOffset[1] - mSecond[1], mOffset[2] - mSecond[2]};
        // Vertices are stored relative to the first offset; adding first minus second makes them
        // relative to the second.
        auto relative = [&](Vec3 v, double e[3]) {
            e[0] = v.x + shift[0];
            e[1] = v.y + shift[1];
            e[2] = v.z + shift[2];
        };
        // Blocks of 64 points all held relative to the second offset are passed over whole.
        const size_t n = end > first ? end - first : 0;
        // A full word means no point of the block is in mFarFromBoth, so skipping it cannot leave
        // the cursor s behind. At k = 64 with word 1 full, the loop resumes at 128.
        auto wholeBlock = [&](size_t k) {
            return (k & 63) == 0 && k + 64 <= n && (k >> 6) < mAtSecond.size() && mAtSecond[k >> 6] == ~uint64_t{0};
        };
        size_t strays = mSecondStrays.count, s = 0;
        // Counting stops once the second offset can no longer win; a tie keeps the first.
        for (size_t k = 0; k < n && strays < mFirstStrays.count; ++k) {
            if (wholeBlock(k)) {
                k += 63;
                continue;
            }
            // Already counted in mSecondStrays.
            if (s < mFarFromBoth.size() && mFarFromBoth[s].index == k) {
                ++s;
                continue;
            }
            if (AtSecond(k)) continue;
            double e[3];
            relative(vertices[first + k], e);
            strays += SquaredLength(e) > mStraySquared;
        }
        s = 0;
        if (strays < mFirstStrays.count) {
            OffsetStrays second = mSecondStrays;
            for (size_t k = 0; k < n; ++k) {
                if (wholeBlock(k)) {
                    k += 63;
                    continue;
                }
                Vec3& v = vertices[first + k];
                if (s < mFarFromBoth.size() && mFarFromBoth[s].index == k) {
                    // Uses the vertex Take computed from the original double coordinates, rather
                    // than shifting the already rounded one.
                    v = mFarFromBoth[s++].vertex;
                    continue;
                }
                if (AtSecond(k)) continue;
                double e[3];
                relative(v, e);
                const Vec3 w{FloatOfNumber(e[0]), FloatOfNumber(e[1]), FloatOfNumber(e[2])};
                // Points near the first offset may be strays of the second; they join the count
                // here so the log covers them.
                if (SquaredLength(e) > mStraySquared) second.Add(e, w, mKept);
                v = w;
            }
            std::copy_n(mSecond, 3, mOffset);
            kept = second;
        } else {
            // The first point's offset stays: the strays held relative to the second go back.
            for (size_t k = 0; k < n; ++k) {
                // Only vertices with their bit set were stored relative to the second offset; the
                // others, those far from both included, are already relative to the first.
                if (!AtSecond(k)) continue;
                Vec3& v = vertices[first + k];
                v = {FloatOfNumber(v.x - shift[0]), FloatOfNumber(v.y - shift[1]), FloatOfNumber(v.z - shift[2])};
            }
        }
    }
    LogPointsNotKept(source, kept.missed, mTaken, kept.Largest());
    mAtSecond = {};
    mFarFromBoth = {};
}

// A zero offset leaves the record untouched.
void KeepFileOffset(const double offset[3]) {
    if (offset[0] != 0 || offset[1] != 0 || offset[2] != 0)
        ImportSourceState::Instance().current.offset = {float(offset[0]), float(offset[1]), float(offset[2])};
}

void FarOffset::Keep() const { KeepFileOffset(mOffset); }

// The constant result does not tell a caller whether either format was accepted.
bool RegisterPointCloudFormats() {
    MeshFormat e57;
    MeshFormatRegistry::Register(MakeE57Format(e57));
    MeshFormat las;
    MeshFormatRegistry::Register(MakeLASFormat(las));
    return true;
}

int InitMeshFormats() {
    RegisterPointCloudFormats();
    return 0;
}

}  // namespace LMX
