// Import and export routing: files into entities of the main project (named, placed, uploaded),
// scan files into the scans project, project files with their text, the import options and the
// bracket of an import run.
#include <GL/glew.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "formats/format_registry.h"
#include "formats/format_router.h"
#include "formats/las_format.h"
#include "formats/ply.h"
#include "formats/ply_parser.h"
#include "formats/point_cloud_formats.h"
#include "formats/lxb_container.h"
#include "formats/lxb_file.h"
#include "framework/hooks.h"
#include "framework/import_state.h"
#include "framework/log.h"
#include "framework/stream_holder.h"
#include "kits/e57/e57kit.h"
#include "kits/las/las.h"
#include "support/gl_context.h"
#include "support/log_text.h"
#include "support/temp_dir.h"
#include "viewer_fixture.h"
#include "viewer/camera.h"
#include "viewer/entity.h"
#include "viewer/gpu_pool.h"
#include "viewer/import_export.h"
#include "viewer/project.h"
#include "viewer/project_json.h"
#include "viewer/render.h"
#include "viewer/saved_views.h"
#include "viewer/scans.h"
#include "viewer/ui_list.h"
#include "viewer/ui_state.h"

using namespace LMX;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A right triangle in the z = 0 plane with legs of length 1, wound counter-clockwise so that its
// face normal is (0, 0, 1). The x argument shifts it, which lets a test tell two meshes apart by
// their boxes: Triangle(2) has a box starting at x = 2.
LMXMesh Triangle(float x = 0) {
    LMXMesh m;
    m.vertices = {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}};
    m.faces = {{0, 1, 2}};
    return m;
}

// The single byte is the whole picture, so a test can recognise which scan an image came from by
// comparing pixels[0] with the value given here.
LMXImage Pixel(uint8_t value) {
    LMXImage image;
    image.width = 1;
    image.height = 1;
    image.format = 0;
    image.pixels = {value};
    return image;
}

// Scan files laid out as the scanner software writes them: per scan an optional data container,
// then an image container.
class ScanFileWriter {
public:
    // Everything goes into one memory stream, so successive Scan and Garbage calls append to each
    // other in call order and Save copies the lot to disk.
    ScanFileWriter() { holder.OpenMemory(); }
    // Appends one scan. With no blocks the data container is left out altogether, not written
    // empty; that is the case in which the reader has to carry blocks over from an earlier scan.
    void Scan(const std::vector<std::string>& blocks, uint8_t pixel) {
        if (!blocks.empty()) {
            LXBChunkFile data(&holder);
            // The chunk count goes into the header before any chunk exists, so it must equal the
            // number of BeginChunk/EndChunk pairs in the loop below.
            data.WriteHeader(uint32_t(blocks.size()), LXBKind::eScanData);
            int32_t id = 0;
            for (const std::string& bytes : blocks) {
                data.BeginChunk();
                data.WriteCounted(bytes.data(), bytes.size(), 1);
                // Taken before id is raised: the first block stores 7 and the second 8, while
                // their chunks get the numbers 1 and 2. The scan test reads the 7 back as mInt.
                const int32_t i = 7 + id;
                const float f = 0.25f;
                data.WriteBytes(&i, 4);
                data.WriteBytes(&f, 4);
                data.EndChunk(++id);
            }
        }
        LXBChunkFile images(&holder);
        images.WriteHeader(1, LXBKind::eScanImages);
        images.BeginChunk();
        // The chunk opens with an eight-byte 1, followed by the one image.
        const uint64_t one = 1;
        images.WriteBytes(&one, 8);
        LMXImage image = Pixel(pixel);
        // The image is written to the holder itself, not through the chunk object. Both share one
        // stream, so this has to stay between BeginChunk and EndChunk for the image to land inside
        // the chunk.
        WriteLXBImage(&holder, &image);
        images.EndChunk(5);  // one texture image
    }
    // Writes raw bytes with no container header or chunk around them, to stand for a damaged
    // stretch of the file.
    void Garbage(const std::string& bytes) { holder.OutputStream()->write(bytes.data(), std::streamsize(bytes.size())); }
    void Save(const std::string& path) {
        // Copying from rdbuf starts at the current read position, so the stream is rewound first.
        // With nothing written, the copy inserts no characters and sets the fail bit of out, but
        // opening out has already created the file: that is how the test gets its empty scan file.
        holder.InputStream()->seekg(0);
        std::ofstream out(fs::u8path(path), std::ios::binary);
        out << holder.InputStream()->rdbuf();
    }

private:
    StreamHolder holder;
};

