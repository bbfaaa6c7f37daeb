// Files written by Open3D that hold values the mesh cannot hold: the import follows its one rule
// for them (positions refuse the file, normals and colours are left out with a line that counts
// them), whichever of Open3D's formats and encodings holds them.
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include <gtest/gtest.h>

// Ours first: Open3D's logging header defines macros named as our log functions.
#include "../format_test_util.h"
#include "formats/format_router.h"
#include "framework/file_values.h"
#include "framework/log.h"
#include "framework/mesh_topology.h"
#include "support/temp_dir.h"

#include <open3d/geometry/PointCloud.h>
#include <open3d/geometry/TriangleMesh.h>
#include <open3d/io/PointCloudIO.h>
#include <open3d/io/TriangleMeshIO.h>

using namespace LMX;
namespace fs = std::filesystem;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

class Open3DFileValues : public formats_test::LoggedTest {};

open3d::geometry::PointCloud Cloud(const Eigen::Vector3d& lastNormal) {
    open3d::geometry::PointCloud cloud;
    cloud.points_ = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0.5}};
    cloud.normals_ = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, lastNormal};
    return cloud;
}

open3d::geometry::TriangleMesh Pyramid() {
    open3d::geometry::TriangleMesh mesh;
    mesh.vertices_ = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.3, 0.3, 1}};
    mesh.triangles_ = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}};
    mesh.vertex_normals_ = {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    return mesh;
}

// Normals that are not finite, in every encoding Open3D writes them: read, normals left out
// (computed from the faces of a mesh), the positions as written.
TEST_F(Open3DFileValues, NormalsThatAreNotFiniteAreLeftOut) {
    struct Case {
        const char* name;
        bool mesh;
        bool ascii;
        Eigen::Vector3d normal;
    };
    const Case cases[] = {
        {"cloud_ascii.ply", false, true, {kNaN, 0, 0}},   {"cloud_binary.ply", false, false, {0, kNaN, 0}},
        {"cloud_inf.ply", false, false, {0, 0, -kInf}},   {"cloud.xyzn", false, true, {kNaN, kNaN, kNaN}},
        {"mesh_ascii.ply", true, true, {kNaN, 0, 0}},     {"mesh_binary.ply", true, false, {0, 0, kInf}},
        {"mesh.obj", true, true, {kNaN, kNaN, kNaN}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = tempFile(c.name);
        if (c.mesh) {
            auto mesh = Pyramid();
            mesh.vertex_normals_[3] = c.normal;
            ASSERT_TRUE(open3d::io::WriteTriangleMesh(path, mesh, c.ascii));
        } else {
            ASSERT_TRUE(open3d::io::WritePointCloud(path, Cloud(c.normal), open3d::io::WritePointCloudOption(c.ascii)));
        }
        if (c.ascii) {
            const std::string text = formats_test::ReadFileBytes(path);
            EXPECT_TRUE(text.find("nan") != std::string::npos || text.find("inf") != std::string::npos);
        }
        // Open3D's x y z nx ny nz lines are what our ASCII point files hold.
        if (fs::path(path).extension() == ".xyzn") {
            fs::rename(path, tempFile("cloud.asc"));
            path = tempFile("cloud.asc");
        }
        LogSince();
        LMXMesh mesh;
        ASSERT_TRUE(ReadMeshFile(path, mesh));
        ASSERT_EQ(mesh.vertices.size(), 4u);
        EXPECT_FLOAT_EQ(mesh.vertices[3].x, c.mesh ? 0.3f : 1.0f);
        const std::string log = LogSince();
        EXPECT_NE(log.find("1 of its 4 normals has a component that is not a finite number"), std::string::npos) << log;
        if (c.mesh) {
            std::vector<Vec3> computed;
            ComputeVertexNormals(computed, mesh.vertices, mesh.faces);
            ASSERT_EQ(mesh.normals.size(), computed.size());
            for (size_t i = 0; i < computed.size(); ++i) EXPECT_EQ(mesh.normals[i], computed[i]) << i;
        } else {
            EXPECT_TRUE(mesh.normals.empty());
        }
    }
}

// An OBJ of Open3D with a vertex colour that is not finite: the colours are left out, the rest read.
TEST_F(Open3DFileValues, ObjColourThatIsNotFiniteIsLeftOut) {
    for (const double value : {kInf, kNaN}) {
        auto mesh = Pyramid();
        mesh.vertex_colors_ = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {value, 0.5, 0.5}};
        const std::string path = tempFile("colours.obj");
        ASSERT_TRUE(open3d::io::WriteTriangleMesh(path, mesh, true));
        LogSince();
        LMXMesh read;
        ASSERT_TRUE(ReadMeshFile(path, read));
        EXPECT_EQ(read.faces.size(), 4u);
        EXPECT_TRUE(read.colours.empty());
        const std::string log = LogSince();
        EXPECT_NE(log.find("1 of its 4 colours has a value that is not a finite number"), std::string::npos) << log;
    }
    // With finite colours the same file keeps them.
    auto mesh = Pyramid();
    mesh.vertex_colors_ = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.2, 0.6, 1}};
    ASSERT_TRUE(open3d::io::WriteTriangleMesh(tempFile("fine.obj"), mesh, true));
    LMXMesh read;
    ASSERT_TRUE(ReadMeshFile(tempFile("fine.obj"), read));
    ASSERT_EQ(read.colours.size(), read.vertices.size());
    EXPECT_EQ(read.colours[0], (Color4{255, 255, 0, 0}));
}

// A point whose coordinate is not finite refuses the file, with the reason.
TEST_F(Open3DFileValues, PositionsThatAreNotFiniteRefuseTheFile) {
    for (const bool ascii : {true, false}) {
        auto cloud = Cloud({0, 0, 1});
        cloud.points_[1] = {kNaN, 0, 0};
        const std::string path = tempFile(ascii ? "ascii.ply" : "binary.ply");
        ASSERT_TRUE(open3d::io::WritePointCloud(path, cloud, open3d::io::WritePointCloudOption(ascii)));
        LogSince();
        LMXMesh mesh;
        EXPECT_FALSE(ReadMeshFile(path, mesh));
        EXPECT_NE(LogSince().find("Reading " + path + " failed: 1 of its 4 points has a coordinate that is not a finite"),
                  std::string::npos);
    }
}

}  // namespace
