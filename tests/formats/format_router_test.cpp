#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "formats/format_registry.h"
#include "formats/format_router.h"
#include "formats/gltf.h"
#include "formats/image_file.h"
#include "formats/lxb_file.h"
#include "formats/point_cloud_formats.h"
#include "formats/stl.h"
#include "format_test_util.h"
#include "framework/atomic_file.h"
#include "framework/log.h"
#include "framework/stream_holder.h"
#include "support/temp_dir.h"

using namespace LMX;
namespace fs = std::filesystem;

namespace {

class FormatRouter : public kelvane::test::TempDirTest {
protected:
    // Each test's log lies in its own per-user folder, read by LogSince.
    void SetUp() override {
        kelvane::test::TempDirTest::SetUp();
        LogFile::Instance().Reset();
    }
    void TearDown() override {
        MeshFormatRegistry::ResetForTesting();
        LogFile::Instance().Reset();
        kelvane::test::TempDirTest::TearDown();
    }
    static LMXMesh Triangle() {
        LMXMesh mesh;
        mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        mesh.faces = {{0, 1, 2}};
        return mesh;
    }
    static std::string Contents(const std::string& path) {
        std::ifstream in(fs::u8path(path), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The log written since the mark, which moves to its end.
    static std::string LogSince(size_t& mark) {
        return formats_test::LogSince(mark);
    }
    // Files of the folder other than the given ones (temporary leftovers).
    size_t FileCount() const {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(tempDir()))
            if (e.is_regular_file()) ++n;
        return n;
    }
};

using FormatRegistry = FormatRouter;
using AtomicWrite = FormatRouter;

}  // namespace

TEST_F(FormatRouter, ExtensionsAreMatchedWithoutCase) {
    const LMXMesh mesh = Triangle();
    for (const char* name : {"MODEL.STL", "Model.Stl", "model.stl"}) {
        ASSERT_TRUE(WriteMeshFile(tempFile(name), mesh)) << name;
        LMXMesh back;
        ASSERT_TRUE(ReadMeshFile(tempFile(name), back)) << name;
        EXPECT_EQ(back.faces.size(), 1u) << name;
    }
    EXPECT_TRUE(IsSupportedFile("scan.LXB"));
    EXPECT_TRUE(IsBuiltinExtension("x/y/part.Stl"));
    EXPECT_TRUE(IsBuiltinExtension("STL"));
}

TEST_F(FormatRouter, UnknownOrMissingExtensionsCreateNothing) {
    const LMXMesh mesh = Triangle();
    for (const char* name : {"noextension", "points.txt", "points.obc", "model.xyz"}) {
        EXPECT_FALSE(WriteMeshFile(tempFile(name), mesh)) << name;
        EXPECT_FALSE(fs::exists(tempFile(name))) << name;
        EXPECT_FALSE(IsSupportedFile(name)) << name;
    }
    EXPECT_EQ(FileCount(), 0u);
    LMXMesh out;
    std::ofstream(tempFile("noextension")) << "solid\n";
    EXPECT_FALSE(ReadMeshFile(tempFile("noextension"), out));
    EXPECT_FALSE(ReadMeshFile(tempFile("missing.stl"), out));
    EXPECT_FALSE(ReadMesh(tempFile("missing.stl"), nullptr, out));
    StreamHolder closed;
    EXPECT_FALSE(ReadMesh("a.stl", &closed, out));
}

// Exporting what a format cannot hold (a point cloud to STL) must not cost the user the file that
// was there: the router writes to a temporary file that replaces the target only on success.
TEST_F(FormatRouter, FailedExportLeavesTheOldFileUntouched) {
    const std::string path = tempFile("part.stl");
    ASSERT_TRUE(WriteMeshFile(path, Triangle()));
    const std::string before = Contents(path);
    LMXMesh cloud;
    cloud.vertices = {{1, 2, 3}};
    size_t mark = 0;
    LogSince(mark);
    EXPECT_FALSE(WriteMeshFile(path, cloud));
    EXPECT_NE(LogSince(mark).find("STL export refused: STL holds triangles only and the mesh has none (a point cloud)"),
              std::string::npos);
    EXPECT_EQ(Contents(path), before);
    EXPECT_EQ(FileCount(), 1u) << "no temporary file is left behind";
    // Nothing is created for a new name either.
    EXPECT_FALSE(WriteMeshFile(tempFile("cloud.stl"), cloud));
    EXPECT_FALSE(fs::exists(tempFile("cloud.stl")));
    // A name no writer takes says so.
    EXPECT_FALSE(WriteMeshFile(tempFile("cloud.xyz"), cloud));
    EXPECT_NE(LogSince(mark).find("Writing " + tempFile("cloud.xyz") + " refused: no writer writes files of this extension"),
              std::string::npos);
    // A folder that does not exist gives false.
    EXPECT_FALSE(WriteMeshFile(tempFile("no/such/folder/part.stl"), Triangle()));
}

// Every writer, built in or registered: a mesh without a vertex, a face past the vertex count, a
// coordinate that is not a number (refused with its reason), and a disk that fills up midway each
// give false and leave the old file as it was, with no temporary file behind.
TEST_F(FormatRouter, EveryWriterRefusesOrReportsAndKeepsTheOldFile) {
    RegisterPointCloudFormats();
    LMXMesh empty;
    LMXMesh badFace = Triangle();
    badFace.faces.push_back({0, 2, 3});
    LMXMesh notFinite = Triangle();
    notFinite.vertices[1].y = std::numeric_limits<float>::infinity();
    size_t mark = 0;
    const LMXMesh big = formats_test::Grid(30);
    for (const char* ext : {"stl", "ply", "lxb", "obj", "lxs", "asc", "csv", "pts", "gltf", "glb", "e57", "las", "laz"}) {
        SCOPED_TRACE(ext);
        const std::string path = tempFile(std::string("old.") + ext);
        ASSERT_TRUE(WriteMeshFile(path, Triangle()));
        const std::string before = Contents(path);
        EXPECT_FALSE(WriteMeshFile(path, empty));
        EXPECT_FALSE(WriteMeshFile(path, badFace));
        LogSince(mark);
        EXPECT_FALSE(WriteMeshFile(path, notFinite));
        EXPECT_NE(LogSince(mark).find(" export refused: a vertex has a coordinate that is not a finite number"),
                  std::string::npos);
        EXPECT_EQ(kelvane::test::WriteUnderFileSizeLimit(1024, [&] { return WriteMeshFile(path, big); }), 1);
        EXPECT_EQ(Contents(path), before);
        EXPECT_EQ(FileCount(), 1u) << "no temporary file is left behind";
        // Without the limit the same mesh is written.
        ASSERT_TRUE(WriteMeshFile(path, big));
        EXPECT_GT(Contents(path).size(), 1024u);
        fs::remove(path);
    }
}

// The other user files written through the same atomic path: projects and images.
TEST_F(FormatRouter, ProjectAndImageWritesReportAFullDiskAndKeepTheOldFile) {
    LMXMeshExt small, big;
    static_cast<LMXMesh&>(small) = Triangle();
    static_cast<LMXMesh&>(big) = formats_test::Grid(30);
    LMXImage tiny, noise;
    tiny.width = tiny.height = 1;
    tiny.format = 0;
    tiny.pixels = {7};
    noise.width = noise.height = 64;
    noise.format = 16;  // RGB, 8 bits
    noise.Resize();
    for (size_t i = 0; i < noise.pixels.size(); ++i) noise.pixels[i] = uint8_t(i * 2654435761u >> 13);
    const struct {
        const char* name;
        std::function<bool(const std::string&, bool)> write;  // the small or the big content
    } writers[] = {
        {"project.lxb", [&](const std::string& p, bool large) { return SaveLXBFile(p, {large ? &big : &small}, "{}"); }},
        {"image.png", [&](const std::string& p, bool large) { return SaveImageFile(p, large ? noise : tiny); }},
        {"image.bmp", [&](const std::string& p, bool large) { return SaveImageFile(p, large ? noise : tiny); }},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        const std::string path = tempFile(w.name);
        ASSERT_TRUE(w.write(path, false));
        const std::string before = Contents(path);
        EXPECT_EQ(kelvane::test::WriteUnderFileSizeLimit(1024, [&] { return w.write(path, true); }), 1);
        EXPECT_EQ(Contents(path), before);
        EXPECT_EQ(FileCount(), 1u) << "no temporary file is left behind";
        fs::remove(path);
    }
}

TEST_F(FormatRouter, StreamFormsUseTheBuiltInRows) {
    StreamHolder holder;
    holder.OpenMemory();
    ASSERT_TRUE(WriteMesh("x.LXB", &holder, Triangle()));
    holder.InputStream()->seekg(0);
    LMXMesh back;
    ASSERT_TRUE(ReadMesh("x.lxb", &holder, back));
    EXPECT_EQ(back.vertices.size(), 3u);
    // txt and unknown extensions have no stream writer.
    EXPECT_FALSE(WriteMesh("x.txt", &holder, Triangle()));
    EXPECT_FALSE(WriteMesh("x", &holder, Triangle()));
    // A writer given a holder without a stream answers false.
    StreamHolder closed;
    EXPECT_FALSE(WriteMesh("x.stl", &closed, Triangle()));
    // A stream that refuses the data is a failed write, not a success.
    StreamHolder refusing;
    refusing.OpenMemory();
    refusing.OutputStream()->setstate(std::ios::badbit);
    EXPECT_FALSE(WriteMesh("x.stl", &refusing, Triangle()));
}

TEST_F(FormatRouter, RegisteredFormatsComeFirstByPathOnly) {
    int reads = 0;
    std::string writtenTo;
    MeshFormat e57;
    e57.name = "e57 Mesh";
    e57.extensions = {"e57"};
    e57.reader = [&](const std::string&, LMXMesh& m) { ++reads; m = Triangle(); return true; };
    e57.writer = [&](const std::string& p, const LMXMesh&) {
        writtenTo = p;
        std::ofstream(fs::u8path(p)) << "e57";
        return true;
    };
    ASSERT_TRUE(MeshFormatRegistry::Register(e57));
    EXPECT_TRUE(IsSupportedFile("scan.E57"));

    LMXMesh mesh;
    EXPECT_TRUE(ReadMeshFile(tempFile("scan.E57"), mesh));
    EXPECT_EQ(reads, 1);
    StreamHolder holder;
    holder.OpenMemory();
    EXPECT_FALSE(ReadMesh("scan.e57", &holder, mesh)) << "the registry is consulted by path only";

    // A registered writer writes a temporary sibling with the same extension, which then becomes
    // the target.
    const std::string target = tempFile("out.e57");
    ASSERT_TRUE(WriteMeshFile(target, mesh));
    EXPECT_EQ(fs::path(writtenTo).parent_path(), tempDir());
    EXPECT_EQ(fs::path(writtenTo).extension(), ".e57");
    EXPECT_EQ(Contents(target), "e57");
    EXPECT_EQ(FileCount(), 1u);
}

TEST_F(FormatRouter, RegisteredFormatTakesABuiltInExtensionOverByPath) {
    bool called = false;
    MeshFormat stl;
    stl.name = "Other STL";
    stl.extensions = {"STL"};
    stl.reader = [&](const std::string&, LMXMesh&) { called = true; return false; };
    ASSERT_TRUE(MeshFormatRegistry::Register(stl));
    StreamHolder holder;
    holder.OpenMemory();
    ASSERT_TRUE(WriteMesh("a.stl", &holder, Triangle()));
    holder.InputStream()->seekg(0);
    LMXMesh mesh;
    EXPECT_TRUE(ReadMesh("a.stl", &holder, mesh)) << "through a holder the built-in reader runs";
    EXPECT_FALSE(ReadMeshFile(tempFile("a.stl"), mesh));
    EXPECT_TRUE(called);
    EXPECT_FALSE(WriteMeshFile(tempFile("a.stl"), Triangle())) << "the format has no writer";
    EXPECT_FALSE(fs::exists(tempFile("a.stl")));
}

TEST_F(FormatRouter, ReaderErrorsBecomeFalse) {
    MeshFormat bad;
    bad.name = "Throwing";
    bad.extensions = {"bad"};
    bad.reader = [](const std::string&, LMXMesh&) -> bool { throw std::invalid_argument("stof"); };
    bad.writer = [](const std::string&, const LMXMesh&) -> bool { throw std::runtime_error("disk"); };
    ASSERT_TRUE(MeshFormatRegistry::Register(bad));
    LMXMesh mesh;
    EXPECT_FALSE(ReadMeshFile(tempFile("x.bad"), mesh));
    EXPECT_FALSE(WriteMeshFile(tempFile("x.bad"), Triangle()));
    EXPECT_EQ(FileCount(), 0u);
}

TEST_F(FormatRegistry, RegistrationRules) {
    MeshFormat e57{};
    e57.name = "e57 Mesh";
    e57.extensions = {"e57"};
    MeshFormat las{};
    las.name = "LAS Mesh";
    las.extensions = {"las", "laz"};
    EXPECT_TRUE(MeshFormatRegistry::Register(e57));
    EXPECT_TRUE(MeshFormatRegistry::Register(las));
    EXPECT_FALSE(MeshFormatRegistry::Register(las)) << "registering twice changes nothing";
    MeshFormat other{};
    other.name = "Other";
    other.extensions = {"xyz", "LAZ"};
    EXPECT_FALSE(MeshFormatRegistry::Register(other));
    other.extensions = {"", "abc"};
    EXPECT_FALSE(MeshFormatRegistry::Register(other));
    other.extensions = {};
    EXPECT_FALSE(MeshFormatRegistry::Register(other));
    EXPECT_EQ(MeshFormatRegistry::Formats().size(), 2u);

    EXPECT_FALSE(MeshFormatRegistry::Find("a.b").first);
    const auto found = MeshFormatRegistry::Find("ab.e57");
    ASSERT_TRUE(found.first);
    EXPECT_EQ(found.second->name, "e57 Mesh");
    EXPECT_FALSE(MeshFormatRegistry::Find("dir.old/file").first);
    EXPECT_TRUE(MeshFormatRegistry::Find("cloud.LaZ").first);
    EXPECT_TRUE(MeshFormatRegistry::HasExtension("LAS"));
    EXPECT_FALSE(MeshFormatRegistry::HasExtension("cloud.las")) << "takes an extension, not a path";
}

TEST_F(FormatRegistry, NamelessFormatsAndFilters) {
    EXPECT_EQ(MeshFormatRegistry::BuildFilter(true, "*.", " "), "");
    MeshFormat nameless{};
    nameless.extensions = {"nn"};
    nameless.reader = [](const std::string&, LMXMesh&) { return true; };
    nameless.writer = [](const std::string&, const LMXMesh&) { return true; };
    ASSERT_TRUE(MeshFormatRegistry::Register(nameless));
    EXPECT_TRUE(MeshFormatRegistry::HasExtension("nn"));
    LMXMesh mesh;
    EXPECT_FALSE(MeshFormatRegistry::Find("x.nn").first);
    EXPECT_FALSE(MeshFormatRegistry::Read("x.nn", mesh));
    EXPECT_FALSE(MeshFormatRegistry::Write("x.nn", mesh));

    MeshFormat e57{};
    e57.name = "e57 Mesh";
    e57.extensions = {"e57"};
    e57.writer = [](const std::string&, const LMXMesh&) { return true; };
    MeshFormat las{};
    las.name = "LAS Mesh";
    las.extensions = {"las", "laz"};
    ASSERT_TRUE(MeshFormatRegistry::Register(e57));
    ASSERT_TRUE(MeshFormatRegistry::Register(las));
    EXPECT_EQ(MeshFormatRegistry::BuildFilter(true, "*.", " "), "*.nn *.e57");
    EXPECT_EQ(MeshFormatRegistry::BuildFilter(false, "*.", " "), "*.nn *.e57 *.las *.laz");
    EXPECT_FALSE(MeshFormatRegistry::Write("x.las", mesh)) << "no writer";
}

TEST_F(FormatRegistry, ReleaseRunsForEveryCopy) {
    int released = 0;
    {
        MeshFormat format{};
        format.name = "F";
        format.extensions = {"f"};
        format.release = [&] { ++released; };
        MeshFormat copy = format;
        (void)copy;
    }
    EXPECT_EQ(released, 2);
}

TEST_F(AtomicWrite, ReplacesOnlyOnSuccess) {
    const std::string path = tempFile("settings.json");
    auto writeText = [&](const std::string& text, bool result) {
        return WriteFileAtomically(path, [&](StreamHolder& h) {
            *h.OutputStream() << text;
            return result;
        });
    };
    ASSERT_TRUE(writeText("first", true));
    EXPECT_EQ(Contents(path), "first");
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(writeText("second", false));
    EXPECT_EQ(Contents(path), "first");
    EXPECT_FALSE(WriteFileAtomically(path, [](StreamHolder&) -> bool { throw std::runtime_error("boom"); }));
    EXPECT_EQ(Contents(path), "first");
    ASSERT_TRUE(writeText("third", true));
    EXPECT_EQ(Contents(path), "third");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(FileCount(), 1u);
    // A target that is a folder cannot be replaced.
    fs::create_directory(tempFile("folder"));
    EXPECT_FALSE(WriteFileAtomically(tempFile("folder"), [](StreamHolder& h) { *h.OutputStream() << "x"; return true; }));
    EXPECT_TRUE(fs::is_directory(tempFile("folder")));
    EXPECT_EQ(FileCount(), 1u);
}

TEST_F(AtomicWrite, PathWritersGetASiblingWithTheSameExtension) {
    const std::string path = tempFile("Ünïcode name.laz");
    std::string seen;
    ASSERT_TRUE(WritePathAtomically(path, [&](const std::string& temp) {
        seen = temp;
        std::ofstream(fs::u8path(temp)) << "data";
        return true;
    }));
    EXPECT_EQ(fs::u8path(seen).parent_path(), tempDir());
    EXPECT_EQ(fs::u8path(seen).extension(), ".laz");
    EXPECT_EQ(Contents(path), "data");
    // A writer that answers true without writing anything does not count as success.
    EXPECT_FALSE(WritePathAtomically(tempFile("none.las"), [](const std::string&) { return true; }));
    EXPECT_FALSE(fs::exists(tempFile("none.las")));
}

// A disk that fills up while a file is written (here /dev/full, which refuses every byte with
// "No space left on device", takes the data in place of the temporary file): every writer that
// can write to it, through a holder or by path, fails with one log line that names the target,
// never the temporary file, and gives the system's reason; a note hears the same reason and the
// old file stays.
TEST_F(AtomicWrite, AFullDiskIsReportedUnderTheTargetWithTheSystemsReason) {
    const LMXMesh big = formats_test::Grid(30);
    const std::string full = "/dev/full";
    const std::string reason = std::strerror(ENOSPC);
    struct Case {
        const char* ext;
        bool byPath;  // the writer opens the file itself
    };
    // LAS, LAZ and E57 write through a temporary file of their own beside the path they are given,
    // which cannot lie beside a device; their kits' tests show the same reason.
    const Case cases[] = {{"stl", false}, {"ply", false}, {"lxb", false}, {"obj", false}, {"lxs", false},
                          {"asc", false}, {"csv", false}, {"pts", false}, {"glb", false}, {"gltf", true}};
    size_t mark = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        const std::string path = tempFile(std::string("old.") + c.ext);
        ASSERT_TRUE(WriteMeshFile(path, Triangle()));
        const std::string before = Contents(path);
        LogSince(mark);
        WriteFailureNote note;
        bool written = true;
        if (c.byPath) {
            written = WritePathAtomically(path, [&](const std::string&) { return SaveGltfFile(full, big, false); });
        } else {
            written = WriteFileAtomically(path, [&](StreamHolder& holder) {
                EXPECT_TRUE(holder.Open(full, StreamHolder::kWrite));
                return WriteMeshStream(path, &holder, big);
            });
        }
        EXPECT_FALSE(written);
        const std::string log = LogSince(mark);
        EXPECT_NE(log.find("Writing " + path + " failed: "), std::string::npos) << log;
        EXPECT_NE(log.find(reason), std::string::npos) << log;
        EXPECT_EQ(log.find(" failed"), log.rfind(" failed")) << "one line: " << log;
        EXPECT_EQ(log.find(".tmp"), std::string::npos) << log;
        EXPECT_EQ(log.find(full), std::string::npos) << log;
        EXPECT_NE(note.Reason().find(reason), std::string::npos) << note.Reason();
        EXPECT_EQ(Contents(path), before);
        EXPECT_EQ(FileCount(), 1u) << "no temporary file is left behind";
        fs::remove(path);
    }
    // Outside an atomic write the file written is the one named.
    StreamHolder holder;
    ASSERT_TRUE(holder.Open(full, StreamHolder::kWrite));
    EXPECT_FALSE(WriteMeshStream(tempFile("direct.ply"), &holder, big));
    EXPECT_NE(LogSince(mark).find("Writing " + tempFile("direct.ply") + " failed: " + reason), std::string::npos);
    EXPECT_FALSE(SaveGltfFile(full, big, false));
    EXPECT_NE(LogSince(mark).find("Writing " + full + " failed: " + reason), std::string::npos);
}