// Everything the import reads goes through a format registered by the test: the file holds the
// vertex count as text, and the reader can note side data or fail.
struct TestCloudFormat {
    // Read is a static function without an object, so a test steers it through these two statics.
    // They outlive a test, which is why TearDown puts both back to their defaults.
    static inline Vec3 offset{0, 0, 0};
    static inline bool fail = false;
    // Fills the mesh from the number in the file. If the file cannot be opened the extraction
    // leaves n at 0, and the read then succeeds with no vertices unless fail is set.
    static bool Read(const std::string& path, LMXMesh& mesh) {
        std::ifstream in(fs::u8path(path));
        size_t n = 0;
        in >> n;
        // The side data is noted before the fail check on purpose: a failing read then leaves
        // something behind that the import has to clear away.
        ImportSourceState::Instance().current.offset = offset;
        // Only small clouds get classes: a count of 10 gives ten entries of value 2, while 20 or
        // 12000000 gives none. With a zero offset, a cloud of 16 points or more therefore has no
        // side data at all.
        ImportSourceState::Instance().current.pointClasses.assign(n < 16 ? n : 0, 2);
        if (fail) return false;
        // All points coincide except the first, which is moved to the origin so that a cloud of
        // two or more points has a box with some extent, here from (0, 0, 0) to (1, 2, 3).
        mesh.vertices.assign(n, Vec3{1, 2, 3});
        if (n > 0) mesh.vertices[0] = {0, 0, 0};
        return true;
    }
    static void Register() {
        MeshFormat format;
        format.name = "Test Cloud";
        format.extensions = {"tcloud"};
        format.reader = Read;
        // ASSERT_TRUE needs a function returning void, and on failure it leaves only this
        // function; the calling test goes on without the format.
        ASSERT_TRUE(MeshFormatRegistry::Register(format));
    }
};

// Gives each test empty global state, a directory of its own and the original JSON hooks. The
// project, the scans, the side data and the format registry are process-wide, so whatever a test
// changes in them would otherwise reach the next one.
class ImportRoutingTest : public kelvane::test::ViewerTest {
protected:
    void SetUp() override {
        ViewerTest::SetUp();
        ResetFirstPointCloudForTesting();
        LMXProjectView::Global().ResetForTesting();
        ImportSourceState::Instance().Reset();
        temp = std::make_unique<kelvane::test::TempDir>();
        // The data home lies inside the temporary directory, so temp has to exist first, and
        // TearDown releases the two in the opposite order.
        home = std::make_unique<kelvane::test::IsolatedDataHome>(temp->path() / "xdg-data");
        // Copies of both hook sets. The accessors return references, so TearDown can restore the
        // pair by assigning it through std::tie.
        savedHooks = {GeometryJsonHook(), DeviationJsonHook()};
    }
    // A test's hooks and format capture its own locals: none of them outlives it.
    void TearDown() override {
        std::tie(GeometryJsonHook(), DeviationJsonHook()) = savedHooks;
        MeshFormatRegistry::ResetForTesting();
        TestCloudFormat::offset = {0, 0, 0};
        TestCloudFormat::fail = false;
        LMXProjectScans::Global().Clear();
        home.reset();
        temp.reset();
        ViewerTest::TearDown();
    }
    std::string File(const std::string& name) const { return temp->file(name); }
    // Uses EXPECT_TRUE because ASSERT_TRUE cannot be used in a function that returns a value. A
    // failed write is reported here, and the path is returned all the same.
    std::string WriteMesh(const std::string& name, const LMXMesh& mesh) {
        EXPECT_TRUE(WriteMeshFile(File(name), mesh)) << name;
        return File(name);
    }
    std::string WriteCloud(const std::string& name, size_t n) {
        // The temporary stream is destroyed at the end of this statement, which closes the file
        // before its path is handed out. Since only the count is stored, a cloud of 12000000
        // points takes eight bytes on disk.
        std::ofstream(fs::u8path(File(name))) << n;
        return File(name);
    }
    static std::string LogText() { return kelvane::test::LogText(); }
    static std::vector<std::string> Names(const std::vector<LMXEntity*>& list) {
        std::vector<std::string> names;
        for (auto* e : list) names.push_back(e->GetName());
        return names;
    }

    std::unique_ptr<kelvane::test::TempDir> temp;
    std::unique_ptr<kelvane::test::IsolatedDataHome> home;  // the log of this test alone
    std::pair<ProjectJsonMember, ProjectJsonMember> savedHooks;
};

// Sends two meshes and a scan file through one call and checks where each ends up: the meshes in
// the returned list and the main project, the scan only in the scans project, named after the
// file's stem with its index from 0.
TEST_F(ImportRoutingTest, MeshesGoToTheMainProjectAndScansToTheScansProject) {
    const std::string a = WriteMesh("a.STL", Triangle());
    const std::string b = WriteMesh("b.ply", Triangle(5));
    ScanFileWriter scans;
    scans.Scan({"blk"}, 1);
    scans.Save(File("c.lxv"));
    std::vector<LMXEntity*> out;
    ASSERT_TRUE(ImportFiles({a, b, File("c.lxv")}, out));
    EXPECT_EQ(Names(out), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(LMXProjectScans::Global().GetEntities().size(), 1u);
    EXPECT_EQ(LMXProjectScans::Global().GetEntities()[0]->name, "c-0");
    for (LMXEntity* e : out) {
        EXPECT_EQ(e->gpu[eSlotMesh]->vertexCount, 3u) << "uploaded";
        EXPECT_EQ(e->mesh.boxMax.y, 1.0f);
    }
    // The result is the last file's outcome; the entities read before it are still returned.
    EXPECT_FALSE(ImportFiles({a, File("missing.stl")}, out));
    // The list still held the two entities of the first call, so this shows that an import
    // replaces its contents. The name "a" was taken by then, hence the number.
    EXPECT_EQ(Names(out), (std::vector<std::string>{"a (1)"}));
    EXPECT_FALSE(ImportFiles({}, out));
    EXPECT_NE(LogText().find("Unable to stat '" + File("missing.stl") + "'. Error: "), std::string::npos);
    EXPECT_NE(LogText().find("Reading '" + a + "' ("), std::string::npos);
}

// Compares the import with a direct read of the same file. The reader gives three separate
// vertices per triangle; the import merges equal positions and keeps the number of faces.
TEST_F(ImportRoutingTest, StlFromAnotherToolIsWelded) {
    const std::string path = kelvane::test::FixturePath("stl/open3d_binary.stl");
    LMXMesh raw;
    ASSERT_TRUE(ReadMeshFile(path, raw));
    ASSERT_EQ(raw.vertices.size(), 3 * raw.faces.size());
    std::set<std::tuple<float, float, float>> distinct;
    // Positions are compared exactly, without a tolerance, and 0 and -0 count as equal. The size
    // of the set is the vertex count expected after the import.
    for (const Vec3& v : raw.vertices) distinct.insert({v.x, v.y, v.z});
    // The fixture must contain shared corners, otherwise the comparison below would hold without
    // any merging.
    ASSERT_LT(distinct.size(), raw.vertices.size());

    LMXEntity* e = ImportSingleFile(path);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetName(), "open3d_binary");
    EXPECT_EQ(e->mesh.vertices.size(), distinct.size());
    EXPECT_EQ(e->mesh.faces.size(), raw.faces.size());
}

