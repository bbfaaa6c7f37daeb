#include "framework/file_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "framework/import_state.h"
#include "framework/log.h"
#include "framework/mesh_topology.h"
#include "framework/text.h"

namespace LMX {

namespace {

constexpr int64_t kParallel = 65536;

// What "not finite" covers, for the reason and the log lines.
constexpr const char* kNotFinite =
    "not a finite number (infinite or NaN) or lies beyond the range the mesh holds (single precision, 3.4e38)";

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
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 2).ptr;
    return std::string(text, end);
}

}  // namespace

uint64_t CountNotFinite(const Vec3* points, size_t count) {
    return Count(points, count, [](Vec3 p) { return IsFinite(p); });
}

uint64_t CountNotFinite(const float* values, size_t count) {
    return Count(values, count, [](float v) { return std::isfinite(v); });
}

uint64_t CountNotFinite(const double* values, size_t count) {
    return Count(values, count, [](double v) { return std::isfinite(v); });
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
    const uint64_t total = mesh.normals.size();
    mesh.normals.clear();
    const bool computed = mesh.HasFaces() && !mesh.vertices.empty();
    if (computed) ComputeVertexNormals(mesh.normals, mesh.vertices, mesh.faces);
    LogNormalsLeftOut(source, bad, total, computed);
    return bad;
}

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
    const Vec3* v = mesh.vertices.data();
    const int64_t n = static_cast<int64_t>(mesh.vertices.size());
    int64_t notFinite = 0;
    double farthest2 = 0.0;  // squared, in file numbers
#pragma omp parallel for schedule(static) reduction(+ : notFinite) reduction(max : farthest2) if (n > kParallel)
    for (int64_t i = 0; i < n; ++i) {
        const double x = v[i].x + offset[0], y = v[i].y + offset[1], z = v[i].z + offset[2];
        if (IsFinite(v[i]))
            farthest2 = std::max(farthest2, x * x + y * y + z * z);
        else
            ++notFinite;
    }
    const double limit = state.SurveyLimitInFileNumbers();
    std::string why;
    if (notFinite > 0)
        why = NotFinitePointsReason(static_cast<uint64_t>(notFinite), static_cast<uint64_t>(n));
    else if (!(std::sqrt(farthest2) <= limit))
        why = "a point lies " + Scientific(std::sqrt(farthest2) * state.fileUnitMetres) + " m from the origin (at " +
              ToShortestText(state.fileUnitMetres) + " m per file unit), farther than any survey reaches (" +
              Scientific(ImportSourceState::kSurveyLimitMetres) + " m): the file's scale or its unit is wrong";
    if (!why.empty()) {
        mesh.Clear();
        state.current = ImportSourceRecord();
        LogError("Reading " + path + " failed: " + why);
        return false;
    }
    LeaveOutNotFiniteNormals(mesh, "Reading " + path);
    return true;
}

}  // namespace LMX
