// Exports through the simulated host, read back by Open3D.
#include <open3d/geometry/PointCloud.h>
#include <open3d/geometry/TriangleMesh.h>
#include <open3d/io/PointCloudIO.h>
#include <open3d/io/TriangleMeshIO.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <locale>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "../mesh_page_helpers.h"
#include "addin/settings.h"
#include "formats/lxb_file.h"
#include "framework/import_state.h"
#include "framework/stream_holder.h"
#include "kits/e57/e57kit.h"
#include "kits/las/las.h"

using namespace kelvane::test;

namespace {

class ExportTest : public MeshPageTest {
protected:
    // Runs an export command with the save dialog answering `path`; true when the file exists.
    bool Export(const std::string& command, const std::string& path) {
        win32::sim::QueueFileDialogAnswer({path});
        EXPECT_EQ(app->RunCommand(command), com::S_OK);
        EXPECT_TRUE(app->RunFrame());
        return std::filesystem::exists(path);
    }
    static open3d::geometry::TriangleMesh ReadBack(const std::string& path) {
        open3d::geometry::TriangleMesh mesh;
        EXPECT_TRUE(open3d::io::ReadTriangleMesh(path, mesh));
        return mesh;
    }
    std::string LastDialogTitle() const {
        const auto dialogs = win32::sim::FileDialogs();
        return dialogs.empty() ? std::string() : dialogs.back().title;
    }
};

// A unit right triangle in metres; in a millimetre part it is written as 1000 units.
LMX::LMXMesh Triangle() {
    LMX::LMXMesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m.faces = {{0, 1, 2}};
    return m;
}

// The points of a LAS 1.0 to 1.3 file, read straight from the published header layout (offset to
// the point data at byte 96, record length at 105, count at 107, scales at 131, offsets at 155) and
// the first three 32-bit integers of each record: independent of our LAS code.
std::vector<std::array<double, 3>> LasCoordinates(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::array<double, 3>> out;
    if (b.size() < 179 || b.compare(0, 4, "LASF") != 0) {
        ADD_FAILURE() << path << " is not a LAS file";
        return out;
    }
    auto get = [&](size_t at, auto value) {
        std::memcpy(&value, b.data() + at, sizeof value);
        return value;
    };
    const uint32_t start = get(96, uint32_t{}), count = get(107, uint32_t{});
    const uint16_t length = get(105, uint16_t{});
    if (length < 12 || start + uint64_t{count} * length > b.size()) {
        ADD_FAILURE() << path << " holds fewer records than it announces";
        return out;
    }
    for (uint32_t i = 0; i < count; ++i) {
        std::array<double, 3> p;
        for (int a = 0; a < 3; ++a)
            p[a] = get(start + size_t{i} * length + 4 * a, int32_t{}) * get(131 + 8 * a, double{}) + get(155 + 8 * a, double{});
        out.push_back(p);
    }
    return out;
}

// A scan far from the origin (about 600 km, 4000 km, 100 m; millimetre steps), imported and
// written back by Export Mesh with rebasing on: every point lands within a millimetre of where the
// source has it, in a part in metres and in one in millimetres; read back by the LAS layout, by
// Open3D and by our own import. The document's mesh keeps its placement.
TEST_F(ExportTest, AFarScanIsWrittenBackWithinAMillimetre) {
    Connect();
    const std::string source = FixturePath("las/far_source.las");
    const std::vector<std::array<double, 3>> original = LasCoordinates(source);
    ASSERT_EQ(original.size(), 48u);
    ASSERT_GT(original[0][1], 3999000.0);
    for (int unit : {host::kUnitMetre, host::kUnitMillimetre}) {
        const double perMetre = unit == host::kUnitMetre ? 1.0 : 1000.0;  // written numbers per metre
        const double mm = 0.001 * perMetre;
        SCOPED_TRACE(perMetre);
        const std::string tag = std::to_string(unit);
        hostsim::Document* part = NewPart("Far" + tag, unit);
        StartImport({source});
        app->SelectComboItem("File Units", 4);  // the file's numbers are metres
        AcceptAndRun();
        LMX::LMXEntity* scan = Mesh(part, "far_source");
        ASSERT_NE(scan, nullptr);
        ASSERT_GT(scan->mesh.translation.y, 3999000.0f) << "the import keeps the far offset as the placement";
        const LMX::LMXMeshExt kept = scan->mesh;
        app->SelectFeature(part, "far_source");

        const std::string las = tempFile("back" + tag + ".las"), ply = tempFile("back" + tag + ".ply");
        ASSERT_TRUE(Export("ExportMesh", las));
        ASSERT_TRUE(Export("ExportMesh", ply));
        const std::vector<std::array<double, 3>> lasBack = LasCoordinates(las);
        open3d::geometry::PointCloud plyBack;
        ASSERT_TRUE(open3d::io::ReadPointCloud(ply, plyBack));
        ASSERT_EQ(lasBack.size(), 48u);
        ASSERT_EQ(plyBack.points_.size(), 48u);
        for (size_t i = 0; i < 48; ++i)
            for (int a = 0; a < 3; ++a) {
                ASSERT_NEAR(lasBack[i][a], original[i][a] * perMetre, mm) << i;
                ASSERT_NEAR(plyBack.points_[i][a], original[i][a] * perMetre, mm) << i;
            }
        EXPECT_EQ(scan->mesh.translation, kept.translation);
        EXPECT_EQ(scan->mesh.vertices, kept.vertices);
        EXPECT_TRUE(LMX::LMXProject::Global().processEntities.empty());

        // Our import takes the PLY file back, in the part's unit, where the source had it.
        StartImport({ply});
        app->SelectComboItem("File Units", unit == host::kUnitMetre ? 4 : 2);
        AcceptAndRun();
        LMX::LMXEntity* again = Mesh(part, "back" + tag);
        ASSERT_NE(again, nullptr);
        ASSERT_EQ(again->mesh.vertices.size(), 48u);
        for (size_t i = 0; i < 48; ++i) {
            const LMX::Vec3 v = again->mesh.vertices[i], t = again->mesh.translation;
            ASSERT_NEAR(double(v.x) + t.x, original[i][0], 2e-5) << i;
            ASSERT_NEAR(double(v.y) + t.y, original[i][1], 2e-5) << i;
            ASSERT_NEAR(double(v.z) + t.z, original[i][2], 2e-5) << i;
        }

        // Turned a quarter about z, the scan is written where it is shown: the rotation is baked in
        // double precision too.
        scan->mesh.rotation = {0.0f, 0.0f, float(std::sqrt(0.5)), float(std::sqrt(0.5))};
        app->SelectFeature(part, "far_source");
        const std::string turned = tempFile("turned" + tag + ".ply");
        ASSERT_TRUE(Export("ExportMesh", turned));
        open3d::geometry::PointCloud turnedBack;
        ASSERT_TRUE(open3d::io::ReadPointCloud(turned, turnedBack));
        ASSERT_EQ(turnedBack.points_.size(), 48u);
        const LMX::Vec3 t = kept.translation;
        for (size_t i = 0; i < 48; ++i) {
            const LMX::Vec3 v = kept.vertices[i];
            ASSERT_NEAR(turnedBack.points_[i][0], (double(t.x) - v.y) * perMetre, mm) << i;
            ASSERT_NEAR(turnedBack.points_[i][1], (double(t.y) + v.x) * perMetre, mm) << i;
            ASSERT_NEAR(turnedBack.points_[i][2], (double(t.z) + v.z) * perMetre, mm) << i;
        }

        // A format without an offset still gets the points where they are shown, as near as its
        // single-precision numbers come (half a step at 4000 km).
        scan->mesh.rotation = {0, 0, 0, 1};
        const std::string text = tempFile("back" + tag + ".asc");
        ASSERT_TRUE(Export("ExportMesh", text));
        LMX::LMXMesh ascBack;
        ASSERT_TRUE(LMX::ReadMeshFile(text, ascBack));
        ASSERT_EQ(ascBack.vertices.size(), 48u);
        // The text reader keeps the far offset, as the import would take it.
        LMX::ImportSourceRecord& read = LMX::ImportSourceState::Instance().current;
        const LMX::Vec3 offset = read.offset;
        read = LMX::ImportSourceRecord();
        const double step = 4.0e6 * perMetre * std::ldexp(1.0, -23);
        for (size_t i = 0; i < 48; ++i) {
            ASSERT_NEAR(double(ascBack.vertices[i].x) + offset.x, original[i][0] * perMetre, step) << i;
            ASSERT_NEAR(double(ascBack.vertices[i].y) + offset.y, original[i][1] * perMetre, step) << i;
        }
        app->CloseDocument(part);
    }
}

// The points of a PLY file as Open3D reads them.
std::vector<std::array<double, 3>> Open3dPoints(const std::string& path) {
    open3d::geometry::PointCloud cloud;
    EXPECT_TRUE(open3d::io::ReadPointCloud(path, cloud)) << path;
    std::vector<std::array<double, 3>> out;
    for (const Eigen::Vector3d& p : cloud.points_) out.push_back({p.x(), p.y(), p.z()});
    return out;
}

// What an independent reader found in one of our far files (tests/fixtures/far/readers.json).
std::vector<std::array<double, 3>> ReaderPoints(const std::string& file, const std::string& reader) {
    std::ifstream in(FixturePath("far/readers.json"));
    const nlohmann::json all = nlohmann::json::parse(in);
    std::vector<std::array<double, 3>> out;
    for (const auto& p : all.at(file).at(reader)) out.push_back({p.at(0), p.at(1), p.at(2)});
    return out;
}

// A binary PLY of double x, y, z, written straight from the format's layout (not by our writer).
void WriteDoublePly(const std::string& path, const std::vector<std::array<double, 3>>& points) {
    std::ofstream out(path, std::ios::binary);
    out << "ply\nformat binary_little_endian 1.0\nelement vertex " << points.size()
        << "\nproperty double x\nproperty double y\nproperty double z\nend_header\n";
    for (const auto& p : points) out.write(reinterpret_cast<const char*>(p.data()), sizeof p);
}

// A far scan read in each file unit and written back by Export Mesh, rebasing on and off, from a
// part in metres and one in millimetres: every point of the LAS and PLY files written lies within
// 0.02 mm of the source file's own numbers times the unit. The sources are the far LAS (written
// from the published layout), our far PLY, E57 and LAZ files, each with the numbers an independent
// reader found in it, and the same scan off round numbers in the unit's own numbers.
TEST_F(ExportTest, AFarScanInAnyFileUnitIsWrittenBackWithinTwentyMicrometres) {
    struct Unit {
        int item;  // in the File Units combo box
        double metres;
    };
    const Unit units[] = {{0, 0.0254}, {1, 0.3048}, {2, 0.001}, {3, 0.01}, {4, 1.0}, {5, 1000.0}};
    struct Source {
        std::string path;
        std::vector<std::array<double, 3>> numbers;  // as an independent reader sees them
    };
    const std::string las = FixturePath("las/far_source.las"), ply = FixturePath("far/ours_far.ply");
    const Source metric[] = {{las, LasCoordinates(las)},
                             {ply, Open3dPoints(ply)},
                             {FixturePath("far/ours_far.e57"), ReaderPoints("ours_far.e57", "webe57")},
                             {FixturePath("far/ours_far.laz"), ReaderPoints("ours_far.laz", "lazperf")}};
    for (const Source& source : metric) ASSERT_EQ(source.numbers.size(), 48u) << source.path;
    // The same scan moved off round numbers, at the same place whatever the unit of its numbers,
    // which a PLY written here from the format's layout holds as they are.
    auto placedInUnit = [&](const Unit& unit) {
        Source source{tempFile("far_" + std::to_string(unit.item) + ".ply"), metric[0].numbers};
        for (auto& p : source.numbers)
            for (int a = 0; a < 3; ++a) p[a] = (p[a] + 0.1234567 * (a + 1)) / unit.metres;
        WriteDoublePly(source.path, source.numbers);
        return source;
    };

    Connect();
    int run = 0;
    for (const Unit& unit : units) {
        std::vector<Source> sources = {placedInUnit(unit)};
        // In kilometres the fixtures' numbers lie beyond any survey.
        if (unit.metres < 1000.0) sources.insert(sources.end(), std::begin(metric), std::end(metric));
        for (const Source& source : sources)
            for (const int document : {host::kUnitMetre, host::kUnitMillimetre}) {
                const double perUnit = unit.metres * (document == host::kUnitMetre ? 1.0 : 1000.0);  // written per file number
                const double tolerance = 2e-5 * (document == host::kUnitMetre ? 1.0 : 1000.0);
                SCOPED_TRACE(source.path + " in " + std::to_string(unit.metres) + " m, part unit " + std::to_string(document));
                const std::string tag = std::to_string(run++);
                hostsim::Document* part = NewPart("Far" + tag, document);
                StartImport({source.path});
                app->SelectComboItem("File Units", unit.item);
                AcceptAndRun();
                const std::string name = std::filesystem::path(source.path).stem().string();
                ASSERT_NE(Mesh(part, name), nullptr);
                for (const bool rebase : {true, false}) {
                    SCOPED_TRACE(rebase ? "rebased" : "not rebased");
                    KLV::KLVSettings::Instance().rebaseOnExport = rebase;
                    app->SelectFeature(part, name);
                    const std::string stem = tempFile("back" + tag + (rebase ? "r" : "k"));
                    ASSERT_TRUE(Export("ExportMesh", stem + ".las"));
                    ASSERT_TRUE(Export("ExportMesh", stem + ".ply"));
                    for (const auto& back : {LasCoordinates(stem + ".las"), Open3dPoints(stem + ".ply")}) {
                        ASSERT_EQ(back.size(), 48u);
                        for (size_t i = 0; i < 48; ++i)
                            for (int a = 0; a < 3; ++a)
                                ASSERT_NEAR(back[i][a], source.numbers[i][a] * perUnit, tolerance) << i << " " << a;
                    }
                }
                app->CloseDocument(part);
            }
    }
    KLV::KLVSettings::Instance().rebaseOnExport = true;
}

// The points of a written file in its order, read by a reader other than our writers' code: the
// LAS layout, Open3D (PLY, STL, glTF), the text of an ASCII or OBJ file, the E57 kit's reader.
std::vector<std::array<double, 3>> WrittenPoints(const std::string& path) {
    const std::string extension = std::filesystem::path(path).extension().string();
    if (extension == ".las") return LasCoordinates(path);
    if (extension == ".ply") return Open3dPoints(path);
    std::vector<std::array<double, 3>> out;
    if (extension == ".asc" || extension == ".obj") {
        // Their text (Open3D reads OBJ positions in single precision).
        std::ifstream in(path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        out = TextCoordinates(text, false, extension == ".obj");
    } else if (extension == ".e57") {
        e57kit::Reader reader;
        e57kit::ScanPoints scan;
        std::string error;
        EXPECT_TRUE(reader.Open(path, &error) && reader.ReadScan(0, &scan, &error)) << error;
        for (size_t i = 0; i < scan.cartesianX.size(); ++i)
            out.push_back({scan.cartesianX[i], scan.cartesianY[i], scan.cartesianZ[i]});
    } else {
        open3d::geometry::TriangleMesh mesh;
        EXPECT_TRUE(open3d::io::ReadTriangleMesh(path, mesh)) << path;
        for (const Eigen::Vector3d& p : mesh.vertices_) out.push_back({p.x(), p.y(), p.z()});
    }
    return out;
}

// The figures of every log line that counts points moved from where the mesh has them ("... N of
// its M points by up to X mm ..."): their counts and largest moves, summed.
struct MovedPoints {
    size_t count = 0, lines = 0;
    double largestMm = 0;
};
MovedPoints LoggedMoves(const std::string& log) {
    MovedPoints m;
    const std::string of = " of its ", upTo = " points by up to ";
    for (size_t at = log.find(upTo); at != std::string::npos; at = log.find(upTo, at + 1)) {
        const size_t line = log.rfind('\n', at) + 1, ofAt = log.rfind(of, at);
        if (ofAt == std::string::npos || ofAt < line) continue;
        const size_t number = log.find_last_not_of("0123456789", ofAt - 1) + 1;
        m.count += std::stoull(log.substr(number, ofAt - number));
        m.largestMm += std::stod(log.substr(at + upTo.size()));
        ++m.lines;
    }
    return m;
}

// Points far apart written to LAS and LAZ by Export Mesh, rebasing on and off: where the span
// needs 32-bit steps coarser than 0.02 mm, the step is the finest the span allows on that axis and
// the log counts the points it moves farther than 0.02 mm, with the largest move; a far cloud alone
// keeps a fine step and nothing is said. Read back by the LAS layout (and the LAZ by our reader),
// every point lies within 0.02 mm of where the mesh has it or is counted.
TEST_F(ExportTest, LasStepsCoarserThanThePointsDigitsAreTold) {
    struct Row {
        const char* name;
        int unit;
        double perMetre;    // written numbers per metre
        size_t near, far;   // points near the first one, then points far from it
        double farAway[3];  // where the far points lie (metres)
        bool told;          // the span needs coarse steps
    };
    const Row rows[] = {
        {"a near point with a national-grid cloud", host::kUnitMetre, 1.0, 1, 20, {350000.0, 5800000.0, 50.0}, true},
        {"two clusters 760 km apart", host::kUnitInch, 1.0 / 0.0254, 10, 20, {760000.0, 1000.0, 20.0}, true},
        {"a far cloud alone", host::kUnitMetre, 1.0, 0, 20, {350000.0, 5800000.0, 50.0}, false},
        {"999 far points after a near one", host::kUnitMillimetre, 1000.0, 1, 999, {350000.0, 5800000.0, 50.0}, true},
    };
    Connect();
    uint64_t seed = 12345;
    const auto random = [&seed] {  // uniform in [0, 1)
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return double(seed >> 11) * 0x1.0p-53;
    };
    int run = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::array<double, 3>> points;
        for (size_t i = 0; i < row.near + row.far; ++i) {
            const double* at = i < row.near ? nullptr : row.farAway;
            std::array<double, 3> p;
            for (int a = 0; a < 3; ++a) p[a] = (at ? at[a] : 100.0) + 20.0 * random();
            points.push_back(p);
        }
        const std::string tag = std::to_string(run++), source = tempFile("points" + tag + ".ply");
        WriteDoublePly(source, points);
        hostsim::Document* part = NewPart("Far" + tag, row.unit);
        StartImport({source});
        app->SelectComboItem("File Units", 4);  // the file's numbers are metres
        AcceptAndRun();
        LMX::LMXEntity* scan = Mesh(part, "points" + tag);
        ASSERT_NE(scan, nullptr);
        const LMX::LMXMeshExt& mesh = scan->mesh;
        ASSERT_EQ(mesh.vertices.size(), points.size());
        for (const bool rebase : {true, false})
            for (const char* format : {"las", "laz"}) {
                SCOPED_TRACE(std::string(format) + (rebase ? " rebased" : " not rebased"));
                KLV::KLVSettings::Instance().rebaseOnExport = rebase;
                app->SelectFeature(part, "points" + tag);
                const std::string path = tempFile("far" + tag + (rebase ? "r." : "k.") + format);
                const size_t before = LogText().size();
                ASSERT_TRUE(Export("ExportMesh", path));
                const std::string log = LogText().substr(before);
                EXPECT_NE(log.find("Success: 1"), std::string::npos) << log;
                laskit::HeaderInfo header;
                laskit::Points read;
                std::string error;
                ASSERT_TRUE(laskit::ReadFile(path, header, read, error)) << error;
                std::vector<std::array<double, 3>> back;
                if (std::string(format) == "las") back = LasCoordinates(path);
                else
                    for (size_t i = 0; i < read.count; ++i)
                        back.push_back({read.xyz[3 * i], read.xyz[3 * i + 1], read.xyz[3 * i + 2]});
                ASSERT_EQ(back.size(), points.size());
                // Where the mesh has each point, in the written numbers, against the file.
                size_t moved = 0;
                double largest = 0;
                for (size_t i = 0; i < back.size(); ++i) {
                    const LMX::Vec3 v = mesh.vertices[i], t = mesh.translation;
                    const double exact[3] = {(double(v.x) + t.x) * row.perMetre, (double(v.y) + t.y) * row.perMetre,
                                             (double(v.z) + t.z) * row.perMetre};
                    double squared = 0;
                    for (int a = 0; a < 3; ++a) squared += (back[i][a] - exact[a]) * (back[i][a] - exact[a]);
                    const double mm = std::sqrt(squared) / row.perMetre * 1000.0;
                    if (mm > 0.02) ++moved, largest = std::max(largest, mm);
                }
                const MovedPoints logged = LoggedMoves(log);
                const bool lasLine = log.find("needs 32-bit steps coarser than 0.02 mm") != std::string::npos;
                EXPECT_EQ(lasLine, row.told) << log;
                // The line names the file the user chose, never the temporary one it is written to.
                if (lasLine) {
                    EXPECT_NE(log.find("Writing " + path + ": the span"), std::string::npos) << log;
                    EXPECT_EQ(log.find(".tmp"), std::string::npos) << log;
                }
                EXPECT_LE(moved, logged.count) << log;
                EXPECT_LE(largest, logged.largestMm * 1.005 + 1e-6) << log;
                // Each axis takes the finest step its span allows, or a decimal step no coarser
                // than 0.02 mm.
                const double kept = 2e-5 * row.perMetre;
                for (int a = 0; a < 3; ++a) {
                    const double reach = std::max(std::fabs(header.max[a] - header.offset[a]),
                                                  std::fabs(header.min[a] - header.offset[a]));
                    if (header.scale[a] > kept) {
                        EXPECT_LE(header.scale[a], reach / 2147483647.0 * (1 + 1e-6)) << a;
                    }
                }
                if (!row.told) {
                    EXPECT_EQ(moved, 0u);
                    EXPECT_EQ(logged.lines, 0u) << log;
                }
            }
        app->CloseDocument(part);
    }
    KLV::KLVSettings::Instance().rebaseOnExport = true;
}

// The far LAS moved off round numbers (to about 512 km, 4123 km) in a PLY of doubles, meshed (16
// triangles of consecutive points) so that every format takes it, in a part in metres, one in
// millimetres and one in feet, turned a quarter about z by Move Mesh and not, written by Export
// Mesh in every format with rebasing on and off. The metre part's files
// hold the truth: rebased, the points where they are shown; not rebased, the mesh's own
// coordinates, plus its translation in PLY, LAS, E57, ASC and OBJ. Every other part's file, in metres, holds
// the same within 0.02 mm, except the rebased formats of single-precision numbers, which hold the
// shown points as near as those numbers come in the part's unit.
TEST_F(ExportTest, AFarScanIsWrittenAlikeFromAPartInAnyUnit) {
    struct Part {
        int unit;
        double perMetre;  // written numbers per metre
    };
    const Part parts[] = {{host::kUnitMetre, 1.0}, {host::kUnitMillimetre, 1000.0}, {host::kUnitFoot, 1.0 / 0.3048}};
    const std::string formats[] = {"ply", "las", "e57", "asc", "stl", "obj", "glb"};
    std::vector<std::array<double, 3>> points = LasCoordinates(FixturePath("las/far_source.las"));
    ASSERT_EQ(points.size(), 48u);
    for (auto& p : points)
        for (int a = 0; a < 3; ++a) p[a] += std::array<double, 3>{-87654.8765432, 123456.2345678, 0.3456789}[a];
    const std::string source = tempFile("far_scan.ply");
    WriteDoublePly(source, points);
    Connect();
    int run = 0;
    for (const bool turned : {false, true}) {
        LMX::LMXMeshExt inMetres;
        std::map<std::string, std::vector<std::array<double, 3>>> metreFiles;
        for (const Part& part : parts) {
            SCOPED_TRACE(std::string(turned ? "turned" : "not turned") + ", part unit " + std::to_string(part.unit));
            const std::string tag = std::to_string(run++);
            hostsim::Document* doc = NewPart("Far" + tag, part.unit);
            StartImport({source});
            app->SelectComboItem("File Units", 4);  // the file's numbers are metres
            AcceptAndRun();
            LMX::LMXEntity* scan = Mesh(doc, "far_scan");
            ASSERT_NE(scan, nullptr);
            ASSERT_EQ(scan->mesh.vertices.size(), 48u);
            for (uint32_t i = 0; i < 48; i += 3) scan->mesh.faces.push_back({i, i + 1, i + 2});
            if (turned) {
                OpenWith(doc, "MoveMesh", {"far_scan"});
                app->SetNumber("#5", std::acos(-1.0) / 2);
                app->ClosePage(true);
                ASSERT_TRUE(app->RunFrame());
                ASSERT_NEAR(scan->mesh.rotation.z, std::sqrt(0.5), 1e-6);
            }
            const LMX::LMXMeshExt& mesh = scan->mesh;
            if (part.unit == host::kUnitMetre) {
                inMetres.CopyFrom(mesh);
            } else {
                ASSERT_EQ(mesh.vertices, inMetres.vertices) << "the same scan in every part";
                ASSERT_EQ(mesh.translation, inMetres.translation);
                ASSERT_EQ(mesh.rotation, inMetres.rotation);
            }
            double r[9];
            LMX::QuatToRowMajor(mesh.rotation, r);
            const double t[3] = {mesh.translation.x, mesh.translation.y, mesh.translation.z};
            for (const bool rebase : {true, false})
                for (const std::string& format : formats) {
                    SCOPED_TRACE(format + (rebase ? " rebased" : " not rebased"));
                    KLV::KLVSettings::Instance().rebaseOnExport = rebase;
                    app->SelectFeature(doc, "far_scan");
                    const std::string path = tempFile("far" + tag + (rebase ? "r." : "k.") + format);
                    ASSERT_TRUE(Export("ExportMesh", path));
                    const std::vector<std::array<double, 3>> back = WrittenPoints(path);
                    ASSERT_EQ(back.size(), 48u);
                    const bool offset = LMX::WriterAddsOffset(path);
                    const std::string key = format + (rebase ? "r" : "k");
                    if (part.unit == host::kUnitMetre) metreFiles[key] = back;
                    const std::vector<std::array<double, 3>>& reference = metreFiles[key];
                    for (size_t i = 0; i < 48; ++i) {
                        const LMX::Vec3 v = mesh.vertices[i];
                        for (int a = 0; a < 3; ++a) {
                            const double placed = r[3 * a] * v.x + r[3 * a + 1] * v.y + r[3 * a + 2] * v.z + t[a];
                            const double own = (&v.x)[a] + (offset ? t[a] : 0.0);
                            const double truth = rebase ? placed : own;
                            const double got = back[i][a] / part.perMetre;
                            if (rebase && !offset) {
                                // One step of a float at the point, in the part's unit.
                                ASSERT_NEAR(got, truth, 2e-5 + std::fabs(truth) * std::ldexp(1.0, -23)) << i << " " << a;
                            } else {
                                ASSERT_NEAR(got, truth, 2e-5) << i << " " << a;
                                ASSERT_NEAR(got, reference[i][a], 2e-5) << i << " " << a;
                            }
                        }
                    }
                }
            app->CloseDocument(doc);
        }
    }
    KLV::KLVSettings::Instance().rebaseOnExport = true;
}

// Every refused export says why in the log, after which the command reports its failure.
// Vertex colours go into glTF and GLB files as COLOR_0, which our reader and Open3D take back.
TEST_F(ExportTest, VertexColoursAreWrittenToGltf) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    LMX::LMXMesh coloured;
    coloured.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    coloured.faces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    coloured.colours = {{255, 255, 0, 0}, {0, 0, 128, 0}, {255, 0, 0, 255}, {255, 17, 34, 51}};
    ASSERT_NE(AddMesh(part, "Painted", coloured), nullptr);
    for (const char* name : {"painted.glb", "painted.gltf"}) {
        SCOPED_TRACE(name);
        app->SelectFeature(part, "Painted");
        const std::string path = tempFile(name);
        ASSERT_TRUE(Export("ExportMesh", path));
        LMX::LMXMesh back;
        ASSERT_TRUE(LMX::ReadMeshFile(path, back));
        ASSERT_EQ(back.colours.size(), 4u);
        const open3d::geometry::TriangleMesh theirs = ReadBack(path);
        ASSERT_EQ(theirs.vertex_colors_.size(), 4u);
        for (size_t i = 0; i < 4; ++i)
            for (int k = 1; k <= 3; ++k) {
                EXPECT_EQ(back.colours[i][k], coloured.colours[i][k]) << i;
                EXPECT_NEAR(theirs.vertex_colors_[i][k - 1], coloured.colours[i][k] / 255.0, 1e-6) << i;
            }
    }
}