TEST_F(ImportRoutingTest, FirstPointCloudChoosesTheRenderStep) {
    TestCloudFormat::Register();
    LMXRender& render = LMXRender::Instance();
    // Keeps the large clouds out of GPU memory; the test is about the render step alone, which is
    // chosen even while uploads are suspended.
    render.suspendUploads = true;
    render.adaptiveRendering = true;
    render.renderSkip = 1;
    ASSERT_TRUE(IsFirstPointCloudPending());
    ASSERT_NE(ImportSingleFile(WriteMesh("mesh.stl", Triangle())), nullptr);
    EXPECT_TRUE(IsFirstPointCloudPending());  // a mesh does not decide it
    // Big enough to change the step from 1 to 5. The choice is then made, so the larger cloud that
    // follows leaves the 5 in place.
    ASSERT_NE(ImportSingleFile(WriteCloud("big.tcloud", 12000000)), nullptr);
    EXPECT_EQ(render.renderSkip, 5);
    EXPECT_FALSE(IsFirstPointCloudPending());
    ASSERT_NE(ImportSingleFile(WriteCloud("bigger.tcloud", 40000000)), nullptr);
    EXPECT_EQ(render.renderSkip, 5);  // later clouds change nothing

    ResetFirstPointCloudForTesting();
    render.renderSkip = 1;
    // A small first cloud leaves the step at 1 but still settles the question: the pending flag is
    // cleared as it was for the large one.
    ASSERT_NE(ImportSingleFile(WriteCloud("small.tcloud", 3000000)), nullptr);
    EXPECT_EQ(render.renderSkip, 1);
    EXPECT_FALSE(IsFirstPointCloudPending());

    ResetFirstPointCloudForTesting();
    render.adaptiveRendering = false;
    ASSERT_NE(ImportSingleFile(WriteCloud("off.tcloud", 5000000)), nullptr);
    EXPECT_EQ(render.renderSkip, 1);
    // With adaptive rendering off, the cloud neither sets the step nor uses up the choice, so the
    // flag stays pending.
    EXPECT_TRUE(IsFirstPointCloudPending());
}

TEST_F(ImportRoutingTest, ReaderSideDataPlacesTheEntityAndFailuresLeaveNothing) {
    TestCloudFormat::Register();
    ImportSourceState& side = ImportSourceState::Instance();
    // The reader reports this offset beside the mesh, and the import turns it into the entity's
    // translation instead of adding it to the vertices.
    TestCloudFormat::offset = {1000, -2000, 30000};
    LMXEntity* e = ImportSingleFile(WriteCloud("far.tcloud", 10));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->mesh.translation, (Vec3{1000, -2000, 30000}));
    // After a successful import the side data is filed under the entity's name and the current
    // slot is emptied. The ten points stay under the reader's limit of 16, so ten classes must
    // arrive with it.
    ASSERT_EQ(side.perEntity.count("far"), 1u);
    EXPECT_EQ(side.perEntity["far"].pointClasses.size(), 10u);
    EXPECT_TRUE(side.current.IsEmpty());

    // A reader that fails after noting side data: no entity, and nothing left for the next file.
    TestCloudFormat::fail = true;
    const size_t before = LMXProject::Global().entities.size();
    EXPECT_EQ(ImportSingleFile(WriteCloud("broken.tcloud", 10)), nullptr);
    EXPECT_EQ(LMXProject::Global().entities.size(), before);
    EXPECT_TRUE(side.current.IsEmpty());
    TestCloudFormat::fail = false;
    TestCloudFormat::offset = {0, 0, 0};
    // Twenty points and a zero offset mean the reader notes nothing, so an entry for "near", or a
    // translation other than zero, could only be left over from the broken file.
    LMXEntity* near = ImportSingleFile(WriteCloud("near.tcloud", 20));
    ASSERT_NE(near, nullptr);
    EXPECT_EQ(near->mesh.translation, (Vec3{0, 0, 0}));
    EXPECT_EQ(side.perEntity.count("near"), 0u);
}

