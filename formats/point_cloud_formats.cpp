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
        throw;
    } catch (const std::bad_alloc&) {
        return FailPointCloudRead(format, path, "not enough memory");
    } catch (...) {
        return FailPointCloudRead(format, path, "unexpected error");
    }
}

void ChooseGlobalOffset(const double p[3], double farDistance, double offset[3]) {
    const bool far = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) > farDistance;
    const Vec3 kept = FloatExactPart(p);
    offset[0] = far ? double(kept.x) : 0.0;
    offset[1] = far ? double(kept.y) : 0.0;
    offset[2] = far ? double(kept.z) : 0.0;
}

namespace {

inline double SquaredLength(const double d[3]) { return d[0] * d[0] + d[1] * d[1] + d[2] * d[2]; }

// How far single precision (v) puts a point from its digits (d, both relative to the offset).
inline double Miss(const double d[3], Vec3 v) { return std::hypot(d[0] - v.x, d[1] - v.y, d[2] - v.z); }

// The strays of an offset (points farther than the far distance from it) and how many of them
// miss their digits by more than the kept distance in single precision, by up to `largest`.
struct Strays {
    size_t count = 0, missed = 0;
    double largest = 0;
    void Add(const double d[3], Vec3 v, double kept) {
        ++count;
        const double miss = Miss(d, v);
        if (miss <= kept) return;
        ++missed;
        largest = std::max(largest, miss);
    }
};

}  // namespace

double KeptDistanceInFileNumbers() { return kKeptDigitsMetres / ImportSourceState::Instance().fileUnitMetres; }

double StrayDistanceInFileNumbers() { return 2.0 * ImportSourceState::Instance().FarDistanceInFileNumbers(); }

void LogPointsNotKept(const std::string& source, size_t count, size_t total, double largest) {
    if (count == 0) return;
    const ImportSourceState& state = ImportSourceState::Instance();
    LogInfo(source + ": " + std::to_string(count) + " of its " + std::to_string(total) + " points lie more than " +
            ToShortestText(StrayDistanceInFileNumbers()) +
            " of its units from where its other points are kept, and single precision there moves them by up to " +
            FormatSignificant(largest * state.fileUnitMetres * 1000.0, 3) + " mm");
}

void ChooseFileOffset(const double* xyz, size_t count, double offset[3], const std::string& source) {
    const double far = ImportSourceState::Instance().FarDistanceInFileNumbers(), kept = KeptDistanceInFileNumbers();
    const double stray = StrayDistanceInFileNumbers();
    offset[0] = offset[1] = offset[2] = 0;
    size_t i = 0;
    while (i < count && !WithinOffsetRange(&xyz[3 * i])) ++i;
    if (i == count) return;
    ChooseGlobalOffset(&xyz[3 * i], far, offset);
    // The strays of an offset; the first of them in `first` (count when none).
    auto strays = [&](const double o[3], size_t& first) {
        Strays s;
        first = count;
        for (size_t k = 0; k < count; ++k) {
            const double* p = &xyz[3 * k];
            const double d[3] = {p[0] - o[0], p[1] - o[1], p[2] - o[2]};
            if (!(SquaredLength(d) > stray * stray) || !WithinOffsetRange(p)) continue;
            if (s.count == 0) first = k;
            s.Add(d, {FloatOfNumber(d[0]), FloatOfNumber(d[1]), FloatOfNumber(d[2])}, kept);
        }
        return s;
    };
    size_t firstStray = count, unused = count;
    Strays chosen = strays(offset, firstStray);
    if (chosen.count > 0) {
        double second[3];
        ChooseGlobalOffset(&xyz[3 * firstStray], far, second);
        const Strays other = strays(second, unused);
        if (other.count < chosen.count) {
            std::copy_n(second, 3, offset);
            chosen = other;
        }
    }
    LogPointsNotKept(source, chosen.missed, count, chosen.largest);
}

FarOffset::FarOffset()
    : mFarDistance(ImportSourceState::Instance().FarDistanceInFileNumbers()),
      mStraySquared(StrayDistanceInFileNumbers() * StrayDistanceInFileNumbers()),
      mKept(KeptDistanceInFileNumbers()) {}

bool FarOffset::Choose(const double p[3]) {
    if (!WithinOffsetRange(p)) return false;
    ChooseGlobalOffset(p, mFarDistance, mOffset);
    mChosen = true;
    return true;
}

// A stray of the first point's offset: counted, and kept as the first stray's offset would keep it.
void FarOffset::Stray(const double p[3], const double d[3], Vec3 v) {
    if (Miss(d, v) > mKept) {
        ++mMissedFirst;
        mLargestFirst = std::max(mLargestFirst, Miss(d, v));
    }
    if (mStrays.empty()) ChooseGlobalOffset(p, mFarDistance, mSecond);
    const double e[3] = {p[0] - mSecond[0], p[1] - mSecond[1], p[2] - mSecond[2]};
    const Vec3 w{FloatOfNumber(e[0]), FloatOfNumber(e[1]), FloatOfNumber(e[2])};
    if (SquaredLength(e) > mStraySquared) {
        ++mSecondStrays;
        if (Miss(e, w) > mKept) {
            ++mMissedSecond;
            mLargestSecond = std::max(mLargestSecond, Miss(e, w));
        }
    }
    mStrays.push_back({mTaken, w});
}

void FarOffset::Settle(std::vector<Vec3>& vertices, size_t first, const std::string& source) {
    size_t missed = mMissedFirst;
    double largest = mLargestFirst;
    const size_t end = std::min(vertices.size(), first + mTaken);
    if (!mStrays.empty()) {
        // The other points, which lie near the first point's offset, as the first stray's would keep
        // them; it wins with fewer strays.
        const double shift[3] = {mOffset[0] - mSecond[0], mOffset[1] - mSecond[1], mOffset[2] - mSecond[2]};
        auto relative = [&](Vec3 v, double e[3]) {
            e[0] = v.x + shift[0];
            e[1] = v.y + shift[1];
            e[2] = v.z + shift[2];
        };
        size_t strays = mSecondStrays, s = 0;
        for (size_t i = first; i < end && strays < mStrays.size(); ++i) {
            if (s < mStrays.size() && mStrays[s].index == i - first) {
                ++s;
                continue;
            }
            double e[3];
            relative(vertices[i], e);
            strays += SquaredLength(e) > mStraySquared;
        }
        if (strays < mStrays.size()) {
            Strays second;
            second.missed = mMissedSecond;
            second.largest = mLargestSecond;
            s = 0;
            for (size_t i = first; i < end; ++i) {
                if (s < mStrays.size() && mStrays[s].index == i - first) {
                    vertices[i] = mStrays[s++].vertex;
                    continue;
                }
                double e[3];
                relative(vertices[i], e);
                const Vec3 w{FloatOfNumber(e[0]), FloatOfNumber(e[1]), FloatOfNumber(e[2])};
                if (SquaredLength(e) > mStraySquared) second.Add(e, w, mKept);
                vertices[i] = w;
            }
            std::copy_n(mSecond, 3, mOffset);
            missed = second.missed;
            largest = second.largest;
        }
    }
    LogPointsNotKept(source, missed, mTaken, largest);
    mStrays = {};
}

void KeepFileOffset(const double offset[3]) {
    if (offset[0] != 0 || offset[1] != 0 || offset[2] != 0)
        ImportSourceState::Instance().current.offset = {float(offset[0]), float(offset[1]), float(offset[2])};
}

void FarOffset::Keep() const { KeepFileOffset(mOffset); }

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