TEST_F(ExportTest, ARefusedExportSaysWhy) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    ASSERT_NE(AddMesh(part, "Cloud", Cloud(5)), nullptr);
    struct Case {
        const char* name;
        const char* reason;
    };
    for (const Case& c : {Case{"cloud.stl", "STL export refused: STL holds triangles only and the mesh has none"},
                          Case{"cloud.glb", "glTF export refused: glTF holds triangles only"},
                          Case{"cloud.dxf", "refused: no writer writes files of this extension"}}) {
        SCOPED_TRACE(c.name);
        app->SelectFeature(part, "Cloud");
        const size_t before = LogText().size();
        EXPECT_FALSE(Export("ExportMesh", tempFile(c.name)));
        const std::string log = LogText().substr(before);
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        EXPECT_NE(log.find("Success: 0"), std::string::npos) << log;
    }
}

// A file the system refuses (here a name so long that its temporary sibling cannot be created)
// fails in every family of writers (through a holder, by path, by a registered kit) with one line
// that names the target and the system's reason; the old file stays and the command reports its
// failure.
TEST_F(ExportTest, AFileTheSystemRefusesIsNamedWithTheSystemsReason) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    ASSERT_NE(AddMesh(part, "Tri", Triangle()), nullptr);
    const std::string reason = std::strerror(ENAMETOOLONG);
    for (const char* ext : {"ply", "lxs", "gltf", "las", "e57"}) {
        SCOPED_TRACE(ext);
        const std::string path = tempFile(std::string(240, 'n') + "." + ext);
        std::ofstream(path, std::ios::binary) << "old";
        app->SelectFeature(part, "Tri");
        const size_t before = LogText().size();
        EXPECT_TRUE(Export("ExportMesh", path));
        const std::string log = LogText().substr(before);
        const size_t line = log.find("Writing " + path + " failed: ");
        ASSERT_NE(line, std::string::npos) << log;
        EXPECT_NE(log.find(reason, line), std::string::npos) << log;
        EXPECT_EQ(log.find(".tmp"), std::string::npos) << log;
        EXPECT_NE(log.find("Success: 0"), std::string::npos) << log;
        EXPECT_EQ(ReadFileText(path), "old");
        std::filesystem::remove(path);
    }
}