// A file that reads without error but holds no vertex, and one whose numbers are damaged, add
// nothing: no empty entity, and the log says why.
TEST_F(ImportRoutingTest, FilesWithoutAVertexAddNothing) {
    const std::string header = "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
                               "property float z\nend_header\n";
    const std::string empty = File("empty.ply"), damaged = File("damaged.ply");
    std::ofstream(fs::u8path(empty)) << "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\nend_header\n";
    // The header promises two vertices, but the last coordinate of the second row is not a number.
    std::ofstream(fs::u8path(damaged)) << header << "0 0 0\n1 1 x\n";
    const size_t before = LMXProject::Global().entities.size();
    for (const std::string& path : {empty, damaged}) {
        SCOPED_TRACE(path);
        std::vector<LMXEntity*> out;
        // One call per path, so the result and the list speak for that file alone.
        EXPECT_FALSE(ImportFiles({path}, out));
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(LMXProject::Global().entities.size(), before);
    }
    EXPECT_NE(LogText().find("'" + empty + "' holds no vertex: nothing was imported from it."), std::string::npos);
    EXPECT_NE(LogText().find("Reading " + damaged + ": it is damaged"), std::string::npos);
}

TEST_F(ImportRoutingTest, LasFileFromAnotherToolInAnyLetterCase) {
    SKIP_WITHOUT_SHARED_FIXTURES();
    MeshFormat las;
    ASSERT_TRUE(MeshFormatRegistry::Register(MakeLASFormat(las)));
    // The copy has its extension in capitals, so the import finds the format only if the registry
    // ignores letter case.
    const std::string upper = File("SIMPLE.LAS");
    fs::copy_file(kelvane::test::SharedFixturePath("las/simple.las"), fs::u8path(upper));
    EXPECT_TRUE(IsLasFile(upper));
    // These paths need not exist: the check looks at the name alone. Only the last extension of
    // the file name counts, so ".las.txt" and a directory called "d.las" do not match.
    EXPECT_TRUE(IsLasFile("/d/x.Laz"));
    EXPECT_FALSE(IsLasFile("/d/x.las.txt"));
    EXPECT_FALSE(IsLasFile("/d.las/x"));
    EXPECT_TRUE(HasLasFiles({"a.stl", upper}));
    EXPECT_FALSE(HasLasFiles({"a.stl", "b.lasx"}));

    std::vector<LMXEntity*> out;
    ASSERT_TRUE(ImportFiles({upper}, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->GetName(), "SIMPLE");
    EXPECT_EQ(out[0]->mesh.vertices.size(), 1065u);
    EXPECT_TRUE(out[0]->mesh.faces.empty());
    // Coordinates far from the origin come back as the entity's placement.
    const auto& side = ImportSourceState::Instance();
    ASSERT_EQ(side.perEntity.count("SIMPLE"), 1u);
    EXPECT_EQ(out[0]->mesh.translation, side.perEntity.at("SIMPLE").offset);
    EXPECT_GT(std::fabs(out[0]->mesh.GetWorldCenter().x), 10000.0f);
}

// A cloud imported far from the origin and exported again lands where the scan was: the offset the
// import kept (the entity's translation) goes back into LAS, LAZ, E57 and PLY files in double
// precision. The source was written by hand from the published LAS layout (millimetre steps near
// 600000, 4000000, 100).
TEST_F(ImportRoutingTest, FarCloudExportsLandWhereTheScanWas) {
    RegisterPointCloudFormats();
    const std::string source = kelvane::test::FixturePath("las/far_source.las");
    laskit::HeaderInfo header;
    laskit::Points original;
    std::string error;
    // The reference is read with the LAS kit directly, in double precision, and so does not depend
    // on the import being tested.
    ASSERT_TRUE(laskit::ReadFile(source, header, original, error)) << error;
    LMXEntity* e = ImportSingleFile(source);
    ASSERT_NE(e, nullptr);
    // Guards the premise: without a large offset the exports below would take the single-precision
    // path and prove nothing about far coordinates.
    ASSERT_GT(Length(e->mesh.translation), 10000.0f);
    ImportSourceState::Instance().EndImportRun();
    // The vertices are floats relative to the offset; the cloud spans some 60 m, where half a
    // float step is below 4e-6.
    auto expectSource = [&](const std::vector<double>& xyz, const std::string& what) {
        // Must come before the loop, which would otherwise read past the end of the reference when
        // the file has too many points.
        ASSERT_EQ(xyz.size(), 3 * original.count) << what;
        for (size_t i = 0; i < xyz.size(); ++i) ASSERT_NEAR(xyz[i], original.xyz[i], 4e-6) << what << " " << i;
    };
    for (const char* ext : {"las", "laz"}) {
        ASSERT_TRUE(SaveMeshFile(File(std::string("out.") + ext), e));
        laskit::HeaderInfo h;
        laskit::Points p;
        ASSERT_TRUE(laskit::ReadFile(File(std::string("out.") + ext), h, p, error)) << error;
        expectSource(std::vector<double>(p.xyz.begin(), p.xyz.end()), ext);
        EXPECT_EQ(std::vector<uint16_t>(p.rgb.begin(), p.rgb.end()),
                  std::vector<uint16_t>(original.rgb.begin(), original.rgb.end()));
    }
    ASSERT_TRUE(SaveMeshFile(File("out.e57"), e));
    e57kit::Reader reader;
    ASSERT_TRUE(reader.Open(File("out.e57"), &error)) << error;
    e57kit::ScanPoints scan;
    ASSERT_TRUE(reader.ReadScan(0, &scan, &error)) << error;
    std::vector<double> xyz;
    for (size_t i = 0; i < scan.cartesianX.size(); ++i)
        xyz.insert(xyz.end(), {scan.cartesianX[i], scan.cartesianY[i], scan.cartesianZ[i]});
    expectSource(xyz, "e57");

    ASSERT_TRUE(SaveMeshFile(File("out.ply"), e));
    std::ifstream in(fs::u8path(File("out.ply")), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. The parser is given a pointer into this string, so the string stays in scope
    // with it.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PlyParser parser(reinterpret_cast<const uint8_t*>(bytes.c_str()), bytes.size());
    ASSERT_TRUE(parser.ParseHeader());
    ASSERT_TRUE(parser.LoadElementData(parser.Elements()[0]));
    uint32_t columns[3];
    ASSERT_TRUE(parser.FindProperties(columns, 3, "x", "y", "z"));
    // Checks the type stored in the file itself, since CopyProperties below is asked for doubles
    // whatever the columns hold.
    EXPECT_EQ(parser.Elements()[0].properties[0].type, ePlyFloat64);
    // CopyProperties writes through a bare pointer, so room for three doubles per row has to be
    // there first.
    xyz.assign(3 * parser.RowCount(), 0);
    ASSERT_TRUE(parser.CopyProperties(columns, 3, ePlyFloat64, xyz.data()));
    expectSource(xyz, "ply");

    // Without an offset the writers keep single precision, as before.
    e->mesh.translation = {0, 0, 0};
    // The vertices were floats all along, so writing them as floats loses nothing and they can be
    // compared for exact equality.
    ASSERT_TRUE(SaveMeshFile(File("near.ply"), e));
    LMXMesh near;
    ASSERT_TRUE(ReadMeshFile(File("near.ply"), near));
    EXPECT_EQ(near.vertices, e->mesh.vertices);
}

TEST_F(ImportRoutingTest, ProjectFileRoundTripWithItsText) {
    LMXProject& project = LMXProject::Global();
    const LMXMesh am = Triangle();
    LMXEntity* a = project.AddEntity(eMainList, &am);
    a->SetName("Scan");
    a->mesh.translation = {1, 2, 3};
    a->pointSize = 6;
    LMXEntity* b = project.AddEntity(eMainList, nullptr);
    LMXMesh bm = Triangle(2);
    b->SetMesh(&bm);
    b->mesh.name = "Scan";  // two meshes of one name in the file
    b->shaderMode = 3;
    LMXProjectView::Global().AddView()->name = "Front";

    std::vector<std::string> calls;
    // Each hook records its call, and the order and number of entries in calls show which parts a
    // save asked for.
    GeometryJsonHook().write = [&](json& root) {
        calls.push_back("geometry");
        EXPECT_FALSE(root.contains("Cameras"));  // written first
        root["Geometry"] = json::array({json::array({1, 0, 0, 0, 0, 0, 0})});
        return true;
    };
    DeviationJsonHook().write = [&](json& root) {
        calls.push_back("deviation");
        root["Deviation"] = json::object();
        return true;
    };
    const std::string path = File("two.lxb");
    ASSERT_TRUE(SaveProjectFile(path, {a, b}));
    EXPECT_EQ(calls, std::vector<std::string>{"geometry"});  // the deviation view is not active
    // The active list decides whether the deviation hook is asked to write. It is global state, so
    // the default list is put back right after this save.
    SetActiveUIList(&DeviationUIList());
    ASSERT_TRUE(SaveProjectFile(File("with_deviation.lxb"), {a}));
    EXPECT_EQ(calls.back(), "deviation");
    SetActiveUIList(&DefaultUIList());
    // Without meshes, a file holds its saved views (and geometry) alone; with nothing of them, there
    // is nothing to write, and no file.
    bool holdsNothing = true;
    // The flag starts out as true so that the false checked next must have been set by the call.
    ASSERT_TRUE(SaveProjectFile(File("views.lxb"), {}, nullptr, nullptr, nullptr, &holdsNothing));
    EXPECT_FALSE(holdsNothing);
    std::vector<LMXEntity*> none;
    LMXProjectView viewsRead;
    {
        // While this scope lives, views read from a file go into viewsRead and not into the global
        // view project.
        const DocumentViewsScope scope(&viewsRead);
        // False only says that no mesh was read; the saved view still arrives, as the checks below
        // show.
        EXPECT_FALSE(LoadProjectFile(File("views.lxb"), none));
    }
    EXPECT_TRUE(none.empty());
    ASSERT_EQ(viewsRead.GetEntities().size(), 1u);
    EXPECT_EQ(viewsRead.GetEntities()[0]->name, "Front");
    const std::vector<LMXViewEntity*> views = LMXProjectView::Global().GetEntities();
    LMXProjectView::Global().RemoveEntity(views[0]);
    EXPECT_FALSE(SaveProjectFile(File("none.lxb"), {}, nullptr, nullptr, nullptr, &holdsNothing));
    // The flag separates "there was nothing to write" from a write that failed, as both return
    // false.
    EXPECT_TRUE(holdsNothing);
    EXPECT_FALSE(fs::exists(File("none.lxb")));

    // Loading into a project that already has "Scan": the file's entities are numbered in order.
    LMXProjectView::Global().ResetForTesting();
    // Views and entities are both emptied, so the "Front" view and the meshes found later can only
    // come from the file.
    project.Clear();
    LMXEntity* existing = project.AddEntity(eMainList, &bm);
    existing->SetName("Scan");
    std::vector<std::string> read;
    GeometryJsonHook().read = [&](const std::string& text) {
        read.push_back("geometry");
        return json::parse(text).contains("Geometry");
    };
    // This hook reports failure, yet the import still returns true and keeps the meshes.
    DeviationJsonHook().read = [&](const std::string&) {
        read.push_back("deviation");
        return false;
    };
    std::vector<LMXEntity*> out;
    ASSERT_TRUE(ImportMeshFile(path, out));
    EXPECT_EQ(Names(out), (std::vector<std::string>{"Scan (1)", "Scan (2)"}));
    EXPECT_EQ(out[0]->mesh.translation, (Vec3{1, 2, 3}));
    EXPECT_EQ(out[0]->gpu[eSlotMesh]->vertexCount, 3u);
    EXPECT_EQ(out[1]->mesh.boxMin.x, 2.0f);
    EXPECT_EQ(read, (std::vector<std::string>{"geometry", "deviation"}));
    ASSERT_EQ(LMXProjectView::Global().GetEntities().size(), 1u);
    EXPECT_EQ(LMXProjectView::Global().GetEntities()[0]->name, "Front");
    // Display settings are keyed by name (the later record of a name wins) and applied to the
    // first entity of that name.
    EXPECT_EQ(existing->shaderMode, 3);
    EXPECT_EQ(existing->pointSize, 1.0f);
    EXPECT_EQ(out[0]->shaderMode, 0);
}

TEST_F(ImportRoutingTest, DamagedProjectTextStillGivesTheMeshesAndTheOtherMembers) {
    LMXMeshExt mesh;
    const LMXMesh source = Triangle();
    mesh.AssignMesh(&source);
    mesh.name = "Part";
    // The second view has a number where its name should be, which spoils the views only; the
    // display settings after it are valid and must still be applied.
    const std::string text =
        R"({"Cameras": [{}, {"mName": 12}], "ProjectExtra": {"drawMode": 2, "entities": {"Part": {"pointSize": 3}}}})";
    // Written with the container function directly, because SaveProjectFile would compose its own
    // text.
    ASSERT_TRUE(SaveLXBFile(File("bad.lxb"), {&mesh}, text));
    ASSERT_TRUE(SaveLXBFile(File("textonly.lxb"), {}, text));

    std::vector<LMXEntity*> out;
    ASSERT_TRUE(ImportMeshFile(File("bad.lxb"), out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->pointSize, 3.0f);
    EXPECT_EQ(LMXProject::Global().drawMode, 2);
    EXPECT_NE(LogText().find("saved views not applied"), std::string::npos);

    // No mesh: false, but the text is applied all the same.
    LMXProject::Global().drawMode = 0;
    std::vector<LMXEntity*> none;
    EXPECT_FALSE(LoadProjectFile(File("textonly.lxb"), none));
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(LMXProject::Global().drawMode, 2);
    EXPECT_FALSE(LoadProjectFile(File("missing.lxb"), none));
}

TEST_F(ImportRoutingTest, ProjectAndMeshSavesRefuseWhatCannotBeWritten) {
    const LMXMesh source = Triangle();
    LMXEntity* e = LMXProject::Global().AddEntity(eMainList, &source);
    // The byte 0xff cannot occur in UTF-8, so the name cannot go into JSON text. The space after
    // it also ends the hex escape, which would otherwise swallow following hex digits.
    e->mesh.name = std::string("bad\xff name");
    EXPECT_FALSE(SaveProjectFile(File("bad.lxb"), {e}));
    EXPECT_FALSE(fs::exists(File("bad.lxb")));

    LMXEntity* empty = LMXProject::Global().AddEntity(eMainList, nullptr);
    EXPECT_FALSE(SaveMeshFile(File("empty.stl"), empty));
    EXPECT_FALSE(SaveMeshFile(File("null.stl"), nullptr));
    // The mesh is written in its own coordinates.
    e->mesh.translation = {100, 0, 0};
    ASSERT_TRUE(SaveMeshFile(File("own.stl"), e));
    LMXMesh back;
    ASSERT_TRUE(ReadMeshFile(File("own.stl"), back));
    // Vertex 1 comes back at x = 1 and not 101: the translation is not added to the written
    // coordinates.
    EXPECT_EQ(back.vertices[1].x, 1.0f);
}

// Export Mesh never writes a normal or a texture coordinate that is not a finite number: the file
// gets the normals computed afresh from the faces and no texture coordinates, whatever the
// format, and the entity keeps its own.
TEST_F(ImportRoutingTest, ExportWritesNoNormalThatIsNotFinite) {
    LMXMesh source = Triangle();
    // One good normal, one with a NaN and one with an infinity. A single bad entry is enough for
    // the whole set to be replaced, and the same goes for the texture coordinates below.
    source.normals = {{0, 0, 1}, {std::nanf(""), 0, 0}, {0, INFINITY, 0}};
    source.texcoords = {{0, 0}, {std::nanf(""), 0.111111f}, {1, 1}};
    LMXEntity* e = LMXProject::Global().AddEntity(eMainList, &source);
    ASSERT_TRUE(SaveMeshFile(File("n.ply"), e));
    StreamHolder ply;
    ASSERT_TRUE(ply.Open(File("n.ply"), StreamHolder::kRead));
    LMXMesh back;
    ASSERT_TRUE(ReadPLY(ply, back));  // the reader itself, without the import's check
    ASSERT_EQ(back.normals.size(), 3u);
    // The value follows from the faces: edges (1, 0, 0) and (0, 1, 0) have the cross product (0,
    // 0, 1), the same for all three corners.
    for (const Vec3& n : back.normals) EXPECT_EQ(n, (Vec3{0, 0, 1}));
    ASSERT_TRUE(SaveMeshFile(File("n.obj"), e));
    const std::string obj = kelvane::test::ReadFileText(File("n.obj"));
    EXPECT_EQ(obj.find("nan"), std::string::npos);
    EXPECT_EQ(obj.find("inf"), std::string::npos);
    EXPECT_NE(obj.find("vn 0.000000 0.000000 1.000000"), std::string::npos);
    EXPECT_EQ(obj.find("vt "), std::string::npos);
    EXPECT_TRUE(back.texcoords.empty());
    // The replacement happens only in what is written; the entity's own arrays still hold their
    // NaN values afterwards.
    EXPECT_TRUE(std::isnan(e->mesh.normals[1].x));
    EXPECT_TRUE(std::isnan(e->mesh.texcoords[1].x));
}

TEST_F(ImportRoutingTest, ImportOptions) {
    LMXProject& project = LMXProject::Global();
    LMXMesh m;
    m.vertices = {{2, 0, 0}, {4, 2, 0}, {2, 2, 6}};
    m.faces = {{0, 1, 2}};
    LMXEntity* e = project.AddEntity(eMainList, &m);
    e->mesh.translation = {1, 0, 0};

    ImportUnitOptions scale;
    scale.applyScale = true;
    scale.scale = 25.4f;
    // Scaling applies to the translation as well as the vertices, so the mesh keeps its place
    // relative to the origin: translation x goes from 1 to 25.4 and vertex 1 from (4, 2, 0) to
    // (101.6, 50.8, 0). The box is brought up to date too.
    ApplyImportOptions({e}, scale);
    EXPECT_EQ(e->mesh.translation, (Vec3{25.4f, 0, 0}));
    EXPECT_EQ(e->mesh.vertices[1], (Vec3{4 * 25.4f, 2 * 25.4f, 0}));
    EXPECT_EQ(e->mesh.boxMax.z, 6 * 25.4f);
    EXPECT_TRUE(e->draw);
    EXPECT_TRUE(e->mesh.normals.empty());

    ImportUnitOptions centre;
    centre.moveToCenter = true;
    centre.generateNormals = true;
    // Centring moves the vertices themselves and sets the translation to zero, so the mesh ends up
    // at the origin in its own coordinates. The small tolerance allows for float rounding.
    ApplyImportOptions({e}, centre);
    EXPECT_EQ(e->mesh.translation, (Vec3{0, 0, 0}));
    EXPECT_NEAR(e->mesh.GetCenter().x, 0.0f, 1e-4f);
    EXPECT_NEAR(e->mesh.GetCenter().z, 0.0f, 1e-4f);
    ASSERT_EQ(e->mesh.normals.size(), 3u);

    // Copied by value before the swap, since the call below changes the arrays in place.
    const Vec3 n = e->mesh.normals[0];
    const Vec3 v = e->mesh.vertices[2];
    e->mesh.translation = {1, 2, 3};
    ImportUnitOptions swap;
    swap.swapYZ = true;
    // The null entry has to be skipped without disturbing the entity before it. The swap reaches
    // vertices, normals and translation, while the face indices stay as they are.
    ApplyImportOptions({e, nullptr}, swap);
    EXPECT_EQ(e->mesh.vertices[2], (Vec3{v.x, v.z, v.y}));
    EXPECT_EQ(e->mesh.normals[0], (Vec3{n.x, n.z, n.y}));
    EXPECT_EQ(e->mesh.translation, (Vec3{1, 3, 2}));
    EXPECT_EQ(e->mesh.faces[0], (Face{0, 1, 2}));
    EXPECT_EQ(e->mesh.boxMax.y, std::max({e->mesh.vertices[0].y, e->mesh.vertices[1].y, e->mesh.vertices[2].y}));
}

TEST_F(ImportRoutingTest, ImportRunScopeRestoresEverythingOnAnException) {
    int begun = 0, ended = 0;
    SetBusyBeginHook([&](const std::string& text) {
        EXPECT_EQ(text, "Importing Meshes");
        ++begun;
    });
    SetBusyEndHook([&] { ++ended; });
    ImportSourceState& side = ImportSourceState::Instance();
    try {
        // Leaving this block by the exception runs the scope's destructor, which has to call the
        // end hook, let uploads run again and clear both kinds of side data set below.
        ImportRunScope run;
        EXPECT_TRUE(LMXRender::Instance().suspendUploads);
        side.perEntity["x"].offset = {1, 0, 0};
        side.current.offset = {2, 0, 0};
        throw std::runtime_error("reader failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(begun, 1);
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(LMXRender::Instance().suspendUploads);
    EXPECT_TRUE(side.perEntity.empty());
    EXPECT_TRUE(side.current.IsEmpty());

    {
        ImportRunScope run;
        std::vector<LMXEntity*> out;
        TestCloudFormat::Register();
        ASSERT_TRUE(ImportFiles({WriteCloud("p.tcloud", 5)}, out));
        EXPECT_EQ(out[0]->gpu[eSlotMesh]->vertexCount, 0u);  // not uploaded while suspended
        run.ResumeUploads();
        EXPECT_FALSE(LMXRender::Instance().suspendUploads);
        // Resuming does not send this mesh by itself, so the test uploads it by hand to show that
        // uploads work again before the run has ended.
        out[0]->UploadMesh(out[0]->mesh);
        EXPECT_EQ(out[0]->gpu[eSlotMesh]->vertexCount, 5u);
    }
    // One end for each run: resuming uploads early does not add another call or drop the one made
    // when the scope closes.
    EXPECT_EQ(ended, 2);
    // The hooks hold references to begun and ended, so they must be gone before these locals are.
    ResetHooks();
}

TEST_F(ImportRoutingTest, RestoredDisplaysAreBuiltOnlyWhenUploadsRunAgain) {
    int built = 0;
    // Counts how often the resumed hook fires, and checks that uploads are already allowed at that
    // moment, as building displays needs them.
    GeometryJsonHook().uploadsResumed = [&] {
        ++built;
        EXPECT_FALSE(LMXRender::Instance().suspendUploads);
    };
    {
        ImportRunScope run;
        {
            UploadSuspension inner;  // nested: the outer run still suspends
        }
        EXPECT_TRUE(LMXRender::Instance().suspendUploads);
        EXPECT_EQ(built, 0);
        run.ResumeUploads();
        // A second call finds uploads already running and does nothing, and so does the end of the
        // scope: the count stays at 1.
        run.ResumeUploads();
        EXPECT_EQ(built, 1);
    }
    EXPECT_EQ(built, 1);

    // A failure while building is logged; the scope still ends with uploads running.
    GeometryJsonHook().uploadsResumed = [] { throw std::runtime_error("no buffer"); };
    { UploadSuspension suspension; }
    // The hook throws while the suspension is being destroyed. Destructors are noexcept by
    // default, so an exception leaving it would end the program; reaching this line shows it was
    // caught inside.
    EXPECT_FALSE(LMXRender::Instance().suspendUploads);
    GeometryJsonHook().uploadsResumed = nullptr;
}

TEST_F(ImportRoutingTest, ScanFilesGiveOneEntityPerScan) {
    LMXProjectScans& scans = LMXProjectScans::Global();
    ScanFileWriter three;
    three.Scan({"one", "two"}, 1);
    three.Scan({}, 2);  // carries the first scan's blocks
    three.Scan({"three"}, 3);
    // Bytes that form no container end the reading, but the three scans before them are kept and
    // the import still succeeds.
    three.Garbage("broken tail");
    three.Save(File("part.LXV"));
    ASSERT_TRUE(scans.ImportScanFile(File("part.LXV")));
    const auto list = scans.GetEntities();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->name, "part-0");
    EXPECT_EQ(list[2]->name, "part-2");
    EXPECT_EQ(std::string(list[1]->dataBlock1.mBytes.begin(), list[1]->dataBlock1.mBytes.end()), "one");
    // The first block's number, 7 + 0, travels with its bytes, so a carried-over block is
    // complete.
    EXPECT_EQ(list[1]->dataBlock1.mInt, 7);
    EXPECT_EQ(std::string(list[1]->dataBlock2.mBytes.begin(), list[1]->dataBlock2.mBytes.end()), "two");
    // Only the first block is stored with the third scan: the second still comes from earlier.
    EXPECT_EQ(std::string(list[2]->dataBlock1.mBytes.begin(), list[2]->dataBlock1.mBytes.end()), "three");
    EXPECT_EQ(std::string(list[2]->dataBlock2.mBytes.begin(), list[2]->dataBlock2.mBytes.end()), "two");
    ASSERT_EQ(list[1]->textureImages.size(), 1u);
    EXPECT_EQ(list[1]->textureImages[0].pixels[0], 2);
    EXPECT_EQ(list[0]->imageSets[1].index, 1);

    ScanFileWriter none;
    // Nothing was written, so this file exists but has no content, which counts as a failed
    // import.
    none.Save(File("empty.lxv"));
    EXPECT_FALSE(scans.ImportScanFile(File("empty.lxv")));
    // The extension has to match as a whole: ".lxvv" merely begins with the scan extension.
    std::ofstream(fs::u8path(File("x.lxvv"))) << "x";
    EXPECT_FALSE(scans.ImportScanFile(File("x.lxvv")));
    EXPECT_FALSE(scans.ImportScanFile(File("noextension")));
    EXPECT_FALSE(scans.ImportScanFile(File("missing.lxv")));
    EXPECT_EQ(scans.GetEntities().size(), 3u);  // no entity of a failed read is left behind
}

}  // namespace
