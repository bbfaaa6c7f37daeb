// Writes the STL fixtures of other tools (Open3D binary here; assimp through its command line in
// make_stl_fixtures) and checks that Open3D reads the binary STL our writer produced with the same
// values. Built and run by scripts/dev/make_stl_fixtures; not part of the build.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <open3d/Open3D.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string dir = argv[1];
    using open3d::geometry::TriangleMesh;
    TriangleMesh mesh;
    mesh.vertices_ = {{0, 0, 0}, {1.5, 0, 0}, {0, 2.25, 0}, {0.1, -0.2, 3.125}};
    mesh.triangles_ = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}};
    mesh.ComputeTriangleNormals();
    // Open3D writes binary STL only.
    const bool ok = open3d::io::WriteTriangleMesh(dir + "/open3d_binary.stl", mesh, false);
    if (!ok) return 1;

    // Our writer's file, read back by Open3D.
    TriangleMesh ours;
    if (!open3d::utility::filesystem::FileExists(dir + "/kelvane_binary.stl")) return 0;
    if (!open3d::io::ReadTriangleMesh(dir + "/kelvane_binary.stl", ours)) return 1;
    std::printf("kelvane_binary.stl through Open3D: %zu vertices, %zu triangles\n", ours.vertices_.size(),
                ours.triangles_.size());
    for (size_t t = 0; t < ours.triangles_.size(); ++t) {
        const auto& tri = ours.triangles_[t];
        std::printf("triangle %zu:", t);
        for (int k = 0; k < 3; ++k) {
            const auto& v = ours.vertices_[tri[k]];
            std::printf("  (%.9g %.9g %.9g)", v.x(), v.y(), v.z());
        }
        std::printf("\n");
    }
    return 0;
}