TEST_F(ExportTest, ExportMeshWritesDocumentUnitsFromARebasedCopy) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    LMX::LMXEntity* tri = AddMesh(part, "Tri", Triangle());
    ASSERT_NE(tri, nullptr);
    part->lengthUnit = host::kUnitMillimetre;
    tri->mesh.translation = {0.0f, 0.0f, 2.0f};
    const std::vector<LMX::Vec3> before = tri->mesh.vertices;
    app->SelectFeature(part, "Tri");

    struct Case {
        bool rebase;
        double z;  // of every written vertex, in millimetres
    };
    for (const Case& c : {Case{true, 2000.0}, Case{false, 0.0}}) {
        SCOPED_TRACE(c.rebase);
        KLV::KLVSettings::Instance().rebaseOnExport = c.rebase;
        const std::string path = tempFile(c.rebase ? "rebased.stl" : "own.stl");
        ASSERT_TRUE(Export("ExportMesh", path));
        EXPECT_EQ(LastDialogTitle(), "Export Mesh or Point Cloud");
        const open3d::geometry::TriangleMesh back = ReadBack(path);
        ASSERT_EQ(back.vertices_.size(), 3u);
        EXPECT_NEAR(back.vertices_[1].x(), 1000.0, 1e-3);
        EXPECT_NEAR(back.vertices_[2].y(), 1000.0, 1e-3);
        for (const auto& v : back.vertices_) EXPECT_NEAR(v.z(), c.z, 1e-3);
        // The document's mesh is never scaled or moved, not even in place and back.
        EXPECT_EQ(tri->mesh.vertices, before);
        EXPECT_EQ(tri->mesh.translation.z, 2.0f);
    }
    KLV::KLVSettings::Instance().rebaseOnExport = true;
}

