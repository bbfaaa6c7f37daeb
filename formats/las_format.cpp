#include "formats/las_format.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <vector>

#include "formats/bulk_memory.h"
#include "formats/mesh_write_check.h"
#include "formats/point_cloud_formats.h"
#include "framework/atomic_file.h"
#include "framework/import_state.h"
#include "framework/log.h"
#include "framework/mesh_parallel.h"
#include "framework/paths.h"
#include "framework/text.h"
#include "kits/las/las.h"

namespace LMX {

namespace {

// The largest whole step a coordinate is stored in (int32).
constexpr double kStepsMax = 2147483647.0;

bool Fail(const std::string& path, const std::string& why) { return FailPointCloudRead("LAS", path, why); }

// The nearest whole step; quotients beyond the int32 range are clamped and NaN gives 0, never
// an undefined conversion.
int32_t NearestStep(double q) {
    q = std::round(q);
    if (!(q > -2147483648.0)) return std::isnan(q) ? 0 : std::numeric_limits<int32_t>::min();
    if (q >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(q);
}

// The exact decimal power of ten nearest to a float step (0.0001f gives the double 0.0001).
double ExactDecimal(float step) {
    const int k = static_cast<int>(std::lround(std::log10(static_cast<double>(step))));
    const double power = std::pow(10.0, std::abs(k));  // exact up to 10^22
    return k < 0 ? 1.0 / power : power;
}

// One axis of a written file: an offset near the data (0 for data near the origin, where the
// import too keeps none), and the finest decimal step that holds every value relative to it. Where
// the span needs a decimal step coarser than `kept` (how near its digits a point is kept, in the
// file's numbers), the step is instead the finest the span allows, whatever its digits: the points
// then move as little as 32-bit steps let them, and the writer tells how many move farther than
// `kept`. Files whose decimal step keeps the points are written as they always were.
void ChooseAxis(double lo, double hi, double far, double kept, double& offset, double& scale) {
    offset = std::max(std::fabs(lo), std::fabs(hi)) > far ? std::round(lo / 2 + hi / 2) : 0.0;
    const double a = lo - offset, b = hi - offset, reach = std::max(std::fabs(a), std::fabs(b));
    // Points all within micrometres of the offset get no step finer than every reading takes.
    const float step = ChooseLASScale(static_cast<float>(a), static_cast<float>(b));
    scale = ExactDecimal(std::max(step, static_cast<float>(ImportSourceState::kFinestWrittenStep)));
    while (reach / scale > kStepsMax && scale < 1e300) scale *= 10;
    // A flat axis (every value at the offset) is held by any step.
    if (!(scale > kept) || !(reach > 0) || !std::isfinite(reach)) return;
    double finest = reach / kStepsMax;
    while (reach / finest > kStepsMax) finest = std::nextafter(finest, scale);
    scale = std::min(scale, finest);
}

}  // namespace

MeshFormat& MakeLASFormat(MeshFormat& format) {
    format.name = "LAS Mesh";
    format.extensions = {"las", "laz"};
    format.reader = ReadLAS;
    format.writer = WriteLAS;
    format.release = nullptr;
    return format;
}

float ChooseLASScale(float min, float max) {
    const float L = 2147483648.0f;
    float c = 1.0f;
    if (min >= -L) {
        while (c * max <= L) {
            c *= 10.0f;
            if (c * min < -L) break;
        }
    }
    float d = c / 10.0f;
    float scale;
    if (c > 1.0f) {
        scale = 1.0f / d;
    } else {
        while (d * min < -L || d * max > L) d /= 10.0f;
        scale = 1.0f / d;
    }
    // A flat axis at 0 drives the step to 0 (and non-finite bounds to infinity): any positive
    // step stores such an axis, the writer needs a usable one.
    if (!(scale > 0.0f) || !std::isfinite(scale)) scale = 0.001f;
    return scale;
}

bool ReadLAS(const std::string& path, LMXMesh& mesh) {
    try {
        ImportSourceState& state = ImportSourceState::Instance();
        mesh.Clear();
        if (!IsValidUtf8(path)) return Fail(path, "the path is not valid UTF-8");
        laskit::HeaderInfo header;
        laskit::Points points;
        laskit::ReadOptions options;
        options.fields = laskit::kXYZ | laskit::kClassification | laskit::kRgb;
        std::string error;
        if (!laskit::ReadFile(std::filesystem::path(path), header, points, error, options)) return Fail(path, error);
        // A step finer than any scanner resolves is a wrong scale: the stored integers would map
        // to a sliver around the offset, or to 0 in single precision.
        const double finest = state.FinestStepInFileNumbers();
        for (int a = 0; a < 3; ++a)
            if (!(std::fabs(header.scale[a]) >= finest))
                return Fail(path, std::string("the ") + "xyz"[a] + " scale " + ToShortestText(header.scale[a]) +
                                      " is a step finer than " + ToShortestText(ImportSourceState::kFinestStepMetres) +
                                      " m at " + ToShortestText(state.fileUnitMetres) +
                                      " m per file unit, far below any scanner's resolution: the header's scale is wrong");

        const bool record = state.recordPointSources;
        const bool hasRgb = !points.rgb.empty();
        const size_t n = points.count;
        double offset[3] = {0, 0, 0};
        ChooseFileOffset(points.xyz.data(), n, offset, "Reading " + path);
        bool keep[256];
        for (int c = 0; c < 256; ++c) keep[c] = state.KeepsLasClass(static_cast<uint8_t>(c));
        // Blocks in two passes (count, then fill at the block's prefix), the order of the file kept.
        using detail::kBlock;
        const size_t blocks = detail::BlockCount(n);
        std::vector<size_t> start(blocks + 1, 0);
        uint16_t maxColour = 0;
#pragma omp parallel for schedule(static) reduction(max : maxColour) if (n > detail::kParallelMin) \
    num_threads(detail::ThreadCount())
        for (size_t b = 0; b < blocks; ++b) {
            const size_t end = std::min(n, (b + 1) * kBlock);
            size_t kept = 0;
            for (size_t i = b * kBlock; i < end; ++i) kept += keep[points.classification[i]];
            start[b + 1] = kept;
            if (hasRgb)
                for (size_t i = 3 * b * kBlock; i < 3 * end; ++i) maxColour = std::max(maxColour, points.rgb[i]);
        }
        for (size_t b = 0; b < blocks; ++b) start[b + 1] += start[b];
        const size_t kept = start[blocks];
        // Many writers store 8-bit colours in the 16-bit fields: when no value of the file exceeds
        // 255, the values are the bytes themselves, otherwise their high bytes.
        const int colourShift = maxColour > 255 ? 8 : 0;
        std::vector<uint8_t> classes;
        ResizeLarge(mesh.vertices, kept);
        if (hasRgb) ResizeLarge(mesh.colours, kept);
        if (record) classes.resize(kept);
        size_t firstBad = n;  // the first point whose coordinates do not fit a float
#pragma omp parallel for schedule(static) reduction(min : firstBad) if (n > detail::kParallelMin) \
    num_threads(detail::ThreadCount())
        for (size_t b = 0; b < blocks; ++b) {
            const size_t end = std::min(n, (b + 1) * kBlock);
            size_t o = start[b];
            for (size_t i = b * kBlock; i < end; ++i) {
                const uint8_t c = points.classification[i];
                if (!keep[c]) continue;
                const double* p = &points.xyz[3 * i];
                const Vec3 v{static_cast<float>(p[0] - offset[0]), static_cast<float>(p[1] - offset[1]),
                             static_cast<float>(p[2] - offset[2])};
                if (!IsFinite(v)) firstBad = std::min(firstBad, i);
                mesh.vertices[o] = v;
                if (record) classes[o] = c;
                if (hasRgb) {
                    const uint16_t* rgb = &points.rgb[3 * i];
                    mesh.colours[o] = {255, static_cast<uint8_t>(rgb[0] >> colourShift),
                                       static_cast<uint8_t>(rgb[1] >> colourShift),
                                       static_cast<uint8_t>(rgb[2] >> colourShift)};
                }
                ++o;
            }
        }
        if (firstBad < n) {
            mesh.Clear();
            return Fail(path, "point " + std::to_string(firstBad + 1) +
                                  " lies beyond the range of coordinates (the header's scale or offset is unusable)");
        }
        const size_t dropped = n - kept;
        points = laskit::Points();
        if (mesh.colours.size() != mesh.vertices.size()) mesh.colours.clear();
        if (mesh.vertices.empty()) {
            mesh.Clear();
            return Fail(path, n ? "every point was filtered out by its class" : "the file holds no point");
        }
        if (dropped)
            LogInfo("LAS read: " + std::to_string(dropped) + " of " + std::to_string(n) + " points of " + path +
                    " left out by their class");
        if (record) state.current.pointClasses = std::move(classes);
        state.current.offset = {static_cast<float>(offset[0]), static_cast<float>(offset[1]), static_cast<float>(offset[2])};
        return true;
    } catch (...) {
        return FailPointCloudReadOnException("LAS", path, mesh);
    }
}

bool WriteLAS(const std::string& path, const LMXMesh& mesh) {
    try {
        const size_t count = mesh.vertices.size();
        if (!CanWriteMesh(mesh, "LAS")) return false;
        if (!IsValidUtf8(path)) {
            LogError("LAS write failed: the path is not valid UTF-8");
            return false;
        }
        const ImportSourceState& state = ImportSourceState::Instance();
        const ImportSourceRecord& current = state.current;
        // Everything in double precision: the vertex plus the offset the import took away.
        const double add[3] = {current.offset.x, current.offset.y, current.offset.z};
        const Vec3* vertices = mesh.vertices.data();
        auto coordinate = [&](size_t i, int a) {
            const Vec3& v = vertices[i];
            return static_cast<double>(a == 0 ? v.x : a == 1 ? v.y : v.z) + add[a];
        };
        const bool parallel = count > detail::kParallelMin;
        double lo[3], hi[3];
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::numeric_limits<double>::infinity();
            hi[a] = -lo[a];
        }
#pragma omp parallel for schedule(static) reduction(min : lo[:3]) reduction(max : hi[:3]) if (parallel) \
    num_threads(detail::ThreadCount())
        for (size_t i = 0; i < count; ++i)
            for (int a = 0; a < 3; ++a) {
                const double v = coordinate(i, a);
                if (!std::isfinite(v)) continue;
                lo[a] = std::min(lo[a], v);
                hi[a] = std::max(hi[a], v);
            }
        for (int a = 0; a < 3; ++a)
            if (lo[a] > hi[a]) lo[a] = hi[a] = 0;  // no finite value on this axis

        laskit::WriteSpec request;
        const bool colours = mesh.colours.size() == count;
        request.pointFormat = colours ? 2 : 0;
        request.compressed = laskit::IsLazPath(std::filesystem::path(path));
        const double kept = KeptDistanceInFileNumbers();
        for (int a = 0; a < 3; ++a)
            ChooseAxis(lo[a], hi[a], state.farFromOriginDistance, kept, request.offset[a], request.scale[a]);

        // Each value goes to the nearest step; the header's bounds are those of what was stored.
        std::vector<int32_t> xyz;
        ResizeLarge(xyz, 3 * count);
        int32_t stepLo[3], stepHi[3];
        for (int a = 0; a < 3; ++a) {
            stepLo[a] = std::numeric_limits<int32_t>::max();
            stepHi[a] = std::numeric_limits<int32_t>::min();
        }
        const double origin[3] = {request.offset[0], request.offset[1], request.offset[2]};
        const double step[3] = {request.scale[0], request.scale[1], request.scale[2]};
        int32_t* stored = xyz.data();
        // Points the steps move farther than they are kept (only where a step is coarser than that).
        const bool coarse = step[0] > kept || step[1] > kept || step[2] > kept;
        const double keptSquared = kept * kept;
        size_t moved = 0;
        double movedSquared = 0;
#pragma omp parallel for schedule(static) reduction(min : stepLo[:3]) reduction(max : stepHi[:3]) \
    reduction(+ : moved) reduction(max : movedSquared) if (parallel) num_threads(detail::ThreadCount())
        for (size_t i = 0; i < count; ++i) {
            double squared = 0;
            for (int a = 0; a < 3; ++a) {
                const double exact = coordinate(i, a);
                const int32_t q = NearestStep((exact - origin[a]) / step[a]);
                stored[3 * i + a] = q;
                stepLo[a] = std::min(stepLo[a], q);
                stepHi[a] = std::max(stepHi[a], q);
                const double off = origin[a] + q * step[a] - exact;
                squared += off * off;
            }
            if (coarse && squared > keptSquared) {
                ++moved;
                movedSquared = std::max(movedSquared, squared);
            }
        }
        if (moved > 0) {
            // The steps in millimetres, and the largest move, in the numbers' unit.
            const double mmPerNumber = 1000.0 * ImportSourceState::Instance().fileUnitMetres;
            std::string steps;
            for (int a = 0; a < 3; ++a)
                if (step[a] > kept)
                    steps += std::string(steps.empty() ? "" : ", ") + "xyz"[a] + " " +
                             FormatSignificant(step[a] * mmPerNumber, 3) + " mm";
            LogInfo("Writing " + WrittenFileName(path) + ": the span of its points needs 32-bit steps coarser than 0.02 mm (" + steps +
                       "), which move " + std::to_string(moved) + " of its " + std::to_string(count) +
                       " points by up to " + FormatSignificant(std::sqrt(movedSquared) * mmPerNumber, 3) +
                       " mm from where the mesh has them (PLY, E57, LXS, ASC, CSV, PTS and OBJ files keep them)");
        }
        for (int a = 0; a < 3; ++a) {
            request.min[a] = request.offset[a] + stepLo[a] * request.scale[a];
            request.max[a] = request.offset[a] + stepHi[a] * request.scale[a];
        }
        // The 16-bit colour fields span 0 to 65535: 255 becomes 65535.
        std::vector<uint16_t> rgb;
        if (colours) {
            ResizeLarge(rgb, 3 * count);
            uint16_t* out = rgb.data();
            const Color4* in = mesh.colours.data();
#pragma omp parallel for schedule(static) if (parallel) num_threads(detail::ThreadCount())
            for (size_t i = 0; i < count; ++i)
                for (int c = 0; c < 3; ++c) out[3 * i + c] = static_cast<uint16_t>(in[i][1 + c] * 257);
        }
        std::vector<uint8_t> classes;
        if (current.pointClasses.size() == count) {
            classes.resize(count);
            for (size_t i = 0; i < count; ++i) classes[i] = current.pointClasses[i] < 32 ? current.pointClasses[i] : 0;
        }
        laskit::WritePoints wp;
        wp.count = count;
        wp.xyz = xyz.data();
        wp.rgb = colours ? rgb.data() : nullptr;
        wp.classification = classes.empty() ? nullptr : classes.data();
        std::string error;
        if (!laskit::WriteFile(std::filesystem::path(path), request, wp, error)) return WriteFailed(path, error);
        return true;
    } catch (...) {
        return WriteFailed(path, "not enough memory");
    }
}

}  // namespace LMX
