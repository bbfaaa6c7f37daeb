/*
 * Decides whether the numbers in a mesh can stay there, and removes or refuses those that cannot.
 * AcceptFileValues and AcceptPlacedMeshValues both judge the positions first through
 * PositionsProblem, where a non-empty text means refusal. Only then do they turn to normals and
 * texture coordinates, which are dropped with a log line and never fail the mesh. The distance
 * limit depends on fileUnitMetres in the shared ImportSourceState, so the unit has to be set
 * before a check runs.
 */
#include "framework/file_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "framework/import_state.h"
#include "framework/log.h"
#include "framework/mesh_topology.h"
#include "framework/text.h"

namespace LMX {

namespace {

// Loops over more elements than this are split among threads; exactly 65536 elements still run on
// one.
constexpr int64_t kParallel = 65536;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// What "not finite" covers, for the reason and the log lines.
constexpr const char* kNotFinite =
    "not a finite number (infinite or NaN) or lies beyond the range the mesh holds (single precision, 3.4e38)";

// Each thread sums its own share of bad and the reduction adds the shares, so the count is the
// same for any number of threads. The finite test runs on several threads at once and must not
// change shared state. With a count of 0 the pointer is not read and may be null.
template <typename T, typename Finite>
uint64_t Count(const T* values, size_t count, Finite finite) {
    const int64_t n = static_cast<int64_t>(count);
    int64_t bad = 0;
#pragma omp parallel for schedule(static) reduction(+ : bad) if (n > kParallel)
    for (int64_t i = 0; i < n; ++i) bad += !finite(values[i]);
    return static_cast<uint64_t>(bad);
}

// "1 of its 100 <things> has" / "3 of its 100 <things> have".
std::string Counted(uint64_t part, uint64_t whole, const char* things) {
    return std::to_string(part) + " of its " + std::to_string(whole) + " " + things + (part == 1 ? " has" : " have");
}

// Three significant digits in scientific notation, whatever the locale.
std::string Scientific(double value) {
    char text[32];
    // to_chars writes no terminating zero, so the string is cut at the returned end: 1.0e8 becomes
    // "1.00e+08".
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 2).ptr;
    return std::string(text, end);
}

// Why the points cannot be kept, each turned by the row-major rotation r (null: none) and moved by
// t, in double: empty when every coordinate is a finite number and every placed point lies within
// any survey, in the numbers of the files being read.
std::string PositionsProblem(const std::vector<Vec3>& vertices, const double* r, const double t[3]) {
    const ImportSourceState& state = ImportSourceState::Instance();
    const Vec3* v = vertices.data();
    const int64_t n = static_cast<int64_t>(vertices.size());
    int64_t notFinite = 0;
    double farthest2 = 0.0;  // squared, in file numbers
#pragma omp parallel for schedule(static) reduction(+ : notFinite) reduction(max : farthest2) if (n > kParallel)
    for (int64_t i = 0; i < n; ++i) {
        // Skipped before the arithmetic, so that farthest2 is built from finite points alone; NaN
        // has no order and would not work in a maximum.
        if (!IsFinite(v[i])) {
            ++notFinite;
            continue;
        }
        double p[3] = {v[i].x, v[i].y, v[i].z};
        if (r) {
            // The copy is needed because p is overwritten one axis at a time while all three old
            // values are still in use.
            const double q[3] = {p[0], p[1], p[2]};
            for (int a = 0; a < 3; ++a) p[a] = r[3 * a] * q[0] + r[3 * a + 1] * q[1] + r[3 * a + 2] * q[2];
        }
        const double x = p[0] + t[0], y = p[1] + t[1], z = p[2] + t[2];
        // Double leaves room for the squares: 3.4e38 squared is about 1.2e77, which would be
        // infinite in single precision.
        farthest2 = std::max(farthest2, x * x + y * y + z * z);
    }
    if (notFinite > 0) return NotFinitePointsReason(static_cast<uint64_t>(notFinite), static_cast<uint64_t>(n));
    // With 0.001 m per file unit the limit is 1e11 file numbers, with 1 m it is 1e8: a point at
    // 2e9 passes in the first case and is refused in the second. Without points the distance stays
    // 0 and passes.
    if (std::sqrt(farthest2) <= state.SurveyLimitInFileNumbers()) return std::string();
    return "a point lies " + Scientific(std::sqrt(farthest2) * state.fileUnitMetres) + " m from the origin (at " +
           ToShortestText(state.fileUnitMetres) + " m per file unit), farther than any survey reaches (" +
           Scientific(ImportSourceState::kSurveyLimitMetres) + " m): the file's scale or its unit is wrong";
}

}  // namespace

std::string ReadingSource(const char* format, const std::string& path) {
    return path.empty() ? std::string(format) + " file" : "Reading " + path;
}

uint64_t CountNotFinite(const Vec3* points, size_t count) {
    return Count(points, count, [](Vec3 p) { return IsFinite(p); });
}

uint64_t CountNotFinite(const float* values, size_t count) {
    return Count(values, count, [](float v) { return std::isfinite(v); });
}

uint64_t CountNotFinite(const double* values, size_t count) {
    return Count(values, count, [](double v) { return std::isfinite(v); });
}