TEST_F(ExportTest, TwoMeshesGoIntoOneProjectFileAndACancelWritesNothing) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    AddMesh(part, "First", Triangle());
    AddMesh(part, "Second", Cloud(5));
    app->SelectFeature(part, "Second");
    app->SelectFeature(part, "First", true);
    const std::string path = tempFile("both.lxb");
    ASSERT_TRUE(Export("ExportMesh", path));
    EXPECT_EQ(LastDialogTitle(), "Export Multi LXB");

    LMX::StreamHolder holder;
    ASSERT_TRUE(holder.Open(path, LMX::StreamHolder::kRead));
    std::vector<std::unique_ptr<LMX::LMXMeshExt>> owned;
    std::vector<LMX::LMXMeshExt*> meshes;
    std::string text;
    ASSERT_TRUE(LMX::ReadLXBFile(
        &holder, [&] { return owned.emplace_back(new LMX::LMXMeshExt).get(); }, meshes, text));
    ASSERT_EQ(meshes.size(), 2u);
    EXPECT_EQ(meshes[0]->name, "Second");  // the host's selection order
    EXPECT_EQ(meshes[1]->name, "First");

    // A cancelled dialog writes nothing and says so.
    EXPECT_EQ(app->RunCommand("ExportMesh"), com::S_OK);
    ASSERT_TRUE(app->RunFrame());
    EXPECT_NE(LogText().rfind("Success: 0"), std::string::npos);
}

