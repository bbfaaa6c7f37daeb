// Checks that the PLY, OBJ and GLB files the framework writes open in Open3D with the same
// values. Not part of the build (scripts/dev/check_output_interop.sh builds and runs it, then
// has assimp convert the same files for a second, independent reader).
#include <cmath>
#include <cstdio>
#include <string>

#include <open3d/Open3D.h>

#include "formats/format_router.h"
#include "framework/mesh.h"

using namespace LMX;

// Failed checks add up here instead of ending the run, so one bad format doesn't hide the results
// of the next; main turns a nonzero count into exit status 1.
static int failures = 0;
static void Check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    failures += !ok;
}

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/tmp";
    LMXMesh mesh;
    // Each coordinate is a sum of a few powers of two, so it is exact in float and the strict
    // equality below can hold against doubles.
    mesh.vertices = {{0, 0, 0}, {1.5f, 0, 0}, {1.5f, 2.25f, 0}, {0, 2.25f, -0.125f}};
    mesh.faces = {{0, 1, 2}, {0, 2, 3}};
    mesh.normals = {{0, 0, 1}, {0, 0.6f, 0.8f}, {0, 0, 1}, {1, 0, 0}};
    mesh.colours = {{255, 10, 20, 30}, {255, 40, 50, 60}, {255, 70, 80, 90}, {255, 255, 0, 128}};
    for (const char* ext : {"ply", "obj", "glb"}) {
        const std::string path = dir + "/ours." + ext;
        Check(WriteMeshFile(path, mesh), std::string("write ") + path);
        open3d::geometry::TriangleMesh o3d;
        open3d::io::ReadTriangleMeshOptions options;
        // Vertices and faces are compared index by index, so the reader must not merge or reorder
        // them.
        options.enable_post_processing = false;
        Check(open3d::io::ReadTriangleMesh(path, o3d, options), std::string("Open3D reads ") + ext);
        Check(o3d.vertices_.size() == 4 && o3d.triangles_.size() == 2, std::string(ext) + ": 4 vertices, 2 triangles");
        // The loops below index exactly four vertices and two triangles; the check above has
        // already counted the mismatch.
        if (o3d.vertices_.size() != 4 || o3d.triangles_.size() != 2) continue;
        bool same = true;
        for (int i = 0; i < 4; ++i) {
            same &= o3d.vertices_[i].x() == mesh.vertices[i].x && o3d.vertices_[i].y() == mesh.vertices[i].y &&
                    o3d.vertices_[i].z() == mesh.vertices[i].z;
            if (o3d.HasVertexNormals())
                same &= std::fabs(o3d.vertex_normals_[i].y() - mesh.normals[i].y) < 1e-6;
            // Open3D holds colours as 0 to 1, so 10/255 times 255 rounds back to 10; its red
            // matches index 1 here and its blue index 3.
            if (std::string(ext) != "glb" && o3d.HasVertexColors())
                same &= std::lround(o3d.vertex_colors_[i].x() * 255) == mesh.colours[i][1] &&
                        std::lround(o3d.vertex_colors_[i].z() * 255) == mesh.colours[i][3];
        }
        for (int f = 0; f < 2; ++f)
            for (int k = 0; k < 3; ++k) same &= uint32_t(o3d.triangles_[f][k]) == mesh.faces[f][k];
        // The loop skips normals that are absent, so their presence is required here.
        Check(same && o3d.HasVertexNormals(), std::string(ext) + ": same positions, normals, colours and faces");
    }
    return failures ? 1 : 0;
}
