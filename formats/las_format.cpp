#include "formats/las_format.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

#include "formats/point_cloud_formats.h"
#include "framework/import_state.h"
#include "framework/log.h"
#include "framework/paths.h"
#include "kits/las/las.h"

namespace LMX {

namespace {

bool Fail(const std::string& path, const std::string& why) { return FailPointCloudRead("LAS", path, why); }

// Quotients beyond the int32 range (rounding at exactly 2^31) are clamped, never undefined.
int32_t ToInt32(double q) {
    if (!(q > -2147483648.0)) return std::isnan(q) ? 0 : std::numeric_limits<int32_t>::min();
    if (q >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(q);
}

// The header's bound as the file stores it: quantised to the nearest step (halves away from 0).
double QuantisedBound(float value, double scale) {
    const double q = static_cast<double>(value) / scale;
    return ToInt32(q >= 0 ? q + 0.5 : q - 0.5) * scale;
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

        const bool record = state.recordPointSources;
        const bool hasRgb = !points.rgb.empty();
        const size_t n = points.count;
        std::vector<uint8_t> classes;
        if (record) classes.reserve(n);
        mesh.vertices.reserve(n);
        if (hasRgb) mesh.colours.reserve(n);
        double offset[3] = {0, 0, 0};
        if (n > 0) {
            const double* p = points.xyz.data();
            if (std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) > state.farFromOriginDistance)
                std::copy(p, p + 3, offset);
        }
        for (size_t i = 0; i < n; ++i) {
            // Formats 6 to 10 carry 8-bit classes: those of 32 and above are not any low class.
            const uint8_t c = points.classification[i];
            if (c >= 32 || !state.KeepsLasClass(c)) continue;
            const double* p = &points.xyz[3 * i];
            mesh.vertices.push_back({static_cast<float>(p[0] - offset[0]), static_cast<float>(p[1] - offset[1]),
                                     static_cast<float>(p[2] - offset[2])});
            if (record) classes.push_back(c);
            if (hasRgb) {
                const uint16_t* rgb = &points.rgb[3 * i];
                mesh.colours.push_back({255, static_cast<uint8_t>(rgb[0] >> 8), static_cast<uint8_t>(rgb[1] >> 8),
                                        static_cast<uint8_t>(rgb[2] >> 8)});
            }
        }
        points = laskit::Points();
        if (mesh.colours.size() != mesh.vertices.size()) mesh.colours.clear();
        if (mesh.vertices.empty()) {
            mesh.Clear();
            return Fail(path, n ? "every point was filtered out by its class" : "the file holds no point");
        }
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
        if (count == 0) return false;
        if (!IsValidUtf8(path)) {
            LogError("LAS write failed: the path is not valid UTF-8");
            return false;
        }
        const ImportSourceRecord& current = ImportSourceState::Instance().current;
        const Vec3 offset = current.offset;
        Vec3 lo = mesh.vertices[0] + offset, hi = lo;
        for (const Vec3& v : mesh.vertices) {
            const Vec3 p = v + offset;
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        }
        const float scale[3] = {ChooseLASScale(lo.x, hi.x), ChooseLASScale(lo.y, hi.y), ChooseLASScale(lo.z, hi.z)};

        laskit::WriteSpec request;
        const bool colours = mesh.colours.size() == count;
        request.pointFormat = colours ? 2 : 0;
        request.compressed = laskit::IsLazPath(std::filesystem::path(path));
        const float los[3] = {lo.x, lo.y, lo.z}, his[3] = {hi.x, hi.y, hi.z};
        for (int a = 0; a < 3; ++a) {
            request.scale[a] = scale[a];
            request.offset[a] = 0;
            request.min[a] = QuantisedBound(los[a], request.scale[a]);
            request.max[a] = QuantisedBound(his[a], request.scale[a]);
        }

        std::vector<int32_t> xyz(3 * count);
        for (size_t i = 0; i < count; ++i) {
            const Vec3 p = mesh.vertices[i] + offset;
            xyz[3 * i] = ToInt32(p.x / scale[0]);
            xyz[3 * i + 1] = ToInt32(p.y / scale[1]);
            xyz[3 * i + 2] = ToInt32(p.z / scale[2]);
        }
        std::vector<uint16_t> rgb;
        if (colours) {
            rgb.resize(3 * count);
            for (size_t i = 0; i < count; ++i)
                for (int c = 0; c < 3; ++c) rgb[3 * i + c] = static_cast<uint16_t>(mesh.colours[i][1 + c] * 256);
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
        if (!laskit::WriteFile(std::filesystem::path(path), request, wp, error)) {
            LogError("LAS write failed: " + path + ": " + error);
            return false;
        }
        return true;
    } catch (...) {
        LogError("LAS write failed: " + path + ": not enough memory");
        return false;
    }
}

}  // namespace LMX
