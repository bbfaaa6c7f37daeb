// Writes the mesh and point-cloud fixtures of tests/fixtures/formats with Open3D, so that the
// readers are tested on files that another widely used library wrote. Not part of the build:
//   g++ -std=c++17 -O1 scripts/dev/make_format_fixtures.cpp -I/usr/include/eigen3 -lOpen3D \
//       -o /tmp/make_format_fixtures && /tmp/make_format_fixtures tests/fixtures/formats
// The values are chosen to survive every writer exactly: coordinates in quarters, colours as k/255.
#include <cstdio>
#include <string>

#include <open3d/Open3D.h>

using namespace open3d;

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : ".";
    geometry::TriangleMesh mesh;
    // A square pyramid: 5 vertices, 6 triangles.
    mesh.vertices_ = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {1, 1, 1.5}};
    mesh.triangles_ = {{0, 2, 1}, {0, 3, 2}, {0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}};
    mesh.vertex_normals_ = {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    mesh.vertex_colors_ = {{255 / 255.0, 0, 0}, {0, 255 / 255.0, 0}, {0, 0, 255 / 255.0},
                           {51 / 255.0, 102 / 255.0, 153 / 255.0}, {1, 1, 1}};
    bool ok = true;
    ok &= io::WriteTriangleMesh(dir + "/open3d_pyramid_ascii.ply", mesh, true, false, true, true, false);
    ok &= io::WriteTriangleMesh(dir + "/open3d_pyramid_binary.ply", mesh, false, false, true, true, false);
    ok &= io::WriteTriangleMesh(dir + "/open3d_pyramid.glb", mesh, false, false, true, true, false);
    ok &= io::WriteTriangleMesh(dir + "/open3d_pyramid.gltf", mesh, false, false, true, true, false);

    // The same pyramid with per-corner texture coordinates for OBJ (Open3D writes f v/vt/vn).
    geometry::TriangleMesh textured = mesh;
    textured.vertex_colors_.clear();
    for (size_t t = 0; t < textured.triangles_.size(); ++t)
        for (int k = 0; k < 3; ++k) textured.triangle_uvs_.push_back({0.25 * k, 0.125 * static_cast<double>(t)});
    ok &= io::WriteTriangleMesh(dir + "/open3d_pyramid.obj", textured, true, false, true, false, true);

    geometry::PointCloud cloud;
    for (int i = 0; i < 4; ++i) {
        cloud.points_.push_back({0.5 * i, -0.25 * i, 1.0 + i});
        cloud.normals_.push_back({0, 0, i % 2 ? 1.0 : -1.0});
        cloud.colors_.push_back({(10.0 * i) / 255.0, (20.0 * i) / 255.0, (30.0 * i) / 255.0});
    }
    ok &= io::WritePointCloud(dir + "/open3d_points_binary.ply", cloud);
    ok &= io::WritePointCloud(dir + "/open3d_points_ascii.ply", cloud, io::WritePointCloudOption(true, false));
    ok &= io::WritePointCloud(dir + "/open3d_points.pts", cloud);
    ok &= io::WritePointCloud(dir + "/open3d_points.xyzn", cloud);
    std::printf(ok ? "fixtures written\n" : "a writer failed\n");
    return ok ? 0 : 1;
}
