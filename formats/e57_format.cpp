/*
 * Reads E57 scans into one mesh and writes a mesh back as a single scan. Reading takes each scan's
 * points through its pose in double precision, then through one far offset shared by the whole
 * file, so the scans keep their places relative to each other. Writing adds the offset held in the
 * import state back to the vertices. Both directions turn exceptions into a logged failure and a
 * false result, so none reaches the caller.
 */
#include "formats/e57_format.h"

#include <cmath>
#include <filesystem>
#include <vector>

#include "formats/point_cloud_formats.h"
#include "framework/atomic_file.h"
#include "framework/file_values.h"
#include "framework/import_state.h"
#include "framework/log.h"
#include "formats/mesh_write_check.h"
#include "framework/paths.h"
#include "kits/e57/e57kit.h"

namespace LMX {

namespace {

// Double precision carries a point through rotation and translation, so coordinates far from the
// origin keep their digits until the offset is taken.
struct Vec3d {
    double x, y, z;
};

Vec3d Cross(const Vec3d& a, const Vec3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// p + 2w (v x p) + 2 v x (v x p), with the quaternion (w, v) as stored.
Vec3d Rotate(const double q[4], const Vec3d& p) {
    // The formula holds for a unit quaternion, and nothing here normalises it. A quarter turn
    // about z, (0.7071, 0, 0, 0.7071), applied to (1, 0, 0) gives a = (0, 0.7071, 0) and b =
    // (-0.5, 0, 0), hence (0, 1, 0).
    const Vec3d v{q[1], q[2], q[3]};
    const Vec3d a = Cross(v, p);
    const Vec3d b = Cross(v, a);
    const double w2 = 2.0 * q[0];
    return {p.x + w2 * a.x + 2.0 * b.x, p.y + w2 * a.y + 2.0 * b.y, p.z + w2 * a.z + 2.0 * b.z};
}

bool Fail(const std::string& path, const std::string& why) { return FailPointCloudRead("E57", path, why); }

}  // namespace

MeshFormat& MakeE57Format(MeshFormat& format) {
    format.name = "e57 Mesh";
    format.extensions = {"e57"};
    format.reader = ReadE57;
    format.writer = WriteE57;
    format.release = nullptr;
    return format;
}

bool ReadE57(const std::string& path, LMXMesh& mesh) {
    try {
        ImportSourceState& state = ImportSourceState::Instance();
        // A read replaces the mesh instead of appending to it, and the old content is gone even if
        // the path is then refused.
        mesh.Clear();
        if (!IsValidUtf8(path)) return Fail(path, "the path is not valid UTF-8");
        e57kit::Reader reader;
        std::string error;
        if (!reader.Open(std::filesystem::path(path), &error)) return Fail(path, error);

        // Taken once, so that the scan index covers either the whole file or none of it.
        const bool record = state.recordPointSources;
        std::vector<int32_t> scanIndex;
        // Turns true at the first point that has a position. If it is still false after the last
        // scan, the read fails.
        bool offsetDecided = false;
        FarOffset offset;
        e57kit::ScanPoints points;
        size_t total = 0, unplaced = 0;  // points of the file; those it marks as having no position
        uint64_t colours = 0, coloursNotFinite = 0;
        const auto& scans = reader.Scans();
        for (size_t i = 0; i < scans.size(); ++i) {
            const e57kit::ScanInfo& scan = scans[i];
            if (!scan.hasCartesian && !scan.hasSpherical)
                return Fail(path, "scan " + std::to_string(i) + " has neither cartesian nor spherical coordinates");
            // The same buffers serve scan after scan, so a scan's points must be copied into the
            // mesh before the next call.
            if (!reader.ReadScan(i, &points, &error)) return Fail(path, error);
            const size_t n = static_cast<size_t>(scan.pointCount);
            mesh.vertices.reserve(mesh.vertices.size() + n);
            if (record) scanIndex.reserve(scanIndex.size() + n);
            if (scan.hasNormals) mesh.normals.reserve(mesh.normals.size() + n);
            if (scan.hasColours) mesh.colours.reserve(mesh.colours.size() + n);
            const e57kit::Pose& pose = scan.pose;
            total += n;
            if (scan.hasColours) colours += n, coloursNotFinite += points.coloursNotFinite;
            for (size_t j = 0; j < n; ++j) {
                Vec3d p;
                if (scan.hasCartesian) {
                    // Marked points are skipped before anything is appended, which keeps vertices,
                    // scan indices, normals and colours in step.
                    if (scan.hasCartesianInvalidState && points.cartesianInvalidState[j] != 0) {
                        ++unplaced;
                        continue;
                    }
                    p = {points.cartesianX[j], points.cartesianY[j], points.cartesianZ[j]};
                } else {
                    if (scan.hasSphericalInvalidState && points.sphericalInvalidState[j] != 0) {
                        ++unplaced;
                        continue;
                    }
                    const double r = points.sphericalRange[j];
                    const double az = points.sphericalAzimuth[j];
                    const double el = points.sphericalElevation[j];
                    // Azimuth turns about z and elevation rises from the xy plane: range 2 with
                    // azimuth and elevation 0 gives (2, 0, 0), and elevation of half pi gives (0,
                    // 0, 2).
                    p = {r * std::cos(el) * std::cos(az), r * std::cos(el) * std::sin(az), r * std::sin(el)};
                }
                // Rotation comes before translation; the other way round, the scanner's position
                // would be rotated as well.
                p = Rotate(pose.rotation, p);
                p = {p.x + pose.translation[0], p.y + pose.translation[1], p.z + pose.translation[2]};
                offsetDecided = true;
                const double xyz[3] = {p.x, p.y, p.z};
                mesh.vertices.push_back(offset.Take(xyz));
                if (record) scanIndex.push_back(static_cast<int32_t>(i));
                if (scan.hasNormals) {
                    // A normal is a direction, so it takes the pose's rotation but not its
                    // translation.
                    const Vec3d nr = Rotate(pose.rotation, {points.normalX[j], points.normalY[j], points.normalZ[j]});
                    mesh.normals.push_back({float(nr.x), float(nr.y), float(nr.z)});
                }
                // Colours store alpha first, here opaque, then red, green and blue.
                if (scan.hasColours) mesh.colours.push_back({255, points.red[j], points.green[j], points.blue[j]});
            }
        }
        // Normals and colours hold one entry per vertex or none: scans that lack them leave
        // the whole file without them.
        if (mesh.normals.size() != mesh.vertices.size()) mesh.normals.clear();
        // Two scans of 100 placed points with colours in only one give 100 colours for 200
        // vertices, so all are dropped.
        if (mesh.colours.size() != mesh.vertices.size()) mesh.colours.clear();
        KeepColoursIfFinite(mesh, coloursNotFinite, colours, "Reading " + path);
        if (!offsetDecided) {
            mesh.Clear();
            return Fail(path, "the file holds no valid point");
        }
        if (unplaced)
            LogInfo("E57 read: " + std::to_string(unplaced) + " of " + std::to_string(total) + " points of " + path +
                    " left out: the file marks them as having no position (invalid, or a direction only)");
        offset.Finish(mesh.vertices, 0, "Reading " + path);
        // Published only once the read has succeeded, so a failed read does not replace the
        // record's index.
        if (record) state.current.pointScanIndex = std::move(scanIndex);
        return true;
    } catch (...) {
        // The mesh goes along because an exception, such as a failed allocation, can leave its
        // arrays partly filled.
        return FailPointCloudReadOnException("E57", path, mesh);
    }
}

bool WriteE57(const std::string& path, const LMXMesh& mesh) {
    try {
        const size_t count = mesh.vertices.size();
        if (!CanWriteMesh(mesh, "E57")) return false;
        if (!IsValidUtf8(path)) {
            LogError("E57 write failed: the path is not valid UTF-8");
            return false;
        }
        // The offset an import took from a far-away cloud goes back in, in double precision; without
        // one the vertices are written as they are, in single precision.
        const ImportSourceRecord& current = ImportSourceState::Instance().current;
        // It holds pointers into the mesh and into xyz, not copies. That is why xyz is declared
        // outside the branch that fills it: it must live until WriteFile returns.
        e57kit::ScanToWrite scan;
        scan.pointCount = count;
        std::vector<double> xyz;
        if (current.HasOffset()) {
            const Vec3 offset = current.offset;
            xyz.resize(count * 3);
            for (size_t i = 0; i < count; ++i) {
                const Vec3& v = mesh.vertices[i];
                // Widening before the addition keeps the fraction: 0.125 plus an offset of 5000000
                // stays 5000000.125, where a float sum would round to 5000000.
                xyz[i * 3] = double(v.x) + offset.x;
                xyz[i * 3 + 1] = double(v.y) + offset.y;
                xyz[i * 3 + 2] = double(v.z) + offset.z;
            }
            scan.xyzDouble = xyz.data();
        } else {
            scan.xyz = &mesh.vertices[0].x;
            // This stride counts floats from one vertex to the next, not bytes.
            scan.xyzStride = sizeof(Vec3) / sizeof(float);
        }
        // Normals, like colours below, are handed over only when there is one for each vertex.
        if (mesh.normals.size() == count) {
            scan.normals = &mesh.normals[0].x;
            scan.normalStride = sizeof(Vec3) / sizeof(float);
        }
        if (mesh.colours.size() == count) {
            // Starts at element 1 to step over alpha; the stride of a whole Color4 then lands on
            // the next red.
            scan.rgb = &mesh.colours[0][1];
            scan.rgbStride = sizeof(Color4);
        }
        std::string error;
        if (!e57kit::WriteFile(std::filesystem::path(path), scan, &error)) return WriteFailed(path, error);
        return true;
    } catch (...) {
        return WriteFailed(path, "not enough memory");
    }
}

}  // namespace LMX
