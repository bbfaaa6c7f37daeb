// Files the import refuses or takes in part: the user gets the import error, or the import, and the
// log says why and what was left out, naming the file.
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

#include "formats/lxb_file.h"
#include "framework/file_values.h"
#include "framework/mesh_topology.h"
#include "import_helpers.h"
#include "kits/e57/e57kit_detail.h"
#include "viewer/import_export.h"

using namespace kelvane::test;

namespace {

// `text` (ASCII) in UTF-16, little- or big-endian, after the given byte-order mark.
std::string Utf16(const std::string& mark, const std::string& text, bool little) {
    std::string out = mark;
    for (const char c : text) out += little ? std::string{c, '\0'} : std::string{'\0', c};
    return out;
}

// A project file of one mesh whose first index entry points far past the end of the file.
std::string DamagedIndexProject(const std::string& scratch) {
    LMX::LMXMeshExt mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.faces = {{0, 1, 2}};
    EXPECT_TRUE(LMX::SaveLXBFile(scratch, {&mesh}, std::string()));
    std::string bytes = ReadFileText(scratch);
    const int64_t far = int64_t(1) << 40;
    std::memcpy(bytes.data() + 8 + 8, &far, sizeof far);  // the offset of the first entry, after the header
    return bytes;
}

}  // namespace