// An export runs in the next frame: it is written in the units of the part it was asked in, though
// another part, in other units, is active when the frame writes it.
TEST_F(ExportTest, AQueuedExportIsWrittenInTheUnitsOfThePartItWasAskedIn) {
    struct Case {
        const char* command;
        bool rebase;
    };
    const Case cases[] = {{"ExportMesh", true}, {"ExportMesh", false}, {"ExportCADToMesh", false}};
    Connect();
    const std::pair<int, int> unitPairs[] = {{host::kUnitMillimetre, host::kUnitInch},
                                             {host::kUnitInch, host::kUnitMillimetre}};
    for (const auto& [askedUnit, otherUnit] : unitPairs) {
        const double s = askedUnit == host::kUnitInch ? 0.0254 : 0.001;  // metres per unit of the asked part
        hostsim::Document* asked = NewPart("Asked", askedUnit);
        hostsim::Document* other = NewPart("Other", otherUnit);
        // A triangle one unit of the part wide, and a block 25.4 mm wide.
        ASSERT_NE(AddMeshInPartUnits(asked, "Tri", Triangle()), nullptr);
        hostsim::Solid box;
        box.center = {0.0127, 0.0, 0.0};
        box.size = {0.0254, 0.01, 0.004};
        app->AddBody(asked, "Block", {box});
        for (const Case& c : cases) {
            const bool mesh = std::string(c.command) == "ExportMesh";
            SCOPED_TRACE(std::string(c.command) + (c.rebase ? ", rebased" : "") +
                         (askedUnit == host::kUnitInch ? ", asked in inches" : ", asked in millimetres"));
            KLV::KLVSettings::Instance().rebaseOnExport = c.rebase;
            app->Activate(asked);
            app->ClearSelection(asked);
            if (mesh) app->SelectFeature(asked, "Tri");
            const std::string path = tempFile(std::string(c.command) + (c.rebase ? "-rebased" : "") + ".stl");
            win32::sim::QueueFileDialogAnswer({path});
            const size_t logged = LogText().size();
            ASSERT_EQ(app->RunCommand(c.command), com::S_OK);
            app->Activate(other);
            ASSERT_TRUE(app->RunFrame());
            ASSERT_TRUE(std::filesystem::exists(path));
            const open3d::geometry::TriangleMesh back = ReadBack(path);
            ASSERT_FALSE(back.vertices_.empty());
            const double width = back.GetMaxBound().x() - back.GetMinBound().x();
            EXPECT_NEAR(width, mesh ? 1.0 : 0.0254 / s, 1e-4);
            if (mesh) {
                EXPECT_NE(LogText().find("Success: 1", logged), std::string::npos);
            }
        }
        app->CloseDocument(other);
        app->CloseDocument(asked);
    }
}