// Steps of the replacement that the system refuses name the target and the system's reason: a
// folder that does not exist, and a target that is a folder.
TEST_F(AtomicWrite, RefusedCreationAndReplacementSayWhy) {
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {{tempFile("no/such/folder/part.stl"), std::strerror(ENOENT)},
                 {tempFile("folder"), std::strerror(EISDIR)}};
    fs::create_directory(tempFile("folder"));
    size_t mark = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        LogSince(mark);
        WriteFailureNote note;
        EXPECT_FALSE(WriteFileAtomically(c.path, [](StreamHolder& h) { return bool(*h.OutputStream() << "x"); }));
        EXPECT_NE(LogSince(mark).find("Writing " + c.path + " failed: " + c.reason), std::string::npos);
        EXPECT_EQ(note.Reason(), c.reason);
    }
}

// A file the router refuses always leaves a line naming it, after the reader's own detail.
TEST_F(FormatRouter, EveryRefusedReadSaysWhy) {
    struct Case {
        const char* name;
        const char* text;  // null: no file
        const char* reason;
    };
    const Case cases[] = {
        {"nine.asc", "1 2 3 4 5 6 7 8 9\n1 2 3 4 5 6 7 8 9\n", "the first of its 2 lines of values holds 9"},
        {"comments.txt", "# x y z\n\n", "it has no line of values"},
        {"empty.stl", "solid empty\nendsolid empty\n", "starts as text STL but holds no complete facet"},
        {"ten.obc", "1000 1 2 3 0 0 0 5 0 0\n", "ten.obc: it holds no point"},
        {"absent.ply", nullptr, "the file could not be opened"},
        // Numbers a reader takes but no surface has: not finite, or beyond any survey even in
        // millimetres (the unit assumed when the import names none).
        {"inf.asc", "1 2 3\ninf 0 0\n4 5 6\n", "1 of its 3 points has a coordinate that is not a finite number"},
        {"far.asc", "1 2 3\n0 2e12 0\n", "a point lies 2.00e+09 m from the origin (at 0.001 m per file unit), farther "
                                        "than any survey reaches (1.00e+08 m)"},
        // Beyond the float range, spelled out, or where a parser of its own would give 0.
        {"huge.asc", "1 2 3\n1e39 0 0\n", "1 of its 2 points has a coordinate that is not a finite number"},
        {"huge.csv", "1,2,3\n0,-1e39,0\n", "1 of its 2 points has a coordinate that is not a finite number"},
        {"huge.pts", "2\n1 2 3\n0 0 1e39\n", "1 of its 2 points has a coordinate that is not a finite number"},
        {"huge.stl", "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1e39 0 0\nvertex 0 1 0\nendloop\n"
                     "endfacet\nendsolid s\n", "1 of its 3 points has a coordinate that is not a finite number"},
        {"nan.obj", "v nan 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "1 of its 3 points has a coordinate that is not a finite number"},
        {"inf.obj", "v 0 0 0\r\nv 1 -inf 0\rv 0 1 INF\n", "2 of its 3 points have a coordinate that is not a finite number"},
        {"short.obj", "# two\nv 0 0 0\n  v 1 0\n", "short.obj: the position on line 3 does not hold three numbers (x y z)"},
    };
    size_t mark = 0;
    LogSince(mark);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tempFile(c.name);
        if (c.text) std::ofstream(fs::u8path(path), std::ios::binary) << c.text;
        LMXMesh mesh;
        EXPECT_FALSE(ReadMeshFile(path, mesh));
        EXPECT_TRUE(mesh.vertices.empty());
        const std::string log = LogSince(mark);
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        EXPECT_NE(log.find("Reading " + path + " failed"), std::string::npos);
    }
}