TEST_F(ImportTest, EveryRefusedFileLeavesItsReasonInTheLog) {
    Connect();
    hostsim::Document* part = NewPart();
    struct Case {
        const char* name;
        std::string text;
        const char* reason;
        const char* line = " failed";  // follows "Reading <path>"
    };
    const Case cases[] = {
        {"nine.asc", "1 2 3 4 5 6 7 8 9\n4 5 6 7 8 9 1 2 3\n", "holds 9"},
        {"empty.stl", "solid empty\nendsolid empty\n", "holds no complete facet"},
        // A token is a number only when all of it converts: a file of only lines with one that does
        // not holds no point.
        {"header.csv", "x,y,z\n", "it holds no point: it has no line of values"},
        {"x y z.csv", "x y z\n", "the first of its 1 lines of values holds 1"},
        {"commas.txt", "0,25 0,50 0,75\n1,5 2,5 3,5\n",
         "the first of its 2 lines of values holds \"0,25\", a number written with a decimal comma"},
        {"empty values.csv", ",1,2,3\n1,,2,3\n", "the first of its 2 lines of values holds an empty value"},
        {"words.pts", "2\nx y z\n1 2 3abc\n", "the first of its 2 lines of values holds \"x\", which is not a number"},
        {"part.obj", "v 2.0 1.0 0.:\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "the position on line 1 does not hold three numbers"},
        {"part.stl",
         "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0mm\nendloop\nendfacet\nendsolid s\n",
         "holds no complete facet"},
        {"part.ply",
         "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
         "end_header\n0 0 0\n1 0 0>2\n0 1 0\n",
         "it is damaged"},
        {"damaged index.lxb", DamagedIndexProject(tempFile("scratch.lxb")),
         "LXB container is damaged: a chunk lies outside the data", ": from byte 0 on, it could not be read: "},
        // Text in UTF-16 is named as such, with or without its byte-order mark, in either byte order.
        {"utf16.asc", Utf16("\xFF\xFE", "0 0 0\r\n1 1 1\r\n", true),
         "it is text in UTF-16 (little-endian), which is not read: text files are read as UTF-8 (or ASCII)"},
        {"utf16.pts", Utf16("", "2\r\n456.6 0 0\r\n1 1 1\r\n", true), "it is text in UTF-16 (little-endian)"},
        {"utf16.csv", Utf16("\xFE\xFF", "0,0,0\n1,1,1\n", false), "it is text in UTF-16 (big-endian)"},
        {"utf16.obj", Utf16("\xFF\xFE", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", true), "it is text in UTF-16 (little-endian)"},
        {"utf16.stl", Utf16("\xFF\xFE", "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\n", true),
         "it is text in UTF-16 (little-endian)"},
        {"utf16.ply", Utf16("", "ply\nformat ascii 1.0\n", false), "it is text in UTF-16 (big-endian)"},
        // A text STL is refused with the text reader's reason, never with a binary facet count.
        {"cut.stl", "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n",
         "it starts as text STL but holds no complete facet: it ends inside the facet on line 2"},
        {"stray line.stl",
         "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n"
         "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0 0\nendloops\n",
         "it is text STL, and after its 1 complete facet line 14 holds \"endloops\", which is no line of a text STL"},
        {"four corners.stl",
         "SOLID S\nFACET NORMAL 0 0 1\nOUTER LOOP\nVERTEX 0 0 0\nVERTEX 1 0 0\nVERTEX 0 1 0\nVERTEX 1 1 0\nENDLOOP\n"
         "ENDFACET\nENDSOLID S\n",
         "holds no complete facet: the facet on line 2 has more than three vertices (line 7)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tempFile(c.name);
        std::ofstream(path, std::ios::binary) << c.text;
        win32::sim::ClearRecords();
        StartImport({path});
        AcceptAndRun();
        EXPECT_TRUE(FeatureNames(part).empty());
        const auto boxes = win32::sim::MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Import Error");
        const std::string log = LogText();
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        EXPECT_NE(log.find("Reading " + path + c.line), std::string::npos) << log;
        EXPECT_EQ(log.find("Reading " + path + ": it is damaged: its count announces"), std::string::npos) << log;
    }
}

namespace {

// A binary PLY of x, y, z only, written straight from the format's layout (not by our writer).
template <typename Real>
void WritePlyPoints(const std::string& path, const std::vector<std::array<Real, 3>>& points) {
    std::ofstream out(path, std::ios::binary);
    out << "ply\nformat binary_little_endian 1.0\nelement vertex " << points.size() << "\n";
    for (const char* axis : {"x", "y", "z"}) out << "property " << (sizeof(Real) == 8 ? "double " : "float ") << axis << "\n";
    out << "end_header\n";
    for (const auto& p : points) out.write(reinterpret_cast<const char*>(p.data()), sizeof p);
}

// The far LAS fixture with its three scale factors (bytes 131 to 154 of the published header)
// replaced.
std::string WithLasScale(const std::string& source, const std::string& target, double scale) {
    std::ifstream in(source, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (int a = 0; a < 3; ++a) std::memcpy(bytes.data() + 131 + 8 * a, &scale, 8);
    std::ofstream(target, std::ios::binary) << bytes;
    return target;
}

// An E57 scan of 100 points written through the kit's layout: point 30 has a NaN x, and the
// points that `unplaced` lists are marked as having no position (invalid state 2).
std::string WriteE57Scan(const std::string& path, bool nanPoint, const std::vector<int>& unplaced) {
    using e57kit::detail::FieldSpec;
    std::vector<double> x, y, z, state(100, 0.0);
    for (int i = 0; i < 100; ++i) {
        x.push_back(0.01 * i);
        y.push_back(0.5);
        z.push_back(0.25);
    }
    if (nanPoint) x[30] = std::numeric_limits<double>::quiet_NaN();
    for (int i : unplaced) state[i] = 2;
    e57kit::detail::ScanSpec scan;
    scan.pointCount = 100;
    scan.fields = {FieldSpec::Floats("cartesianX", x), FieldSpec::Floats("cartesianY", y),
                   FieldSpec::Floats("cartesianZ", z)};
    if (!unplaced.empty()) scan.fields.push_back(FieldSpec::Integers("cartesianInvalidState", state, 0, 2));
    e57kit::detail::FileSpec file;
    file.scans = {scan};
    std::string error;
    EXPECT_TRUE(e57kit::detail::WriteSpec(path, file, &error)) << error;
    return path;
}

}  // namespace

// Coordinates that are not numbers, or points farther from the origin than any survey, in the
// unit the user chose: the reader refuses the file and says why, nothing is imported and the view
// does not change. The same numbers are a survey in millimetres and beyond one in metres.
TEST_F(ImportTest, CoordinatesThatAreNotNumbersOrBeyondAnySurveyAreRefused) {
    constexpr int kMetres = 4, kMillimetres = 2, kKilometres = 5;
    constexpr float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<std::array<float, 3>> someBad;
    for (int i = 0; i < 100; ++i) someBad.push_back({0.01f * float(i), 0.5f, 0.25f});
    someBad[10][0] = inf;
    someBad[50][1] = -inf;
    someBad[90][2] = nan;
    const std::vector<std::array<double, 3>> allNan(100, {double(nan), double(nan), double(nan)});
    const std::string farLas = FixturePath("las/far_source.las");

    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    StartImport({Tetra()});
    AcceptAndRun();
    ASSERT_EQ(Meshes(part).size(), 1u);
    hostsim::View* view = app->ActiveViewOf(part);
    ASSERT_TRUE(app->RunFrame(view));
    int width = 0, height = 0;
    const std::vector<uint8_t> shown = view->ReadPixels(&width, &height);

    WritePlyPoints(tempFile("some_bad.ply"), someBad);
    WritePlyPoints(tempFile("all_nan.ply"), allNan);
    WriteFileText(tempFile("large.asc"), "0 0 0\n1e10 0 0\n0 1e10 5\n");
    WriteFileText(tempFile("nan.obj"), "v 0 0 0\nv nan 1 0\nv 0 1 0\nv 0 0 inf\nf 1 2 3\n");
    WriteFileText(tempFile("huge.asc"), "0 0 0\n1e39 0 0\n");
    WriteFileText(tempFile("huge.stl"), "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                                        "vertex 0 -1e39 0\nendloop\nendfacet\nendsolid s\n");
    struct Case {
        std::string path;
        int unit;
        std::string reason;  // empty: imported
        std::string note = {};  // a line the log holds after an import
    };
    const Case cases[] = {
        {tempFile("some_bad.ply"), kMetres, "3 of its 100 points have a coordinate that is not a finite number"},
        {tempFile("all_nan.ply"), kMetres, "100 of its 100 points have a coordinate that is not a finite number"},
        {WithLasScale(farLas, tempFile("scale.las"), 1e30), kMetres,
         "from the origin (at 1 m per file unit), farther than any survey reaches (1.00e+08 m)"},
        {farLas, kKilometres, "a point lies 4.04e+09 m from the origin (at 1000 m per file unit), farther than any survey"},
        {tempFile("large.asc"), kMetres, "a point lies 1.00e+10 m from the origin (at 1 m per file unit)"},
        {tempFile("nan.obj"), kMetres, "2 of its 4 points have a coordinate that is not a finite number"},
        {tempFile("huge.asc"), kMetres, "1 of its 2 points has a coordinate that is not a finite number"},
        {tempFile("huge.stl"), kMetres, "1 of its 3 points has a coordinate that is not a finite number"},
        {WriteE57Scan(tempFile("nan.e57"), true, {5}), kMetres,
         "1 of its 99 points has a coordinate that is not a finite number"},
        {WithLasScale(farLas, tempFile("fine.las"), 1e-300), kMetres,
         "the x scale 1e-300 is a step finer than 1e-15 m at 1 m per file unit, far below any scanner's resolution"},
        {WithLasScale(farLas, tempFile("finer in mm.las"), 1e-13), kMillimetres,
         "the x scale 1e-13 is a step finer than 1e-15 m at 0.001 m per file unit"},
        // Imported, after every refusal (the view then changes).
        {tempFile("large.asc"), kMillimetres, ""},
        {WriteE57Scan(tempFile("unplaced.e57"), false, {5, 6}), kMetres, "",
         "2 of 100 points of " + tempFile("unplaced.e57") + " left out: the file marks them as having no position"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " in unit " + std::to_string(c.unit));
        win32::sim::ClearRecords();
        const size_t logBefore = LogText().size();
        const hostsim::Camera camera = view->camera;
        const size_t meshes = Meshes(part).size();
        StartImport({c.path});
        app->SelectComboItem("File Units", c.unit);
        AcceptAndRun();
        const std::string log = LogText().substr(logBefore);
        if (c.reason.empty()) {
            EXPECT_EQ(Meshes(part).size(), meshes + 1);
            EXPECT_TRUE(win32::sim::MessageBoxes().empty()) << log;
            EXPECT_NE(log.find(c.note), std::string::npos) << log;
            continue;
        }
        EXPECT_EQ(FeatureNames(part).size(), 1u);
        EXPECT_EQ(Meshes(part).size(), 1u);
        const auto boxes = win32::sim::MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Import Error");
        // The import's line, or the point-cloud reader's own, names the file.
        EXPECT_TRUE(log.find("Reading " + c.path + " failed: ") != std::string::npos ||
                    log.find(" read failed: " + c.path + ": ") != std::string::npos)
            << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        EXPECT_EQ(view->camera.target, camera.target);
        EXPECT_EQ(view->camera.distance, camera.distance);
        ASSERT_TRUE(app->RunFrame(view));
        int w = 0, h = 0;
        EXPECT_TRUE(view->ReadPixels(&w, &h) == shown) << "the view changed";
    }
}

namespace {

// One case of values in a project file's mesh: what is spoiled, and what the rule makes of it.
struct ProjectMeshCase {
    const char* what;
    void (*spoil)(LMX::LMXMeshExt&);
    const char* line;  // follows "Reading <file>: mesh '<name>'"
    bool kept;         // the mesh is kept (an attribute left out) rather than refused
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN(), kInf = std::numeric_limits<float>::infinity();

// The rule of every reader, for the meshes of a project file: a coordinate or a placement that is
// not a finite number, or a point beyond any survey, refuses that mesh; attributes that are not
// finite are left out.
const ProjectMeshCase kProjectMeshCases[] = {
    {"NaN coordinate", [](LMX::LMXMeshExt& m) { m.vertices[1].y = kNaN; },
     " refused: 1 of its 4 points has a coordinate that is not a finite number", false},
    {"infinite coordinate", [](LMX::LMXMeshExt& m) { m.vertices[2].z = kInf; },
     " refused: 1 of its 4 points has a coordinate that is not a finite number", false},
    {"point 1e12 out", [](LMX::LMXMeshExt& m) { m.vertices[3] = {1e12f, 0, 0}; },
     " refused: a point lies 1.00e+", false},
    {"placement 1e12 out", [](LMX::LMXMeshExt& m) { m.translation = {0, -1e12f, 0}; }, " refused: a point lies 1.00e+",
     false},
    {"NaN placement", [](LMX::LMXMeshExt& m) { m.translation.x = kNaN; },
     " refused: its placement (the transform stored with it) has a value that is not a finite number", false},
    {"NaN normal", [](LMX::LMXMeshExt& m) { m.normals[2].x = kNaN; },
     ": 1 of its 4 normals has a component that is not a finite number (infinite or NaN) or lies beyond the range the "
     "mesh holds (single precision, 3.4e38): its normals are left out and computed afresh from its faces",
     true},
    {"NaN texture coordinate", [](LMX::LMXMeshExt& m) { m.texcoords[0].x = kNaN; },
     ": 1 of its 4 texture coordinates has a value that is not a finite number (infinite or NaN) or lies beyond the "
     "range the mesh holds (single precision, 3.4e38): its texture coordinates are left out",
     true},
};

// A tetrahedron 0.1 long with normals and texture coordinates, placed a little off the origin.
LMX::LMXMeshExt Tetrahedron(const std::string& name) {
    LMX::LMXMeshExt m;
    m.vertices = {{0, 0, 0}, {0.1f, 0, 0}, {0, 0.1f, 0}, {0, 0, 0.1f}};
    m.faces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    LMX::ComputeVertexNormals(m.normals, m.vertices, m.faces);
    m.texcoords = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    m.translation = {0.5f, 0.25f, 0};
    m.name = name;
    m.UpdateBoundingBox();
    return m;
}

// Case i's meshes: "Good<i><suffix>" as made, "Bad<i><suffix>" spoiled.
std::vector<LMX::LMXMeshExt> CaseMeshes(size_t i, const std::string& suffix) {
    std::vector<LMX::LMXMeshExt> meshes = {Tetrahedron("Good" + std::to_string(i) + suffix),
                                           Tetrahedron("Bad" + std::to_string(i) + suffix)};
    kProjectMeshCases[i].spoil(meshes[1]);
    return meshes;
}

bool SaveMeshes(const std::string& path, std::vector<LMX::LMXMeshExt>& meshes) {
    std::vector<LMX::LMXMeshExt*> list;
    for (LMX::LMXMeshExt& m : meshes) list.push_back(&m);
    return LMX::SaveLXBFile(path, list, std::string());
}

}  // namespace

class ProjectMeshValuesTest : public ImportTest {
protected:
    // Case i's meshes as the rule leaves them in the document: the good one whole, the spoiled one
    // refused or without the attribute, the log line naming the file and the mesh.
    // `scale`: metres per number of the file, as imported.
    void ExpectRuleApplied(hostsim::Document* doc, size_t i, const std::string& suffix, const std::string& file,
                           const std::string& log, double scale) {
        const ProjectMeshCase& c = kProjectMeshCases[i];
        SCOPED_TRACE(c.what);
        const std::string good = "Good" + std::to_string(i) + suffix, bad = "Bad" + std::to_string(i) + suffix;
        LMX::LMXEntity* kept = Mesh(doc, good);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->mesh.vertices.size(), 4u);
        EXPECT_EQ(kept->mesh.texcoords.size(), 4u);
        EXPECT_NEAR(kept->mesh.translation.x, 0.5 * scale, 1e-6 * scale);
        EXPECT_NEAR(kept->mesh.translation.y, 0.25 * scale, 1e-6 * scale);
        EXPECT_NEAR(kept->mesh.boxMax.x, 0.1 * scale, 1e-6 * scale);
        EXPECT_NE(log.find("Reading " + file + ": mesh '" + bad + "'" + c.line), std::string::npos) << log;
        EXPECT_EQ(log.find("Reading " + file + ": mesh '" + good + "'"), std::string::npos) << log;
        LMX::LMXEntity* spoiled = Mesh(doc, bad);
        if (!c.kept) {
            EXPECT_EQ(spoiled, nullptr);
            return;
        }
        ASSERT_NE(spoiled, nullptr);
        EXPECT_TRUE(LMX::IsFinite(spoiled->mesh.translation));
        // The normals the faces give (the file's own, but for the one left out).
        const std::vector<LMX::Vec3> computed = Tetrahedron(bad).normals;
        ASSERT_EQ(spoiled->mesh.normals.size(), computed.size());
        for (size_t k = 0; k < computed.size(); ++k) EXPECT_LT(LMX::Length(spoiled->mesh.normals[k] - computed[k]), 1e-6f);
        EXPECT_EQ(spoiled->mesh.texcoords.empty(), std::string(c.what) == "NaN texture coordinate");
    }
};

// Import Mesh of a project file takes its meshes by the rule of every reader, in either File Unit.
TEST_F(ProjectMeshValuesTest, ImportMeshOfAProjectFileChecksEachMeshAsEveryReaderDoes) {
    constexpr int kMetres = 4, kMillimetres = 2;
    Connect();
    for (const int unit : {kMetres, kMillimetres}) {
        SCOPED_TRACE(unit == kMetres ? "metres" : "millimetres");
        hostsim::Document* part = NewPart(unit == kMetres ? "Metres" : "Millimetres",
                                          unit == kMetres ? host::kUnitMetre : host::kUnitMillimetre);
        const std::string suffix = unit == kMetres ? "m" : "mm";
        for (size_t i = 0; i < std::size(kProjectMeshCases); ++i) {
            std::vector<LMX::LMXMeshExt> meshes = CaseMeshes(i, suffix);
            const std::string file = tempFile("case" + std::to_string(i) + suffix + ".lxb");
            ASSERT_TRUE(SaveMeshes(file, meshes));
            win32::sim::ClearRecords();
            const size_t logBefore = LogText().size();
            StartImport({file});
            app->SelectComboItem("File Units", unit);
            AcceptAndRun();
            EXPECT_TRUE(win32::sim::MessageBoxes().empty());
            ExpectRuleApplied(part, i, suffix, file, LogText().substr(logBefore), unit == kMetres ? 1.0 : 0.001);
        }
        app->CloseDocument(part);
    }
}

// A part opens with the meshes of its mesh file that the rule keeps; the others are named in the
// log, and a save writes them back only as they were stored, where every reader refuses them again.
TEST_F(ProjectMeshValuesTest, APartOpensWithTheMeshesOfItsFileThatTheRuleKeeps) {
    Connect();
    std::vector<std::string> saved;
    for (const int unit : {host::kUnitMetre, host::kUnitMillimetre}) {
        const std::string suffix = unit == host::kUnitMetre ? "m" : "mm";
        SCOPED_TRACE(suffix);
        hostsim::Document* part = app->NewDocument(host::kDocPart, "Opened" + suffix);
        part->lengthUnit = unit;
        std::vector<LMX::LMXMeshExt> meshes;
        for (size_t i = 0; i < std::size(kProjectMeshCases); ++i)
            for (LMX::LMXMeshExt& m : CaseMeshes(i, suffix)) {
                InsertMeshFeature(part, m.name);
                meshes.push_back(std::move(m));
            }
        const std::filesystem::path path = tempDir() / ("Opened" + suffix + ".part");
        app->SaveDocument(part, path);
        app->CloseDocument(part);
        const std::string file = (tempDir() / ("Opened" + suffix + ".lxb")).string();
        ASSERT_TRUE(SaveMeshes(file, meshes));

        const size_t logBefore = LogText().size();
        hostsim::Document* opened = app->OpenDocument(path);
        ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(opened)));
        const std::string log = LogText().substr(logBefore);
        for (size_t i = 0; i < std::size(kProjectMeshCases); ++i) ExpectRuleApplied(opened, i, suffix, file, log, 1.0);

        app->SaveDocument(opened);
        saved.push_back(file);
        app->CloseDocument(opened);
    }
    // Read back after the log checks: this reader's own lines go to a log file of their own.
    for (const std::string& file : saved) {
        SCOPED_TRACE(file);
        std::vector<LMX::LMXEntity*> read;
        LMX::LoadProjectFile(file, read);
        for (LMX::LMXEntity* e : read) {
            EXPECT_TRUE(LMX::IsFinite(e->mesh.translation)) << e->GetName();
            EXPECT_EQ(LMX::CountNotFinite(e->mesh.vertices.data(), e->mesh.vertices.size()), 0u) << e->GetName();
            EXPECT_EQ(LMX::CountNotFinite(e->mesh.normals.data(), e->mesh.normals.size()), 0u) << e->GetName();
            EXPECT_EQ(LMX::CountNotFinite(e->mesh.texcoords.data(), e->mesh.texcoords.size()), 0u) << e->GetName();
            LMX::LMXProject::Global().RemoveEntity(e);
        }
        EXPECT_EQ(read.size(), std::size(kProjectMeshCases) + 2);  // every good one, and the two kept
    }
}

namespace {

// A PTS file of `lines` point lines after its count line, alternating the two layouts given.
std::string PtsLines(int lines, const char* even, const char* odd) {
    std::string text = std::to_string(lines) + "\n";
    for (int i = 0; i < lines; ++i) text += std::to_string(0.01 * i) + (i % 2 == 0 ? even : odd) + "\n";
    return text;
}

// `lines` lines of x y z, the values separated by tabs.
std::string TabLines(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) text += std::to_string(0.01 * i) + "\t0.5\t0.25\n";
    return text;
}

// An OBJ grid of 10 x 10 positions, each with its own texture coordinate, in 162 triangles whose
// corners name the position's texture coordinate; position 45 (inside, in six triangles) has the
// texture coordinate line `uv45`, and `corner`, when given, stands for the first corner of the
// last face (position 89).
std::string GridObj(const std::string& uv45, const std::string& corner = std::string()) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "v " + std::to_string(i % 10) + " " + std::to_string(i / 10) + " 0\n";
    for (int i = 0; i < 100; ++i)
        text += i == 44 ? uv45 + "\n" : "vt " + std::to_string(0.1 * (i % 10)) + " " + std::to_string(0.1 * (i / 10)) + "\n";
    std::vector<std::string> faces;
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) {
            const std::string a = std::to_string(10 * y + x + 1), b = std::to_string(10 * y + x + 2),
                              c = std::to_string(10 * y + x + 12), d = std::to_string(10 * y + x + 11);
            faces.push_back(a + "/" + a + " " + b + "/" + b + " " + c + "/" + c);
            faces.push_back(a + "/" + a + " " + c + "/" + c + " " + d + "/" + d);
        }
    if (!corner.empty()) faces.back() = corner + faces.back().substr(faces.back().find(' '));
    for (const std::string& f : faces) text += "f " + f + "\n";
    return text;
}

}  // namespace

// Text files through the import page: every line of values the reader cannot use (another count
// of values, a value that is not a number as a whole, an empty value, decimal commas) is counted in
// one line naming the file, "x y z intensity" PTS lines are points, and an attribute the file gives
// for only some points, or with values it cannot hold, is left out for all, saying so. Layouts
// other tools write (values separated by tabs, PTS without a count line, a header naming the
// columns, integers written with a point) are read whole, and a PTS count that the lines do not
// match is told. Every file reads the same with CRLF line ends, a byte-order mark, blanks before
// its line ends and blank lines at its end. The same in metres and millimetres.
TEST_F(ImportTest, TextFilesSayWhatTheyLeaveOutNamingTheFile) {
    constexpr int kMetres = 4, kMillimetres = 2;
    struct Case {
        const char* name;
        std::string text;
        size_t points;
        std::string line;  // follows "Reading <path>: "; empty: no line of the kind
        bool normals = false, colours = false, texcoords = false;
    };
    const std::string asc = " left out: a line holds 3 values (x y z) or 6 (x y z nx ny nz); ";
    const std::string pts = " left out: a line holds 3 values (x y z), 4 (x y z intensity) or 7 (x y z intensity r g b); ";
    const Case cases[] = {
        {"mixed.asc", "1 2 3\n4 5 6 0 0 1\n7 8 9\n", 3,
         "2 of its 3 points have no normal: its normals are left out"},
        {"normals.asc", "1 2 3 1 0 0\n4 5 6 0 0 1\n", 2, "", true},
        {"four.asc", "1 2 3\n4 5 6 7\n7 8 9\n", 2,
         "1 of its 3 lines of values is left out: a line holds 3 values (x y z) or 6 (x y z nx ny nz); line 2 holds 4"},
        {"halves.pts", PtsLines(100, " 0.5 0.25", " 0.5 0.25 0 1 0"), 50,
         "50 of its 100 lines of values are left out: a line holds 3 values (x y z), 4 (x y z intensity) or 7 (x y z "
         "intensity r g b); line 3, the first, holds 6"},
        {"intensity.pts", PtsLines(100, " 0.5 0.25 17", " 0.5 0.25 -3"), 100, ""},
        {"some colours.pts", PtsLines(100, " 0.5 0.25 17", " 0.5 0.25 17 10 20 30"), 100,
         "50 of its 100 points have no colour: its colours are left out"},
        {"colours.pts", PtsLines(4, " 0.5 0.25 17 10 20 30", " 0.5 0.25 9 40 50 60"), 4, "", false, true},
        {"wide colours.obj", "v 0 0 0 70000 0 0\nv 1 0 0 0 1 0\nv 0 1 0 0 0 1\nf 1 2 3\n", 3,
         "its vertex colours reach 70000, beyond the 16-bit range of colour values: its colours are left out", true},
        {"nan normal.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nvn nan 0 0\nf 1//1 2//1 3//2\n", 3,
         "1 of its 2 normals has a component that is not a finite number", true, true},  // OBJ points are white
        // A coordinate with characters after it is no number: its line is left out.
        {"part.asc", "2.0 1.0 0>2\n1 2 3\n4 5 6\n", 2,
         "1 of its 3 lines of values is" + asc + "line 1 holds \"0>2\", which is not a number"},
        {"part.csv", "1,2,3\n2.0,1.0,3abc\n4,5,6\n", 2,
         "1 of its 3 lines of values is" + asc + "line 2 holds \"3abc\", which is not a number"},
        {"header.csv", "x,y,z\n1,2,3\n4,5,6\n", 2, ""},
        {"unnamed header.csv", "a,b,c\n1,2,3\n4,5,6\n", 2,
         "1 of its 3 lines of values is" + asc + "line 1 holds \"a\", which is not a number"},
        {"part.pts", "3\n1 2 3\n2.0 1.0 0>2\n4 5 6 0.5\n", 2,
         "1 of its 3 lines of values is" + pts + "line 3 holds \"0>2\", which is not a number"},
        {"intensity abc.pts", "2\n1 2 3 abc\n4 5 6 0.5\n", 1,
         "1 of its 2 lines of values is" + pts + "line 2 holds \"abc\", which is not a number"},
        {"colour 3x.pts", "2\n1 2 3 0 10 20 3x\n4 5 6 0.5\n", 1,
         "1 of its 2 lines of values is" + pts + "line 2 holds \"3x\", which is not an integer"},
        // Values separated by tabs, as by blanks.
        {"tabs.asc", TabLines(100), 100, ""},
        {"tabs.txt", TabLines(100), 100, ""},
        {"tabs.pts", "100\n" + TabLines(100), 100, ""},
        // A PTS file cut short, and one without a count line.
        {"cut.pts", PtsLines(100, " 0.5 0.25", " 0.5 0.25").substr(0, 4 + 51 * 18), 51,
         "its count on line 1 announces 100 points, and 51 lines of values follow it"},
        {"no count.pts", PtsLines(100, " 0.5 0.25", " 0.5 0.25 17").substr(4), 100, ""},
        // A texture coordinate that is not finite, or one that a face names but the file lacks,
        // leaves them all out and the mesh whole.
        {"vt nan.obj", GridObj("vt nan 0.5"), 100,
         "1 of its 100 texture coordinates has a value that is not a finite number", true, true},
        {"vt unheld.obj", GridObj("vt 0.4 0.4", "89/101"), 100,
         "1 face corner names texture coordinates it does not hold (it holds 100): its texture coordinates are left out",
         true, true},
        {"vt.obj", GridObj("vt 0.4 0.4"), 100, "", true, true, true},
        {"vn unheld.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//2\n", 3,
         "1 face corner names normals it does not hold (it holds 1): its normals are left out and computed afresh from "
         "its faces",
         true, true},
        // Line ends and byte-order marks as Windows tools write them.
        {"crlf blanks.asc", "0 0 0 \r\n1 0 0 \r\n0 1 0\r\n", 3, ""},
        {"crlf tabs.pts", "3\t\r\n0 0 0\t\r\n1 0 0\t\r\n0 1 0\r\n", 3, ""},
        {"blank crlf.pts", "3\r\n0 0 0\r\n\r\n1 0 0\r\n  \r\n0 1 0\r\n", 3, ""},
        {"blank crlf.asc", "0 0 0\r\n\r\n1 0 0\r\n\t\r\n0 1 0\r\n", 3, ""},
        {"bom count.pts", "\xEF\xBB\xBF" "3\n0 0 0 0 10 20 30\n1 0 0 0 10 20 30\n0 1 0 0 10 20 30\n", 3, "", false, true},
        {"bom point.pts", "\xEF\xBB\xBF" "0 0 0\n1 0 0\n0 1 0\n", 3, ""},
        {"bom.asc", "\xEF\xBB\xBF" "0 0 0\n1 0 0\n0 1 0\n", 3, ""},
        {"bom.csv", "\xEF\xBB\xBF" "0,0,0\n1,0,0\n0,1,0\n", 3, ""},
        {"bom.obj", "\xEF\xBB\xBF" "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\nf 1 2 4\n", 4, "", true, true},
        // A value is never read as another: decimal commas and empty values leave their line out.
        {"commas.asc", "0,25 0,50 0,75\n1,5 2 3\n1 2 3\n", 1,
         "2 of its 3 lines of values are" + asc + "line 1, the first, holds \"0,25\", a number written with a decimal comma"},
        {"commas.pts", "2\n0,25 0,50 0,75\n1 2 3\n", 1,
         "1 of its 2 lines of values is" + pts + "line 2 holds \"0,25\", a number written with a decimal comma"},
        {"semicolons.csv", "0,25;0,50;0,75\n1,2,3\n", 1,
         "1 of its 2 lines of values is" + asc + "line 1 holds \"0,25\", a number written with a decimal comma"},
        {"empty value.csv", "1.0,,2.0,3.0\n4,5,6\n7,8,9\n", 2,
         "1 of its 3 lines of values is" + asc + "line 1 holds an empty value"},
        {"wide colours.pts", "3\n0 0 0 0 266 0 0\n1 0 0 0 -1 0 0\n0 1 0 0 0 0 255\n", 3,
         "2 of its 3 colours have a value outside 0 to 255 (line 2 holds 266, the first): its colours are left out"},
        // A header naming the columns: colours are not read as normals; normals named are.
        {"named.asc", "//X Y Z R G B\n0 0 0 255 128 0\n1 0 0 0 0 255\n0 1 0 9 9 9\n", 3,
         "its header on line 1 names the columns R G B, which are not read: a point list keeps x y z and nx ny nz"},
        {"comment header.asc", "// the x y z of each point\n0 0 0\n1 0 0\n0 1 0\n", 3,
         "1 of its 4 lines of values is" + asc + "line 1 holds \"//\", which is not a number"},
        {"named normals.csv", "x,y,z,nx,ny,nz\n0,0,0,0,0,1\n1,0,0,0,0,1\n0,1,0,0,0,1\n", 3, "", true},
        {"named four.csv", "X,Y,Z,Intensity\n0,0,0,0.5\n1,0,0,0.5\n0,1,0\n", 2,
         "1 of its 3 lines of values is left out: a line holds 4 values, as its header on line 1 names them; line 4 "
         "holds 3"},
        // Columns counted as a normal whose values cannot be one (the colours of "x y z r g b" lines)
        // are left out, saying so; values that can be normals are kept.
        {"rgb.asc", "0 0 0 255 128 0\n1 0 0 0 0 255\n0 1 0 9 9 9\n", 3,
         "the values of its columns 4, 5 and 6 cannot be normals (3 lines hold three far from unit length; line 1, the "
         "first, holds 255 128 0, of length 285.3"},
        {"rgb.txt", "1.5 0 0 0.2 0.4 0.6\n0 1 0 1 0 0\n0 0 1 0 0 1\n", 3,
         "the values of its columns 4, 5 and 6 cannot be normals (1 line holds three far from unit length; line 1 "
         "holds 0.2 0.4 0.6, of length 0.748"},
        {"rgb named.csv", "nx,ny,nz,x,y,z\n2,0,0,0,0,0\n0,0,1,1,0,0\n0,0,1,0,1,0\n", 3,
         "the values of its columns 1, 2 and 3 cannot be normals"},
        {"unit normals.asc", "0 0 0 0.6 0.8 0\n1 0 0 0 0.28 0.96\n0 1 0 0 0 1\n", 3, "", true},
        // Lone carriage returns end lines, as older Mac tools write them.
        {"lone cr.asc", "0 0 0 \r1 1 1 \r", 2, ""},
        {"lone cr.csv", "0,0,0\r1,1,1\r0,1,0", 3, ""},
        {"lone cr.pts", "2\r0 0 0\r1 1 1\r", 2, ""},
        {"lone cr.obj", "v 0 0 0\rv 1 0 0\rv 0 1 0\rf 1 2 3\r", 3, "", true, true},
        {"lone cr.stl",
         "solid s\rfacet normal 0 0 1\router loop\rvertex 0 0 0\rvertex 1 0 0\rvertex 0 1 0\rendloop\rendfacet\r"
         "endsolid s\r",
         3, "", true},
        {"lone cr.ply",
         "ply\rformat ascii 1.0\relement vertex 3\rproperty float x\rproperty float y\rproperty float z\r"
         "element face 1\rproperty list uchar int vertex_indices\rend_header\r0 0 0\r1 0 0\r0 1 0\r3 0 1 2\r",
         3, "", true},
        // Text STL: every solid of the file, a file of complete facets without its "endsolid", and
        // keywords in capitals.
        {"two solids.stl",
         "solid a\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n"
         "endsolid a\nsolid b\nfacet normal 0 0 1\nouter loop\nvertex 0 0 1\nvertex 1 0 1\nvertex 0 1 1\nendloop\n"
         "endfacet\nendsolid b\n",
         6, "", true},
        {"no endsolid.stl",
         "solid a\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n", 3,
         "", true},
        {"capitals.stl",
         "SOLID A\nFACET NORMAL 0 0 1\nOUTER LOOP\nVERTEX 0 0 0\nVERTEX 1 0 0\nVERTEX 0 1 0\nENDLOOP\nENDFACET\n"
         "ENDSOLID A\n",
         3, "", true},
        // A text STL whose degenerate facet's normal is NaN as older runtimes print it.
        {"text.stl",
         "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n"
         "endsolid s\n",
         3, "", true},
        {"ind normal.stl",
         "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n"
         "facet normal -1.#IND00 -1.#IND00 -1.#IND00\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 1 0 0\nendloop\n"
         "endfacet\nendsolid s\n",
         3, "3 of its 6 normals have a component that is not a finite number", true},
        {"text.ply",
         "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
         "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
         3, "", true},
        // OBJ: texture coordinates some corners name, a comment after a vertex's values.
        {"some vt.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\nf 2 4 3\n", 4,
         "1 of its 4 points has no texture coordinate: its texture coordinates are left out", true, true},
        {"some vn.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvn 0 0 1\nf 1//1 2//1 3//1\nf 2 4 3\n", 4,
         "1 of its 4 points has no normal: its normals are left out and computed afresh from its faces", true, true},
        {"comment.obj", "v 0 0 0 # first corner\nv 1 0 0 1 0 0#red\nv 0 1 0 0 1 0\nf 1 2 3 # the face\n", 3, "", true,
         true},
        // One rule for integers: a whole number written with a point and zeros.
        {"dot zero.pts", "3.0\n0 0 0 0 255.0 0 0\n1 0 0 0 0 255.0 0\n0 1 0 0 0 0 255.0\n", 3, "", false, true},
        {"dot zero.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1.0 2.0 3.0\n", 3, "", true, true},
        {"dot zero.ply",
         "ply\nformat ascii 1.0\nelement vertex 3.0\nproperty float x\nproperty float y\nproperty float z\n"
         "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n0 0 0 255.0 0 0\n1 0 0 0 255.0 0\n"
         "0 1 0 0 0 255.0\n",
         3, "", false, true},
    };
    // The same file as other systems write it.
    auto written = [](const std::string& text, int form) {
        if (form == 0) return text;
        std::string out = form == 2 && !text.starts_with("\xEF\xBB\xBF") ? "\xEF\xBB\xBF" : "";
        for (size_t i = 0; i < text.size(); ++i) {
            const bool lf = text[i] == '\n' && (i == 0 || text[i - 1] != '\r');
            out += !lf ? std::string(1, text[i]) : form == 3 ? " \t\r\n" : "\r\n";
        }
        return form == 3 ? out + "\r\n \r\n" : out;
    };
    const char* const kForms[] = {"as written", "with CRLF line ends", "with a byte-order mark",
                                  "with blanks before its line ends and blank lines at its end"};
    Connect();
    for (const int unit : {kMetres, kMillimetres}) {
        hostsim::Document* part = NewPart(unit == kMetres ? "Metres" : "Millimetres",
                                          unit == kMetres ? host::kUnitMetre : host::kUnitMillimetre);
        for (const Case& c : cases) {
            std::vector<LMX::Vec3> asWritten;
            for (int form = 0; form < 4; ++form) {
                SCOPED_TRACE(std::string(c.name) + " " + kForms[form] + (unit == kMetres ? " in metres" : " in millimetres"));
                const std::string path = tempFile(c.name);
                WriteFileText(path, written(c.text, form));
                win32::sim::ClearRecords();
                const size_t logBefore = LogText().size();
                const size_t before = Meshes(part).size();
                StartImport({path});
                app->SelectComboItem("File Units", unit);
                AcceptAndRun();
                const std::string log = LogText().substr(logBefore);
                EXPECT_TRUE(win32::sim::MessageBoxes().empty()) << log;
                const std::vector<LMX::LMXEntity*> meshes = Meshes(part);
                if (meshes.size() != before + 1) {
                    ADD_FAILURE() << "not imported: " << log;
                    continue;
                }
                const LMX::LMXMesh& mesh = meshes.back()->mesh;
                EXPECT_EQ(mesh.vertices.size(), c.points);
                EXPECT_EQ(mesh.normals.empty(), !c.normals);
                EXPECT_EQ(mesh.colours.empty(), !c.colours);
                EXPECT_EQ(mesh.texcoords.empty(), !c.texcoords);
                for (const LMX::Vec3& n : mesh.normals) EXPECT_NEAR(LMX::Length(n), 1.0f, 1e-5f);
                if (form == 0) asWritten = mesh.vertices;
                EXPECT_EQ(mesh.vertices, asWritten);
                if (!c.line.empty())
                    EXPECT_NE(log.find("Reading " + path + ": " + c.line), std::string::npos) << log;
                else
                    EXPECT_EQ(log.find("Reading " + path + ": "), std::string::npos) << log;
            }
        }
        app->CloseDocument(part);
    }
}