TEST_F(ExportTest, ExportCadWritesTheVisibleBodiesInDocumentUnits) {
    Connect();
    hostsim::Document* part = NewPart("Part");  // millimetres
    hostsim::Solid box;
    box.center = {0.01, 0.0, 0.0};
    box.size = {0.02, 0.01, 0.004};
    app->AddBody(part, "Block", {box});
    EXPECT_EQ(app->CommandState("ExportCADToMeshEnabled"), 1);
    const std::string path = tempFile("block.stl");
    ASSERT_TRUE(Export("ExportCADToMesh", path));
    open3d::geometry::TriangleMesh back = ReadBack(path);
    ASSERT_FALSE(back.vertices_.empty());
    const Eigen::Vector3d lo = back.GetMinBound(), hi = back.GetMaxBound();
    EXPECT_NEAR(lo.x(), 0.0, 1e-3);
    EXPECT_NEAR(hi.x(), 20.0, 1e-3);
    EXPECT_NEAR(hi.y() - lo.y(), 10.0, 1e-3);
    EXPECT_NEAR(hi.z() - lo.z(), 4.0, 1e-3);
    EXPECT_FALSE(KLV::Globals().progressWindow.Running()) << "the busy bracket is closed";

    // Without a document (the command is disabled; run past the host) it still closes its bracket.
    app->CloseDocument(part);
    EXPECT_EQ(RunDisabledCommand("ExportCADToMesh"), com::S_OK);
    EXPECT_FALSE(KLV::Globals().progressWindow.Running());
}

}  // namespace