// A pair counts once even when both of its values are not finite, so the count never exceeds the
// number of pairs.
uint64_t CountNotFinite(const Vec2* values, size_t count) {
    return Count(values, count, [](Vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); });
}

std::string NotFinitePointsReason(uint64_t notFinite, uint64_t points) {
    return Counted(notFinite, points, "points") + " a coordinate that is " + kNotFinite;
}

void LogNormalsLeftOut(const std::string& source, uint64_t notFinite, uint64_t normals, bool computed) {
    LogInfo(source + ": " + Counted(notFinite, normals, "normals") + " a component that is " + kNotFinite +
            (computed ? ": its normals are left out and computed afresh from its faces"
                      : ": its normals are left out"));
}

uint64_t LeaveOutNotFiniteNormals(LMXMesh& mesh, const std::string& source) {
    const uint64_t bad = CountNotFinite(mesh.normals.data(), mesh.normals.size());
    if (bad == 0) return 0;
    // Taken before the clear, as the log line needs the number of normals the mesh came with.
    const uint64_t total = mesh.normals.size();
    mesh.normals.clear();
    const bool computed = mesh.HasFaces() && !mesh.vertices.empty();
    if (computed) ComputeVertexNormals(mesh.normals, mesh.vertices, mesh.faces);
    LogNormalsLeftOut(source, bad, total, computed);
    return bad;
}

void LogTexcoordsLeftOut(const std::string& source, uint64_t notFinite, uint64_t texcoords) {
    LogInfo(source + ": " + Counted(notFinite, texcoords, "texture coordinates") + " a value that is " + kNotFinite +
            ": its texture coordinates are left out");
}

uint64_t LeaveOutNotFiniteTexcoords(LMXMesh& mesh, const std::string& source) {
    const uint64_t bad = CountNotFinite(mesh.texcoords.data(), mesh.texcoords.size());
    if (bad == 0) return 0;
    const uint64_t total = mesh.texcoords.size();
    mesh.texcoords.clear();
    LogTexcoordsLeftOut(source, bad, total);
    return bad;
}

void LeaveOutNotFiniteAttributes(LMXMesh& mesh, const std::string& source) {
    LeaveOutNotFiniteNormals(mesh, source);
    LeaveOutNotFiniteTexcoords(mesh, source);
}

void LogAttributeLeftOutForSomePoints(const std::string& source, uint64_t given, uint64_t points, const char* thing,
                                      const char* things, bool computed) {
    // The subtraction is unsigned, so given must not exceed points; otherwise the reported count
    // wraps to a huge number.
    LogInfo(source + ": " + Counted(points - given, points, "points") + " no " + thing + ": its " + things +
            " are left out" + (computed ? " and computed afresh from its faces" : ""));
}

// The caller supplies the count because a colour already stored as bytes can no longer show that
// it came from a NaN.
bool KeepColoursIfFinite(LMXMesh& mesh, uint64_t notFinite, uint64_t colours, const std::string& source) {
    if (notFinite == 0) return true;
    mesh.colours.clear();
    LogInfo(source + ": " + Counted(notFinite, colours, "colours") + " a value that is " + kNotFinite +
            ": its colours are left out");
    return false;
}

bool AcceptFileValues(const std::string& path, LMXMesh& mesh) {
    ImportSourceState& state = ImportSourceState::Instance();
    const Vec3 o = state.current.offset;
    const double offset[3] = {o.x, o.y, o.z};
    // The offset is added back so that the limit applies to the place in the file: a vertex at x =
    // 5 with an offset of 2e9 is judged at 2000000005.
    const std::string why = PositionsProblem(mesh.vertices, nullptr, offset);
    if (!why.empty()) {
        mesh.Clear();
        // The record may still hold the refused file's offset and point lists; left in place, a
        // later StoreCurrentFor could file them under another entity.
        state.current = ImportSourceRecord();
        LogError("Reading " + path + " failed: " + why);
        return false;
    }
    LeaveOutNotFiniteAttributes(mesh, "Reading " + path);
    return true;
}

bool AcceptPlacedMeshValues(const std::string& source, LMXMesh& mesh, const Mat4& transform) {
    // The rotation as the mesh will hold it: a matrix of finite numbers that gives none is refused too.
    Quat rotation{kNaN, kNaN, kNaN, kNaN};
    // A transform that fails this test skips the conversion, so the rotation stays NaN and the
    // check below refuses it with the same reason.
    if (IsFinite(transform)) Mat4ToQuat(rotation, transform);
    std::string why;
    if (!std::isfinite(rotation.x) || !std::isfinite(rotation.y) || !std::isfinite(rotation.z) ||
        !std::isfinite(rotation.w)) {
        why = "its placement (the transform stored with it) has a value that is " + std::string(kNotFinite);
    } else {
        double r[9];
        QuatToRowMajor(rotation, r);
        // Elements 12 to 14 hold the translation, the last column of a matrix stored column by
        // column.
        const double t[3] = {transform[12], transform[13], transform[14]};
        why = PositionsProblem(mesh.vertices, r, t);
    }
    if (!why.empty()) {
        LogError(source + " refused: " + why);
        return false;
    }
    LeaveOutNotFiniteAttributes(mesh, source);
    return true;
}

}  // namespace LMX
