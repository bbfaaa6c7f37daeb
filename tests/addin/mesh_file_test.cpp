#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <random>

#include <nlohmann/json.hpp>

#include "formats/lxb_file.h"
#include "framework/json_forms.h"
#include "framework/stream_holder.h"
#include "import_helpers.h"
#include "platform/gl/wgl.h"
#include "viewer/import_export.h"

using namespace kelvane::test;

namespace {

// The names and vertex counts of the meshes in a mesh file, read by the framework's own reader.
std::vector<std::pair<std::string, size_t>> MeshFileContent(const std::filesystem::path& file) {
    std::vector<LMX::LMXEntity*> read;
    LMX::LoadProjectFile(file.string(), read);
    std::vector<std::pair<std::string, size_t>> out;
    for (LMX::LMXEntity* e : read) out.emplace_back(e->GetName(), e->mesh.vertices.size());
    LMX::LMXProject& global = LMX::LMXProject::Global();
    for (LMX::LMXEntity* e : read) global.RemoveEntity(e);
    return out;
}

std::string Bytes(const std::filesystem::path& file) { return ReadFileText(file); }

}  // namespace

using MeshFileTest = ImportTest;

TEST_F(MeshFileTest, SaveWritesTheMeshesAndTheGuidAndReopenRestoresThemWithTheirPlacement) {
    Connect();
    hostsim::Document* part = NewPart("Scanned");
    StartImport({Tetra(), FixturePath("formats/open3d_pyramid_binary.ply")});
    AcceptAndRun();
    LMX::LMXEntity* pyramid = Mesh(part, "open3d_pyramid_binary");
    ASSERT_NE(pyramid, nullptr);
    pyramid->mesh.translation = {0.25f, -0.5f, 2.0f};
    const size_t pyramidVertices = pyramid->mesh.vertices.size();
    const com::GUID guid = Tracked(part)->guid;

    const std::filesystem::path folder = tempDir() / "scans.2024";
    std::filesystem::create_directories(folder);
    app->SaveDocument(part, folder / "Scanned.v2.part");
    const std::filesystem::path meshFile = folder / "Scanned.v2.lxb";
    ASSERT_TRUE(std::filesystem::exists(meshFile));
    const auto content = MeshFileContent(meshFile);
    ASSERT_EQ(content.size(), 2u);
    EXPECT_EQ(content[0].first, "assimp_binary");
    EXPECT_EQ(content[1], std::make_pair(std::string("open3d_pyramid_binary"), pyramidVertices));
    ASSERT_TRUE(part->streams.count(u"KLV_GUID"));
    const auto& stream = *part->streams.at(u"KLV_GUID");
    const auto expected = guid.Bytes();
    ASSERT_EQ(stream.size(), 16u);
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), expected.begin()));

    app->CloseDocument(part);
    hostsim::Document* reopened = app->OpenDocument(folder / "Scanned.v2.part");
    ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(reopened)));
    EXPECT_EQ(Tracked(reopened)->guid, guid);
    ASSERT_EQ(Meshes(reopened).size(), 2u);
    LMX::LMXEntity* back = Mesh(reopened, "open3d_pyramid_binary");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->mesh.vertices.size(), pyramidVertices);
    EXPECT_EQ(back->mesh.translation, (LMX::Vec3{0.25f, -0.5f, 2.0f}));
    EXPECT_TRUE(back->draw);
    EXPECT_NE(back->gpu[0], nullptr);

    // Save As writes the mesh file beside the new path; the one beside the old path stays.
    app->SaveDocument(reopened, tempDir() / "Copy.part");
    EXPECT_EQ(MeshFileContent(tempDir() / "Copy.lxb").size(), 2u);
    EXPECT_EQ(MeshFileContent(meshFile).size(), 2u);
}

// A mesh file the system refuses (a name whose temporary sibling is too long to create): the
// notice the save shows and the log give the system's reason, and nothing is written.
TEST_F(MeshFileTest, AMeshFileTheSystemRefusesIsNoticedWithTheSystemsReason) {
    Connect();
    hostsim::Document* part = NewPart("Scanned");
    StartImport({Tetra()});
    AcceptAndRun();
    const std::string name(240, 'p');
    const std::string file = (tempDir() / (name + ".lxb")).string();
    const std::string reason = std::strerror(ENAMETOOLONG);
    const size_t logged = LogText().size();
    const size_t shown = app->Notifications().size();
    app->SaveDocument(part, tempDir() / (name + ".part"));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_NE(LogText().find("Writing " + file + " failed: " + reason, logged), std::string::npos);
    ASSERT_EQ(app->Notifications().size(), shown + 1);
    const hostsim::ShownNotification& notice = app->Notifications().back();
    EXPECT_EQ(com::Utf16ToUtf8(notice.title), "Meshes Not Saved");
    EXPECT_NE(com::Utf16ToUtf8(notice.message).find("'" + file + "': " + reason + "."), std::string::npos)
        << com::Utf16ToUtf8(notice.message);
}

TEST_F(MeshFileTest, DeletedAndRenamedFeaturesDecideWhatTheMeshFileKeeps) {
    Connect();
    hostsim::Document* part = NewPart("Edited");
    StartImport({Tetra(), FixturePath("formats/open3d_pyramid_binary.ply")});
    AcceptAndRun();
    app->DeleteFeature(part, "assimp_binary");
    app->RenameFeature(part, "open3d_pyramid_binary", "Pyramid");
    EXPECT_EQ(Mesh(part, "assimp_binary"), nullptr);
    ASSERT_NE(Mesh(part, "Pyramid"), nullptr);
    const std::filesystem::path path = tempDir() / "Edited.part";
    app->SaveDocument(part, path);
    const auto content = MeshFileContent(tempDir() / "Edited.lxb");
    ASSERT_EQ(content.size(), 1u);
    EXPECT_EQ(content[0].first, "Pyramid");

    app->CloseDocument(part);
    hostsim::Document* reopened = app->OpenDocument(path);
    ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(reopened)));
    ASSERT_EQ(Meshes(reopened).size(), 1u);
    EXPECT_NE(Mesh(reopened, "Pyramid"), nullptr);

    // Every mesh gone: the save removes the mesh file and writes none.
    app->DeleteFeature(reopened, "Pyramid");
    app->SaveDocument(reopened);
    EXPECT_FALSE(std::filesystem::exists(tempDir() / "Edited.lxb"));
}

TEST_F(MeshFileTest, MeshFileWhoseMeshesWereNeverReadSurvivesSaves) {
    // A part with one mesh feature and its mesh file, written without the add-in.
    auto writePart = [&](const std::string& name, bool damaged) {
        hostsim::Document* part = app->NewDocument(host::kDocPart, name);
        InsertMeshFeature(part, "Scan");
        const std::filesystem::path path = tempDir() / (name + ".part");
        app->SaveDocument(part, path);
        app->CloseDocument(part);
        const std::filesystem::path meshFile = tempDir() / (name + ".lxb");
        if (damaged) {
            WriteFileText(meshFile, "LXB but not really a container");
        } else {
            LMX::LMXMeshExt sphere;
            sphere.MakeSphere(1.0f);
            sphere.name = "Scan";
            sphere.UpdateBoundingBox();
            EXPECT_TRUE(LMX::SaveLXBFile(meshFile.string(), {&sphere}, std::string()));
        }
        return path;
    };
    const std::filesystem::path attachedPath = writePart("Attached", false);
    const std::filesystem::path damagedPath = writePart("Damaged", true);
    const std::string attachedBytes = Bytes(tempDir() / "Attached.lxb");
    const std::string damagedBytes = Bytes(tempDir() / "Damaged.lxb");

    // Open before the add-in connects: attached at connect, its mesh file never queued.
    hostsim::Document* attached = app->OpenDocument(attachedPath);
    Connect();
    ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(attached)));
    // Renaming a feature that is not a mesh's changes nothing the file holds.
    app->RenameFeature(attached, "Front Plane", "Datum");
    app->SaveDocument(attached);
    EXPECT_EQ(Bytes(tempDir() / "Attached.lxb"), attachedBytes);
    EXPECT_NE(LogText().find("left as it is"), std::string::npos);
    // Save As copies it beside the new path.
    app->SaveDocument(attached, tempDir() / "Attached copy.part");
    EXPECT_EQ(Bytes(tempDir() / "Attached copy.lxb"), attachedBytes);
    EXPECT_EQ(Bytes(tempDir() / "Attached.lxb"), attachedBytes);

    // A mesh file that cannot be read is kept by saves too...
    hostsim::Document* damaged = app->OpenDocument(damagedPath);
    ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(damaged)));
    EXPECT_TRUE(Meshes(damaged).empty());
    app->SaveDocument(damaged);
    EXPECT_EQ(Bytes(tempDir() / "Damaged.lxb"), damagedBytes);

    // ...until meshes are added to the document: then the save writes them, and carries the bytes
    // it could not read after them.
    StartImport({Tetra()});
    AcceptAndRun();
    app->SaveDocument(damaged);
    const auto content = MeshFileContent(tempDir() / "Damaged.lxb");
    ASSERT_EQ(content.size(), 1u);
    EXPECT_EQ(content[0].first, "assimp_binary");
    EXPECT_TRUE(Bytes(tempDir() / "Damaged.lxb").ends_with(damagedBytes));
}

TEST_F(MeshFileTest, RegenerationBringsBackAMeshWhoseDeletionWasUndone) {
    Connect();
    hostsim::Document* part = NewPart("Undo");
    StartImport({Tetra()});
    AcceptAndRun();
    KLV::CSwDocument* doc = Tracked(part);
    // The deletion moved the mesh aside; the host's undo brings the feature back and regenerates it.
    LMX::LMXEntity* mesh = Mesh(part, "assimp_binary");
    ASSERT_NE(mesh, nullptr);
    doc->mainProject->entities.remove(mesh);
    mesh->project = doc->removedProject.get();
    doc->removedProject->entities.push_back(mesh);
    ASSERT_EQ(Mesh(part, "assimp_binary"), nullptr);
    app->Rebuild(part);
    EXPECT_EQ(Mesh(part, "assimp_binary"), mesh);
    EXPECT_EQ(com::Utf16ToUtf8(part->FindFeature(u"assimp_binary")->macro->description), "Kelvane 2 AddIn");
}

// ---- What the add-in cannot read of its own mesh file ----

namespace {

// One chunk of a container as stored; the chunks of a mesh's nested texture container follow its
// own, their ids raised by 100 (the texture chunk itself is then left empty).
struct StoredChunk {
    int32_t id = 0;
    std::string bytes;
    bool operator==(const StoredChunk&) const = default;
};

struct StoredContainer {
    uint8_t kind = 0;
    int64_t at = 0, end = 0;
    std::vector<StoredChunk> chunks;
    // The name a mesh container stores (its chunk 1: a uint64 count, then the bytes).
    std::string Name() const {
        for (const StoredChunk& c : chunks)
            if (c.id == 1 && c.bytes.size() >= 8) return c.bytes.substr(8);
        return std::string();
    }
};

template <class T>
T At(const std::string& bytes, int64_t at) {
    T value{};
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// The container at `at`, read straight from the published layout (an 8-byte header: magic 0xBEEF,
// version, kind, count; 32-byte entries: id, reserved, absolute offset, size, number, reserved);
// false when its index does not fit the bytes.
bool ParseContainer(const std::string& bytes, int64_t at, int64_t limit, StoredContainer& out) {
    if (at + 8 > limit || At<uint16_t>(bytes, at) != 0xBEEF) return false;
    out.kind = At<uint8_t>(bytes, at + 3);
    const uint32_t count = At<uint32_t>(bytes, at + 4);
    const int64_t data = at + 8 + 32 * int64_t(count);
    if (data > limit) return false;
    out.at = at;
    out.end = data;
    out.chunks.clear();
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t entry = at + 8 + 32 * int64_t(i);
        const int32_t id = At<int32_t>(bytes, entry);
        const int64_t offset = At<int64_t>(bytes, entry + 8), size = At<int64_t>(bytes, entry + 16);
        if (offset < data || size < 0 || offset + size > limit) return false;
        out.end = std::max(out.end, offset + size);
        out.chunks.push_back({id, bytes.substr(size_t(offset), size_t(size))});
        StoredContainer nested;
        if (out.kind == 2 && id == 8 && ParseContainer(bytes, offset, offset + size, nested)) {
            out.chunks.back().bytes.clear();  // its index holds absolute offsets: its chunks stand for it
            for (const StoredChunk& c : nested.chunks) out.chunks.push_back({100 + c.id, c.bytes});
        }
    }
    return true;
}

// The containers of a mesh file, in order; `rest` gets the bytes from the first one whose index
// does not fit to the end.
std::vector<StoredContainer> Containers(const std::string& bytes, std::string* rest = nullptr) {
    std::vector<StoredContainer> out;
    int64_t at = 0;
    StoredContainer c;
    while (at < int64_t(bytes.size()) && ParseContainer(bytes, at, int64_t(bytes.size()), c)) {
        out.push_back(c);
        at = c.end;
    }
    if (rest) *rest = bytes.substr(size_t(at));
    return out;
}

const StoredContainer* MeshNamed(const std::vector<StoredContainer>& containers, const std::string& name) {
    for (const StoredContainer& c : containers)
        if (c.kind == 2 && c.Name() == name) return &c;
    return nullptr;
}

// The project text of a mesh file, parsed (null when it has none).
nlohmann::json TextOf(const std::vector<StoredContainer>& containers) {
    for (const StoredContainer& c : containers)
        if (c.kind == 1 && !c.chunks.empty() && c.chunks[0].bytes.size() >= 8)
            return nlohmann::json::parse(c.chunks[0].bytes.substr(8), nullptr, false);
    return nullptr;
}

// 100 points on a 10 x 10 grid 0.01 apart, with faces, normals, texture coordinates and a 2 x 2
// texture, placed off the origin.
LMX::LMXMeshExt Grid(const std::string& name) {
    LMX::LMXMeshExt m;
    for (int i = 0; i < 100; ++i) m.vertices.push_back({0.01f * float(i % 10), 0.01f * float(i / 10), 0});
    for (uint32_t r = 0; r + 1 < 10; ++r)
        for (uint32_t c = 0; c + 1 < 10; ++c) {
            const uint32_t a = r * 10 + c;
            m.faces.push_back({a, a + 1, a + 11});
            m.faces.push_back({a, a + 11, a + 10});
        }
    m.normals.assign(100, {0, 0, 1});
    for (const LMX::Vec3& v : m.vertices) m.texcoords.push_back({v.x * 10, v.y * 10});
    m.texture.width = m.texture.height = 2;
    m.texture.format = LMX::LMXImage::FormatCode(0, 3);
    m.texture.pixels = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    m.translation = {0.5f, 0.25f, 0};
    m.name = name;
    m.UpdateBoundingBox();
    return m;
}

// Bytes that begin with a container's index, its entries' offsets moved by `shift`.
std::string MovedIndex(std::string bytes, int64_t shift) {
    const uint32_t count = bytes.size() >= 8 ? At<uint32_t>(bytes, 4) : 0;
    for (uint64_t i = 0; i < count && 8 + 32 * (i + 1) <= bytes.size(); ++i) {
        const int64_t offset = At<int64_t>(bytes, int64_t(8 + 32 * i + 8)) + shift;
        std::memcpy(bytes.data() + 8 + 32 * i + 8, &offset, 8);
    }
    return bytes;
}

// A mesh file's bytes: these meshes in order, then the text.
std::string MeshFileBytes(const std::filesystem::path& scratch, std::vector<LMX::LMXMeshExt> meshes, const std::string& text) {
    std::vector<LMX::LMXMeshExt*> list;
    for (LMX::LMXMeshExt& m : meshes) list.push_back(&m);
    EXPECT_TRUE(LMX::SaveLXBFile(scratch.string(), list, text));
    return ReadFileText(scratch);
}

// Overwrites 4 bytes at `at` inside chunk `id` of container `index`.
void Patch(std::string& bytes, size_t index, int32_t id, int64_t at, uint32_t value) {
    const std::vector<StoredContainer> containers = Containers(bytes);
    ASSERT_LT(index, containers.size());
    const int64_t entries = containers[index].at + 8;
    for (uint32_t i = 0; i < At<uint32_t>(bytes, containers[index].at + 4); ++i)
        if (At<int32_t>(bytes, entries + 32 * i) == id) {
            std::memcpy(bytes.data() + At<int64_t>(bytes, entries + 32 * i + 8) + at, &value, 4);
            return;
        }
    FAIL() << "no chunk " << id;
}

uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Ways a mesh of the file is not read: values every reader refuses, and damaged contents.
struct UnreadMeshCase {
    const char* what;
    int32_t chunk;  // 2 transform, 3 vertices, 4 faces, 5 normals
    int64_t at;     // byte inside the chunk
    uint32_t value;
};
const UnreadMeshCase kUnreadMeshCases[] = {
    {"NaN coordinate among 100 points", 3, 8 + 37 * 12 + 4, Bits(std::numeric_limits<float>::quiet_NaN())},
    {"NaN placement", 2, 12 * 4, Bits(std::numeric_limits<float>::quiet_NaN())},
    {"face index out of range", 4, 8 + 5 * 12 + 4, 100},
    {"normal count short of the vertex count", 5, 0, 99},
    {"vertex count past its chunk", 3, 0, 101},
};

const char* const kStoredText =
    R"({"ProjectExtra":{"drawMode":0,"shaderMode":0,"entities":{"Bad":{"type":"ePrimary","pointSize":7.5,)"
    R"("shaderMode":3},"Good":{"type":"ePrimary","pointSize":2.0}}}})";

}  // namespace

class UnreadMeshFileTest : public ImportTest {
protected:
    // A part saved with one mesh feature per name and closed; its mesh file then holds `bytes`.
    std::filesystem::path WritePart(const std::string& title, const std::vector<std::string>& features,
                                    const std::string& bytes) {
        hostsim::Document* part = app->NewDocument(host::kDocPart, title);
        for (const std::string& f : features) InsertMeshFeature(part, f);
        const std::filesystem::path path = tempDir() / (title + ".part");
        app->SaveDocument(part, path);
        app->CloseDocument(part);
        if (!bytes.empty()) WriteFileText(MeshFileOf(path), bytes);
        return path;
    }
    static std::filesystem::path MeshFileOf(std::filesystem::path part) { return part.replace_extension(".lxb"); }
    // Opens the part and draws its view; the notices it raised meanwhile.
    hostsim::Document* Open(const std::filesystem::path& path, std::vector<hostsim::ShownNotification>* shown = nullptr) {
        const size_t before = app->Notifications().size();
        hostsim::Document* doc = app->OpenDocument(path);
        EXPECT_TRUE(app->RunFrame(app->ActiveViewOf(doc)));
        if (shown) shown->assign(app->Notifications().begin() + std::ptrdiff_t(before), app->Notifications().end());
        return doc;
    }
    // The one notice among `shown` whose message holds every text.
    static void ExpectNotice(const std::vector<hostsim::ShownNotification>& shown, const std::vector<std::string>& texts) {
        std::string all;
        for (const hostsim::ShownNotification& n : shown) {
            const std::string message = com::Utf16ToUtf8(n.message);
            all += com::Utf16ToUtf8(n.title) + ": " + message + "\n";
            bool every = true;
            for (const std::string& t : texts) every = every && message.find(t) != std::string::npos;
            if (every) return;
        }
        ADD_FAILURE() << "no notice holds all of: " << ::testing::PrintToString(texts) << "\nshown:\n" << all;
    }
};

// A part whose mesh file holds a mesh the add-in cannot read (values every reader refuses, or
// damaged contents) opens with its other mesh and tells which mesh of which file was not read; Save
// and Save As keep that mesh's container and its display record as stored, and the copy tells the
// same when opened.
TEST_F(UnreadMeshFileTest, AMeshThatCannotBeReadStaysInTheFileThroughSaveAndSaveAs) {
    Connect();
    for (size_t i = 0; i < std::size(kUnreadMeshCases); ++i) {
        const UnreadMeshCase& c = kUnreadMeshCases[i];
        SCOPED_TRACE(c.what);
        std::string bytes = MeshFileBytes(tempDir() / "scratch.lxb", {Grid("Bad"), Grid("Good")}, kStoredText);
        Patch(bytes, 0, c.chunk, c.at, c.value);
        const StoredContainer stored = Containers(bytes).at(0);
        const std::string title = "Two" + std::to_string(i);
        const std::filesystem::path path = WritePart(title, {"Good", "Bad"}, bytes);
        const std::string file = MeshFileOf(path).string();

        std::vector<hostsim::ShownNotification> shown;
        hostsim::Document* part = Open(path, &shown);
        ASSERT_NE(Mesh(part, "Good"), nullptr);
        EXPECT_EQ(Mesh(part, "Good")->mesh.vertices.size(), 100u);
        EXPECT_EQ(Mesh(part, "Bad"), nullptr);
        ExpectNotice(shown, {file, "'Bad'"});

        app->SaveDocument(part);
        const std::filesystem::path copy = tempDir() / (title + " copy.part");
        app->SaveDocument(part, copy);
        for (const std::filesystem::path& saved : {MeshFileOf(path), MeshFileOf(copy)}) {
            SCOPED_TRACE(saved.string());
            const std::vector<StoredContainer> containers = Containers(ReadFileText(saved));
            const StoredContainer* bad = MeshNamed(containers, "Bad");
            ASSERT_NE(bad, nullptr);
            EXPECT_TRUE(bad->chunks == stored.chunks);
            EXPECT_NE(MeshNamed(containers, "Good"), nullptr);
            const nlohmann::json text = TextOf(containers);
            ASSERT_TRUE(text.is_object());
            EXPECT_EQ(text["ProjectExtra"]["entities"]["Bad"], nlohmann::json::parse(kStoredText)["ProjectExtra"]["entities"]["Bad"]);
        }
        app->CloseDocument(part);

        hostsim::Document* reopened = Open(copy, &shown);
        EXPECT_NE(Mesh(reopened, "Good"), nullptr);
        ExpectNotice(shown, {MeshFileOf(copy).string(), "'Bad'"});
        app->CloseDocument(reopened);
    }
}

// A part whose only mesh cannot be read keeps it through Save As, and through the save after a
// scan is imported, beside the new mesh.
TEST_F(UnreadMeshFileTest, APartWhoseOnlyMeshCannotBeReadKeepsItAfterAnImport) {
    std::string bytes = MeshFileBytes(tempDir() / "scratch.lxb", {Grid("Bad")}, std::string());
    Patch(bytes, 0, 3, 8 + 37 * 12 + 4, Bits(std::numeric_limits<float>::quiet_NaN()));
    const StoredContainer stored = Containers(bytes).at(0);
    const std::filesystem::path path = WritePart("Only", {"Bad"}, bytes);
    Connect();
    hostsim::Document* part = Open(path);
    EXPECT_TRUE(Meshes(part).empty());

    const std::filesystem::path copy = tempDir() / "Only copy.part";
    app->SaveDocument(part, copy);
    ASSERT_TRUE(std::filesystem::exists(MeshFileOf(copy)));
    const std::vector<StoredContainer> copiedFile = Containers(ReadFileText(MeshFileOf(copy)));
    const StoredContainer* copied = MeshNamed(copiedFile, "Bad");
    ASSERT_NE(copied, nullptr);
    EXPECT_TRUE(copied->chunks == stored.chunks);

    StartImport({Tetra()});
    AcceptAndRun();
    app->SaveDocument(part);
    const std::vector<StoredContainer> containers = Containers(ReadFileText(MeshFileOf(copy)));
    EXPECT_NE(MeshNamed(containers, "assimp_binary"), nullptr);
    const StoredContainer* kept = MeshNamed(containers, "Bad");
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(kept->chunks == stored.chunks);
}

namespace {

// The places of the chunk offsets of the container at `at` (and of a mesh's nested texture) in a
// file written from position 0, read from the published layout; `count` entries (all when -1).
void OffsetFields(const std::string& bytes, int64_t at, std::vector<int64_t>& fields, int64_t count = -1) {
    const uint8_t kind = At<uint8_t>(bytes, at + 3);
    if (count < 0) count = At<uint32_t>(bytes, at + 4);
    for (int64_t i = 0; i < count; ++i) {
        const int64_t entry = at + 8 + 32 * i;
        fields.push_back(entry + 8);
        if (kind == 2 && At<int32_t>(bytes, entry) == 8) OffsetFields(bytes, At<int64_t>(bytes, entry + 8), fields);
    }
}

// Ways a container stops the reader, and what follows it is carried: its index points past the
// file, it is of a kind a part's mesh file does not hold, its index claims more entries than it has
// (the claimed ones lie over its name and transform).
struct StopCase {
    const char* what;
    void (*damage)(std::string& bytes, int64_t at);
    int64_t movedEntries;  // of its index, the entries that are offsets (-1: all)
};
const StopCase kStopCases[] = {
    {"an index pointing past the file",
     [](std::string& bytes, int64_t at) {
         const int64_t far = int64_t(1) << 40;
         std::memcpy(bytes.data() + at + 8 + 8, &far, 8);
     },
     -1},
    {"a container of another kind", [](std::string& bytes, int64_t at) { bytes[size_t(at + 3)] = 7; }, -1},
    {"an index claiming two entries more",
     [](std::string& bytes, int64_t at) {
         const uint32_t count = At<uint32_t>(bytes, at + 4) + 2;
         std::memcpy(bytes.data() + at + 4, &count, 4);
     },
     7},
};

}  // namespace

// A container the reader stops at: the meshes before it are read, the notice names the file and the
// byte it could not be read on from, and every save carries the bytes from there on after the
// meshes with every offset of the containers they hold moved to where they now lie (that
// container's own entries too, so that a reader stops there again) and no other byte changed: the
// meshes and the text past it stay readable where they lie (Save As to the copy too); with nothing
// read before it, an import's save keeps them beside the new mesh.
TEST_F(UnreadMeshFileTest, BytesFromADamagedIndexOnAreCarriedAsTheyAre) {
    Connect();
    int number = 0;
    for (const StopCase& stop : kStopCases)
        for (const size_t damaged : {size_t(0), size_t(1)}) {
            SCOPED_TRACE(std::string(stop.what) + " in container " + std::to_string(damaged));
            const std::string intact =
                MeshFileBytes(tempDir() / "scratch.lxb", {Grid("First"), Grid("Second"), Grid("Third")}, kStoredText);
            const std::vector<StoredContainer> stored = Containers(intact);
            ASSERT_EQ(stored.size(), 4u);
            const int64_t from = stored.at(damaged).at;
            std::vector<int64_t> fields;
            for (size_t c = damaged; c < stored.size(); ++c)
                OffsetFields(intact, stored[c].at, fields, c == damaged ? stop.movedEntries : -1);
            std::string bytes = intact;
            stop.damage(bytes, from);
            const std::string rest = bytes.substr(size_t(from));
            const std::string title = "Stop" + std::to_string(number++);
            const std::filesystem::path path = WritePart(title, {"First", "Second", "Third"}, bytes);
            const std::string file = MeshFileOf(path).string();

            const size_t logged = LogText().size();
            std::vector<hostsim::ShownNotification> shown;
            hostsim::Document* part = Open(path, &shown);
            EXPECT_EQ(Meshes(part).size(), damaged);
            ExpectNotice(shown, {file, "byte " + std::to_string(from)});
            EXPECT_NE(LogText().find("Reading " + file + ": from byte " + std::to_string(from), logged), std::string::npos)
                << LogText().substr(logged);

            // A saved file ends with the rest, each offset field moved by the distance and no
            // other byte changed; the containers past the stop read where they lie. Where it
            // begins, and the meshes before it.
            auto carriedAt = [&](const std::filesystem::path& saved, std::vector<std::string>& meshes) -> int64_t {
                const std::string now = ReadFileText(saved);
                if (now.size() < rest.size()) {
                    ADD_FAILURE() << saved << " is shorter than the rest";
                    return -1;
                }
                const int64_t at = int64_t(now.size() - rest.size());
                std::string expected = rest;
                for (const int64_t field : fields) {
                    const int64_t moved = At<int64_t>(rest, field - from) + (at - from);
                    std::memcpy(expected.data() + (field - from), &moved, 8);
                }
                EXPECT_TRUE(now.substr(size_t(at)) == expected) << saved;
                for (size_t c = damaged + 1; c < stored.size(); ++c) {
                    StoredContainer there;
                    EXPECT_TRUE(ParseContainer(now, at + stored[c].at - from, int64_t(now.size()), there)) << c;
                    EXPECT_TRUE(there.chunks == stored[c].chunks) << c;
                }
                meshes.clear();
                for (const StoredContainer& c : Containers(now.substr(0, size_t(at))))
                    if (c.kind == 2) meshes.push_back(c.Name());
                return at;
            };
            std::vector<std::string> meshes;
            app->SaveDocument(part);
            carriedAt(MeshFileOf(path), meshes);
            EXPECT_EQ(meshes.size(), damaged);
            const std::filesystem::path copy = tempDir() / (title + " copy.part");
            app->SaveDocument(part, copy);
            carriedAt(MeshFileOf(copy), meshes);
            EXPECT_EQ(meshes.size(), damaged);
            if (damaged == 0) {
                StartImport({Tetra()});
                AcceptAndRun();
                app->SaveDocument(part);
            }
            const int64_t at = carriedAt(MeshFileOf(copy), meshes);
            EXPECT_EQ(meshes, std::vector<std::string>{damaged == 0 ? "assimp_binary" : "First"});
            app->CloseDocument(part);

            hostsim::Document* reopened = Open(copy, &shown);
            EXPECT_EQ(Meshes(reopened).size(), 1u);
            ExpectNotice(shown, {MeshFileOf(copy).string(), "byte " + std::to_string(at)});
            app->CloseDocument(reopened);
        }
}

// A mesh container without any chunk (its header alone) is no mesh to show; the file keeps it,
// named by its place, through Save and a reopen.
TEST_F(UnreadMeshFileTest, AContainerWithoutChunksStaysInTheFile) {
    const std::string first = MeshFileBytes(tempDir() / "scratch.lxb", {Grid("Good")}, std::string());
    const std::string empty("\xEF\xBE\x02\x02\x00\x00\x00\x00", 8);
    std::string bytes = first + empty;
    // The text goes after it, at its place.
    const std::string text = MeshFileBytes(tempDir() / "scratch.lxb", {}, kStoredText);
    bytes += MovedIndex(text, int64_t(bytes.size()));
    const std::filesystem::path path = WritePart("Empty", {"Good"}, bytes);
    Connect();
    std::vector<hostsim::ShownNotification> shown;
    hostsim::Document* part = Open(path, &shown);
    EXPECT_NE(Mesh(part, "Good"), nullptr);
    ExpectNotice(shown, {MeshFileOf(path).string(), "mesh 2"});
    app->SaveDocument(part);
    const std::string saved = ReadFileText(MeshFileOf(path));
    const std::vector<StoredContainer> containers = Containers(saved);
    ASSERT_EQ(containers.size(), 3u);
    EXPECT_EQ(saved.substr(size_t(containers[1].at), 8), empty);
    EXPECT_TRUE(TextOf(containers).is_object());
    app->CloseDocument(part);
    Open(path, &shown);
    ExpectNotice(shown, {MeshFileOf(path).string(), "mesh 2"});
}

// A mesh file holding fewer meshes than the part has features (or none at all): the notice at
// open names the features without a mesh.
TEST_F(UnreadMeshFileTest, FeaturesWithoutAMeshInTheFileAreNamedAtOpen) {
    const std::string bytes = MeshFileBytes(tempDir() / "scratch.lxb", {Grid("Kept")}, std::string());
    const std::filesystem::path fewer = WritePart("Fewer", {"Kept", "Lost", "Gone"}, bytes);
    const std::filesystem::path none = WritePart("None", {"Lost"}, std::string());
    Connect();
    std::vector<hostsim::ShownNotification> shown;
    hostsim::Document* part = Open(fewer, &shown);
    EXPECT_NE(Mesh(part, "Kept"), nullptr);
    ExpectNotice(shown, {MeshFileOf(fewer).string(), "'Lost'", "'Gone'"});
    for (const hostsim::ShownNotification& n : shown) EXPECT_EQ(com::Utf16ToUtf8(n.message).find("'Kept'"), std::string::npos);
    Open(none, &shown);
    ExpectNotice(shown, {MeshFileOf(none).string(), "'Lost'"});
}

// A mesh that cannot be read follows its feature: deleting the feature drops it at the next save,
// and renaming it renames the stored mesh (its other chunks as stored).
TEST_F(UnreadMeshFileTest, AMeshThatCannotBeReadFollowsItsFeature) {
    std::string bytes = MeshFileBytes(tempDir() / "scratch.lxb", {Grid("Deleted"), Grid("Named"), Grid("Good")},
                                      std::string());
    for (size_t i : {size_t(0), size_t(1)}) Patch(bytes, i, 3, 8 + 4, Bits(std::numeric_limits<float>::infinity()));
    const std::vector<StoredContainer> stored = Containers(bytes);
    const std::filesystem::path path = WritePart("Edited", {"Deleted", "Named", "Good"}, bytes);
    Connect();
    hostsim::Document* part = Open(path);
    app->DeleteFeature(part, "Deleted");
    app->RenameFeature(part, "Named", "Renamed");
    app->SaveDocument(part);
    const std::vector<StoredContainer> saved = Containers(ReadFileText(MeshFileOf(path)));
    EXPECT_EQ(MeshNamed(saved, "Deleted"), nullptr);
    EXPECT_EQ(MeshNamed(saved, "Named"), nullptr);
    const StoredContainer* renamed = MeshNamed(saved, "Renamed");
    ASSERT_NE(renamed, nullptr);
    auto withoutName = [](std::vector<StoredChunk> chunks) {
        std::erase_if(chunks, [](const StoredChunk& c) { return c.id == 1; });
        return chunks;
    };
    EXPECT_TRUE(withoutName(renamed->chunks) == withoutName(stored[1].chunks));
    app->CloseDocument(part);

    std::vector<hostsim::ShownNotification> shown;
    hostsim::Document* reopened = Open(path, &shown);
    EXPECT_NE(Mesh(reopened, "Good"), nullptr);
    ExpectNotice(shown, {"'Renamed'"});
}

// A part saved with the add-in and open before it connects is attached without reading its mesh
// file. A scan imported into it and saved goes beside the file's meshes, which stay as stored with
// their display records (one renamed meanwhile under its new name), through Save and Save As; both
// files then open with all three meshes.
TEST_F(UnreadMeshFileTest, AMeshFileNeverReadKeepsItsMeshesWhenAScanIsImportedAndSaved) {
    Connect();
    hostsim::Document* part = NewPart("Earlier");
    StartImport({Tetra(), FixturePath("formats/open3d_pyramid_binary.ply")});
    AcceptAndRun();
    const std::filesystem::path path = tempDir() / "Earlier.part";
    app->SaveDocument(part, path);
    app->CloseDocument(part);
    app->DisconnectAddin();
    app->UnloadAddin();
    const std::vector<StoredContainer> stored = Containers(ReadFileText(MeshFileOf(path)));
    const StoredContainer* tetra = MeshNamed(stored, "assimp_binary");
    const StoredContainer* pyramid = MeshNamed(stored, "open3d_pyramid_binary");
    ASSERT_NE(tetra, nullptr);
    ASSERT_NE(pyramid, nullptr);
    const nlohmann::json storedRecords = TextOf(stored)["ProjectExtra"]["entities"];
    ASSERT_TRUE(storedRecords.contains("assimp_binary"));

    part = app->OpenDocument(path);
    Connect();
    ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(part)));
    EXPECT_TRUE(Meshes(part).empty());
    app->RenameFeature(part, "open3d_pyramid_binary", "Pyramid");
    StartImport({TriangleFile("scan.stl", {0, 0, 0}, {1, 0, 0}, {0, 1, 0})});
    AcceptAndRun();
    ASSERT_NE(Mesh(part, "scan"), nullptr);
    app->SaveDocument(part);
    const std::filesystem::path copy = tempDir() / "Earlier copy.part";
    app->SaveDocument(part, copy);
    app->CloseDocument(part);

    auto withoutName = [](std::vector<StoredChunk> chunks) {
        std::erase_if(chunks, [](const StoredChunk& c) { return c.id == 1; });
        return chunks;
    };
    for (const std::filesystem::path& saved : {path, copy}) {
        SCOPED_TRACE(saved.string());
        const std::vector<StoredContainer> containers = Containers(ReadFileText(MeshFileOf(saved)));
        EXPECT_NE(MeshNamed(containers, "scan"), nullptr);
        const StoredContainer* keptTetra = MeshNamed(containers, "assimp_binary");
        ASSERT_NE(keptTetra, nullptr);
        EXPECT_TRUE(keptTetra->chunks == tetra->chunks);
        const StoredContainer* renamed = MeshNamed(containers, "Pyramid");
        ASSERT_NE(renamed, nullptr);
        EXPECT_TRUE(withoutName(renamed->chunks) == withoutName(pyramid->chunks));
        EXPECT_EQ(MeshNamed(containers, "open3d_pyramid_binary"), nullptr);
        const nlohmann::json records = TextOf(containers)["ProjectExtra"]["entities"];
        EXPECT_EQ(records["assimp_binary"], storedRecords["assimp_binary"]);
        EXPECT_EQ(records["Pyramid"], storedRecords["open3d_pyramid_binary"]);

        hostsim::Document* reopened = Open(saved);
        EXPECT_EQ(Meshes(reopened).size(), 3u);
        for (const char* name : {"assimp_binary", "Pyramid", "scan"}) {
            const LMX::LMXEntity* mesh = Mesh(reopened, name);
            ASSERT_NE(mesh, nullptr) << name;
            EXPECT_FALSE(mesh->mesh.vertices.empty()) << name;
        }
        app->CloseDocument(reopened);
    }
}

// ---- Re-linking, renaming and importing before the file is read ----

namespace {

class MeshFileLifeTest : public UnreadMeshFileTest {
protected:
    // One part per case, written with these features and mesh file bytes (from `bytes(i)`): those
    // marked attached are opened and drawn before the add-in connects; then it connects.
    // PartOfCase(i) gives the attached part, or opens the others with their load queued.
    template <class Cases, class Bytes>
    void PartsAroundConnect(const std::string& title, const Cases& cases, const std::vector<std::string>& features,
                            Bytes&& bytes) {
        casePaths.clear();
        caseParts.clear();
        for (size_t i = 0; i < std::size(cases); ++i) {
            casePaths.push_back(WritePart(title + std::to_string(i), features, bytes(i)));
            caseParts.push_back(cases[i].attached ? app->OpenDocument(casePaths.back()) : nullptr);
            if (caseParts.back()) {
                ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(caseParts.back())));
            }
        }
        Connect();
    }
    hostsim::Document* PartOfCase(size_t i) {
        hostsim::Document* part = caseParts[i] ? caseParts[i] : app->OpenDocument(casePaths[i]);
        app->Activate(part);
        return part;
    }
    std::vector<std::filesystem::path> casePaths;
    std::vector<hostsim::Document*> caseParts;
    // The vertices of a part's mesh, empty when it has none of that name.
    static std::vector<LMX::Vec3> VerticesOf(hostsim::Document* part, const std::string& name) {
        const LMX::LMXEntity* mesh = Mesh(part, name);
        return mesh ? mesh->mesh.vertices : std::vector<LMX::Vec3>();
    }
};

}  // namespace

// Fix Broken Mesh Links on a part whose mesh 'Bad' could not be read. A picked file that is not a
// mesh file is refused, saying why, and changes nothing. A mesh file is taken; a save before its
// load leaves the part's file as it was (Save As copies that, never the picked file), and after
// the load the part's file holds its own meshes and the picked one. The same for a part attached
// at connect, whose file was never read.
TEST_F(MeshFileLifeTest, ARelinkedFileIsCheckedAndNeverTakesThePartsFilesPlace) {
    std::string own = MeshFileBytes(tempDir() / "scratch.lxb", {Grid("Good"), Grid("Bad")}, kStoredText);
    Patch(own, 1, 3, 8 + 37 * 12 + 4, Bits(std::numeric_limits<float>::quiet_NaN()));
    const LMX::LMXMeshExt good = Grid("Good"), fixedBad = Grid("Bad");
    WriteFileText(tempDir() / "Good.asc", "0 0 0\n1 0 0\n0 1 0\n");
    WriteFileText(tempDir() / "empty.lxb", "");
    std::string damaged = MeshFileBytes(tempDir() / "damaged.lxb", {Grid("Bad")}, std::string());
    const int64_t far = int64_t(1) << 40;
    std::memcpy(damaged.data() + 16, &far, 8);
    WriteFileText(tempDir() / "damaged.lxb", damaged);
    MeshFileBytes(tempDir() / "fixed.lxb", {Grid("Bad")}, std::string());
    const std::pair<const char*, const char*> refused[] = {
        {"Good.asc", "it is not an LXB container"},
        {"empty.lxb", "it is empty"},
        {"damaged.lxb", "LXB container is damaged"},
        {"missing.lxb", "it could not be opened"},
    };

    const std::filesystem::path attachedPath = WritePart("Attached", {"Good", "Bad"}, own);
    const std::filesystem::path openedPath = WritePart("Opened", {"Good", "Bad"}, own);
    hostsim::Document* attached = app->OpenDocument(attachedPath);
    ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(attached)));
    Connect();
    ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(attached)));
    hostsim::Document* opened = Open(openedPath);
    ASSERT_NE(Mesh(opened, "Good"), nullptr);

    for (hostsim::Document* part : {opened, attached}) {
        const bool wasRead = part == opened;
        SCOPED_TRACE(wasRead ? "opened with the add-in" : "attached at connect");
        const std::filesystem::path path = wasRead ? openedPath : attachedPath;
        // The part's file as a save leaves it before the picked file is loaded: its own meshes.
        auto expectOwnMeshes = [&](const std::filesystem::path& file) {
            const std::string now = ReadFileText(file);
            if (!wasRead) {
                EXPECT_TRUE(now == own) << file;
                return;
            }
            const std::vector<StoredContainer> containers = Containers(now);
            EXPECT_NE(MeshNamed(containers, "Good"), nullptr) << file;
            const StoredContainer* bad = MeshNamed(containers, "Bad");
            ASSERT_NE(bad, nullptr) << file;
            EXPECT_TRUE(bad->chunks == Containers(own).at(1).chunks) << file;
        };
        for (const auto& [name, why] : refused) {
            SCOPED_TRACE(name);
            const std::string picked = (tempDir() / name).string();
            const size_t shown = app->Notifications().size();
            Relink(part, picked);
            ASSERT_EQ(app->Notifications().size(), shown + 1);
            EXPECT_EQ(com::Utf16ToUtf8(app->Notifications().back().title), "Fix Broken Mesh Links");
            const std::string message = com::Utf16ToUtf8(app->Notifications().back().message);
            EXPECT_NE(message.find("'" + picked + "'"), std::string::npos) << message;
            EXPECT_NE(message.find(why), std::string::npos) << message;
            EXPECT_FALSE(Tracked(part)->IsMeshLoadPending());
            app->SaveDocument(part);
            expectOwnMeshes(MeshFileOf(path));
        }

        Relink(part, tempDir() / "fixed.lxb");
        ASSERT_TRUE(Tracked(part)->IsMeshLoadPending());
        app->SaveDocument(part);
        expectOwnMeshes(MeshFileOf(path));
        const std::filesystem::path copy = tempDir() / (path.stem().string() + " copy.part");
        app->SaveDocument(part, copy);
        expectOwnMeshes(MeshFileOf(copy));

        LetTheLoadRun(part);
        EXPECT_FALSE(Tracked(part)->IsMeshLoadPending());
        EXPECT_EQ(VerticesOf(part, "Good"), good.vertices);
        EXPECT_EQ(VerticesOf(part, "Bad"), fixedBad.vertices);
        app->SaveDocument(part);
        app->CloseDocument(part);
        std::vector<hostsim::ShownNotification> shown;
        hostsim::Document* reopened = Open(copy, &shown);
        EXPECT_EQ(VerticesOf(reopened, "Good"), good.vertices);
        EXPECT_EQ(VerticesOf(reopened, "Bad"), fixedBad.vertices);
        EXPECT_TRUE(shown.empty()) << com::Utf16ToUtf8(shown.front().message);
        app->CloseDocument(reopened);
    }
}

// A feature renamed while the part's mesh file is not read (the part attached at connect, or its
// load still queued) is followed in the file: at the next save (also when a scan was imported
// before or after the rename, and at the save after it) the mesh is stored under the new name, and
// it opens under its feature.
TEST_F(MeshFileLifeTest, ARenameBeforeTheFileIsReadIsFollowedInTheFile) {
    enum Import { kNoImport, kImportBefore, kImportAfter };
    const struct {
        const char* what;
        bool attached;
        Import import;
        bool loadBeforeSave;
    } cases[] = {
        {"attached at connect", true, kNoImport, false},
        {"attached at connect, a scan imported before", true, kImportBefore, false},
        {"attached at connect, a scan imported after", true, kImportAfter, false},
        {"load queued, saved before it runs", false, kNoImport, false},
        {"load queued, run before the save", false, kNoImport, true},
    };
    const std::string bytes = MeshFileBytes(tempDir() / "scratch.lxb", {Grid("Good"), Grid("Other")}, kStoredText);
    const LMX::LMXMeshExt good = Grid("Good");
    PartsAroundConnect("Renamed", cases, {"Good", "Other"}, [&](size_t) { return bytes; });
    const std::vector<std::filesystem::path>& paths = casePaths;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        hostsim::Document* part = PartOfCase(i);
        auto import = [&] {
            StartImport({TriangleFile("scan.stl", {0, 0, 0}, {1, 0, 0}, {0, 1, 0})});
            AcceptAndRun();
            EXPECT_NE(Mesh(part, "scan"), nullptr);
        };
        if (cases[i].import == kImportBefore) import();
        app->RenameFeature(part, "Good", "Renamed");
        if (cases[i].import == kImportAfter) import();
        if (cases[i].loadBeforeSave) {
            ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(part)));
            EXPECT_EQ(VerticesOf(part, "Renamed"), good.vertices);
        }
        for (int save = 0; save < 2; ++save) {
            app->SaveDocument(part);
            const std::vector<StoredContainer> saved = Containers(ReadFileText(MeshFileOf(paths[i])));
            EXPECT_NE(MeshNamed(saved, "Renamed"), nullptr) << "save " << save;
            EXPECT_EQ(MeshNamed(saved, "Good"), nullptr) << "save " << save;
            EXPECT_NE(MeshNamed(saved, "Other"), nullptr) << "save " << save;
        }
        app->CloseDocument(part);
        std::vector<hostsim::ShownNotification> shown;
        hostsim::Document* reopened = Open(paths[i], &shown);
        EXPECT_EQ(VerticesOf(reopened, "Renamed"), good.vertices);
        EXPECT_NE(Mesh(reopened, "Other"), nullptr);
        EXPECT_EQ(Mesh(reopened, "scan") != nullptr, cases[i].import != kNoImport);
        EXPECT_TRUE(shown.empty()) << com::Utf16ToUtf8(shown.front().message);
        app->CloseDocument(reopened);
    }
}

// A part open and drawn before the add-in connects gets its views at their next frame, as a part
// opened later does: an import into it runs, and its save keeps the file's meshes beside the scan.
TEST_F(MeshFileLifeTest, AnImportIntoAPartAttachedAtConnectRuns) {
    const std::string bytes = MeshFileBytes(tempDir() / "scratch.lxb", {Grid("Good")}, kStoredText);
    const std::filesystem::path path = WritePart("Drawn", {"Good"}, bytes);
    hostsim::Document* part = app->OpenDocument(path);
    ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(part)));
    Connect();
    StartImport({TriangleFile("scan.stl", {0, 0, 0}, {1, 0, 0}, {0, 1, 0})});
    AcceptAndRun();
    ASSERT_NE(Mesh(part, "scan"), nullptr);
    app->SaveDocument(part);
    app->CloseDocument(part);
    hostsim::Document* reopened = Open(path);
    EXPECT_NE(Mesh(reopened, "scan"), nullptr);
    EXPECT_EQ(VerticesOf(reopened, "Good"), Grid("Good").vertices);
}

// Part P with mesh features Good and Bad whose file was not read (attached at connect, or its load
// queued), in both orders of the file's meshes: Good deleted and Bad renamed to Good before the
// file is read. Every save writes Bad's mesh under Good and no other, and the part reopens with it.
TEST_F(MeshFileLifeTest, ADeletionBeforeTheFileIsReadStaysDeleted) {
    LMX::LMXMeshExt good = Grid("Good"), bad = Grid("Bad");
    for (LMX::Vec3& v : bad.vertices) v.z = 0.05f;
    const struct {
        const char* what;
        bool attached;
        bool badFirst;
    } cases[] = {
        {"attached at connect, Good first", true, false},
        {"attached at connect, Bad first", true, true},
        {"load queued, Good first", false, false},
        {"load queued, Bad first", false, true},
    };
    PartsAroundConnect("Deleted", cases, {"Good", "Bad"}, [&](size_t i) {
        return MeshFileBytes(tempDir() / "scratch.lxb", cases[i].badFirst ? std::vector{bad, good} : std::vector{good, bad},
                             kStoredText);
    });
    const std::vector<std::filesystem::path>& paths = casePaths;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        hostsim::Document* part = PartOfCase(i);
        app->DeleteFeature(part, "Good");
        app->RenameFeature(part, "Bad", "Good");
        auto expectBadUnderGood = [&](const char* when) {
            SCOPED_TRACE(when);
            const std::vector<StoredContainer> saved = Containers(ReadFileText(MeshFileOf(paths[i])));
            int named = 0;
            for (const StoredContainer& c : saved) named += c.kind == 2 && c.Name() == "Good";
            EXPECT_EQ(named, 1);
            EXPECT_EQ(MeshNamed(saved, "Bad"), nullptr);
            std::vector<LMX::LMXEntity*> read;
            LMX::LoadProjectFile(MeshFileOf(paths[i]).string(), read);
            ASSERT_EQ(read.size(), 1u);
            EXPECT_EQ(read[0]->mesh.vertices, bad.vertices);
            for (LMX::LMXEntity* e : read) LMX::LMXProject::Global().RemoveEntity(e);
        };
        app->SaveDocument(part);
        expectBadUnderGood("first save");
        app->CloseDocument(part);
        std::vector<hostsim::ShownNotification> shown;
        hostsim::Document* reopened = Open(paths[i], &shown);
        EXPECT_EQ(VerticesOf(reopened, "Good"), bad.vertices);
        EXPECT_TRUE(shown.empty()) << com::Utf16ToUtf8(shown.front().message);
        app->SaveDocument(reopened);
        expectBadUnderGood("save after the reopen");
        app->CloseDocument(reopened);
    }
}

// A deletion the host undoes before the file is read (the feature back, the part rebuilt) deletes
// nothing: every save keeps the mesh, also after a rename of its feature.
TEST_F(MeshFileLifeTest, ADeletionUndoneBeforeTheFileIsReadKeepsTheMesh) {
    const struct {
        const char* what;
        bool attached;
        bool rename;
    } cases[] = {
        {"attached at connect", true, false},
        {"attached at connect, renamed after", true, true},
        {"load queued", false, false},
    };
    const std::string bytes = MeshFileBytes(tempDir() / "scratch.lxb", {Grid("Good"), Grid("Other")}, kStoredText);
    PartsAroundConnect("Undone", cases, {"Good", "Other"}, [&](size_t) { return bytes; });
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        hostsim::Document* part = PartOfCase(i);
        app->DeleteFeature(part, "Good");
        InsertMeshFeature(part, "Good");
        app->Rebuild(part);
        if (cases[i].rename) app->RenameFeature(part, "Good", "Renamed");
        const std::string name = cases[i].rename ? "Renamed" : "Good";
        app->SaveDocument(part);
        app->CloseDocument(part);
        hostsim::Document* reopened = Open(casePaths[i]);
        EXPECT_EQ(VerticesOf(reopened, name), Grid("Good").vertices);
        EXPECT_NE(Mesh(reopened, "Other"), nullptr);
        app->CloseDocument(reopened);
    }
}

// The same with the part's file read and both meshes unreadable (kept as stored): after Good is
// deleted and Bad renamed to Good, the file holds Bad's container under Good, and no other.
TEST_F(MeshFileLifeTest, AnUnreadMeshGoesWithItsDeletedFeature) {
    std::string bytes = MeshFileBytes(tempDir() / "scratch.lxb", {Grid("Good"), Grid("Bad")}, kStoredText);
    for (size_t i : {size_t(0), size_t(1)}) Patch(bytes, i, 3, 8 + 4, Bits(std::numeric_limits<float>::infinity()));
    const std::vector<StoredContainer> stored = Containers(bytes);
    const std::filesystem::path path = WritePart("Unread", {"Good", "Bad"}, bytes);
    Connect();
    hostsim::Document* part = Open(path);
    app->DeleteFeature(part, "Good");
    app->RenameFeature(part, "Bad", "Good");
    app->SaveDocument(part);
    const std::vector<StoredContainer> saved = Containers(ReadFileText(MeshFileOf(path)));
    std::vector<const StoredContainer*> named;
    for (const StoredContainer& c : saved)
        if (c.kind == 2) named.push_back(&c);
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0]->Name(), "Good");
    auto withoutName = [](std::vector<StoredChunk> chunks) {
        std::erase_if(chunks, [](const StoredChunk& c) { return c.id == 1; });
        return chunks;
    };
    EXPECT_TRUE(withoutName(named[0]->chunks) == withoutName(stored[1].chunks));
}

namespace {

// A project text with all its members: geometry, two saved views (as the writer stores them),
// display settings and a member this reader does not know.
nlohmann::json FullText() {
    nlohmann::json text = nlohmann::json::parse(R"({"Geometry": [
    {"PointNumber": 0, "LineNumber": 0, "PlaneNumber": 1, "SphereNumber": 0, "AxisNumber": 0, "CircleNumber": 0,
     "CylinderNumber": 0},
    {"Name": "Plane1", "Radius": 1, "GTType": 5, "Center": {"x": 0, "y": 0, "z": 0},
     "Normal": {"x": 0, "y": 0, "z": 1}, "Color": {"x": 1, "y": 0, "z": 1}}],
  "Annotations": {"notes": ["checked", 3]},
  "ProjectExtra": {"drawMode": 2, "shaderMode": 3, "entities": {"Good": {"type": "ePrimary", "pointSize": 7.5,
    "lineWidth": 1.0, "color": {"x": 0.25, "y": 0.5, "z": 0.75}, "shaderMode": 3}}}})");
    nlohmann::json cameras = nlohmann::json::array({{{"mCameraViewCounter", 2}}});
    for (const auto& [name, distance] : {std::pair{"Front", 3.0f}, std::pair{"Top", 5.0f}}) {
        LMX::Mat4 centre, moved;
        moved.m[14] = -distance;
        nlohmann::json view, m;
        view["mName"] = name;
        LMX::to_json(m, centre);
        view["mCenterTranslation"] = m;
        LMX::to_json(m, moved);
        view["mTranslation"] = m;
        LMX::to_json(m, LMX::Quat{0.5f, 0.5f, 0.5f, 0.5f});
        view["mRotation"] = m;
        view["mObjectSize"] = double(distance) / 2;
        cameras.push_back(view);
    }
    text["Cameras"] = cameras;
    return text;
}

}  // namespace

// A save before the part's file is read (attached at connect, or its load queued; a mesh feature
// renamed, or a scan imported) keeps the file's project text: its geometry, its saved views, its
// display settings and the member the reader does not know, as stored. A save after the load
// keeps the member the reader does not know too, beside what the load restored.
TEST_F(MeshFileLifeTest, ASaveBeforeTheFileIsReadKeepsItsProjectText) {
    const nlohmann::json stored = FullText();
    const std::string bytes = MeshFileBytes(tempDir() / "scratch.lxb", {Grid("Good"), Grid("Other")}, stored.dump());
    const struct {
        const char* what;
        bool attached;
        bool import;
        bool loadFirst;
    } cases[] = {
        {"attached at connect, renamed", true, false, false},
        {"attached at connect, a scan imported", true, true, false},
        {"load queued, renamed", false, false, false},
        {"read, renamed", false, false, true},
        {"attached at connect, renamed, after another part's read", true, false, false},
    };
    PartsAroundConnect("Text", cases, {"Good", "Other"}, [&](size_t) { return bytes; });
    const std::vector<std::filesystem::path>& paths = casePaths;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        hostsim::Document* part = PartOfCase(i);
        if (cases[i].loadFirst) {
            ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(part)));
        }
        if (cases[i].import) {
            StartImport({TriangleFile("scan.stl", {0, 0, 0}, {1, 0, 0}, {0, 1, 0})});
            AcceptAndRun();
        } else {
            app->RenameFeature(part, "Good", "Renamed");
        }
        const std::string name = cases[i].import ? "Good" : "Renamed";
        // The part's geometry and saved views come first, then the file's, as after a load; they
        // are each part's own: another part's read never joins them.
        const nlohmann::json cameras = stored["Cameras"], geometry = stored["Geometry"];
        for (int save = 0; save < 2; ++save) {
            SCOPED_TRACE("save " + std::to_string(save));
            app->SaveDocument(part);
            const nlohmann::json text = TextOf(Containers(ReadFileText(MeshFileOf(paths[i]))));
            ASSERT_TRUE(text.is_object());
            EXPECT_EQ(text["Annotations"], stored["Annotations"]);
            EXPECT_EQ(text["Cameras"], cameras);
            EXPECT_EQ(text["ProjectExtra"]["entities"][name], stored["ProjectExtra"]["entities"]["Good"]);
            if (cases[i].loadFirst) continue;  // what the load restored is the session's
            EXPECT_EQ(text["Geometry"], geometry);
            EXPECT_EQ(text["ProjectExtra"]["drawMode"], stored["ProjectExtra"]["drawMode"]);
            EXPECT_EQ(text["ProjectExtra"]["shaderMode"], stored["ProjectExtra"]["shaderMode"]);
        }
        app->CloseDocument(part);
    }
}

// A save that cannot write the part's mesh file (a folder in its place) tells so and never says
// that it saved: in each state of the file (read, never read and kept whole, never read and copied
// by Save As).
TEST_F(MeshFileLifeTest, AFailedSaveNeverSaysSaved) {
    const std::string bytes = MeshFileBytes(tempDir() / "scratch.lxb", {Grid("Good")}, kStoredText);
    const struct {
        const char* what;
        bool attached;
        bool rename;
    } cases[] = {
        {"read", false, false},
        {"attached at connect, renamed", true, true},
        {"attached at connect, unchanged", true, false},
    };
    PartsAroundConnect("Failed", cases, {"Good"}, [&](size_t) { return bytes; });
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        hostsim::Document* part = PartOfCase(i);
        ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(part)));  // the load of a part opened now runs
        if (cases[i].rename) app->RenameFeature(part, "Good", "Renamed");
        const std::filesystem::path target = tempDir() / ("Target" + std::to_string(i) + ".part");
        std::filesystem::create_directories(MeshFileOf(target));
        const size_t logged = LogText().size();
        const size_t shown = app->Notifications().size();
        app->SaveDocument(part, target);
        EXPECT_TRUE(std::filesystem::is_directory(MeshFileOf(target)));
        ASSERT_EQ(app->Notifications().size(), shown + 1);
        EXPECT_EQ(com::Utf16ToUtf8(app->Notifications().back().title), "Meshes Not Saved");
        const std::string log = LogText().substr(logged);
        EXPECT_NE(log.find("Unable to save meshes to '" + MeshFileOf(target).string() + "'"), std::string::npos) << log;
        for (const char* claim : {"Saved meshes", "copied to", "left as it is"})
            EXPECT_EQ(log.find(claim), std::string::npos) << claim << "\n" << log;
        app->CloseDocument(part);
    }
}

// Fix Broken Mesh Links says in the log what it does not do: a second pick before the load replaces
// the first, meshes of the picked file that match no mesh feature are left out, and the part's own
// file picked is read once, its notice told once (a part read at open, and one attached at connect).
TEST_F(MeshFileLifeTest, FixBrokenMeshLinksTellsWhatItReplacesAndLeavesOut) {
    std::string own = MeshFileBytes(tempDir() / "scratch.lxb", {Grid("Good"), Grid("Broken")}, std::string());
    Patch(own, 1, 3, 8 + 37 * 12 + 4, Bits(std::numeric_limits<float>::quiet_NaN()));
    MeshFileBytes(tempDir() / "first.lxb", {Grid("Bad")}, std::string());
    MeshFileBytes(tempDir() / "second.lxb", {Grid("Bad"), Grid("Stray")}, std::string());
    const std::filesystem::path attachedPath = WritePart("LinkedAttached", {"Good", "Bad", "Broken"}, own);
    const std::filesystem::path readPath = WritePart("LinkedRead", {"Good", "Bad", "Broken"}, own);
    hostsim::Document* attached = app->OpenDocument(attachedPath);
    ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(attached)));
    Connect();
    ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(attached)));
    hostsim::Document* read = Open(readPath);
    auto lines = [&](size_t from, const std::vector<std::string>& texts) {
        std::vector<std::string> found;
        const std::string log = LogText().substr(from);
        for (size_t at = 0; at < log.size();) {
            const size_t end = std::min(log.find('\n', at), log.size());
            const std::string line = log.substr(at, end - at);
            bool every = true;
            for (const std::string& t : texts) every = every && line.find(t) != std::string::npos;
            if (every) found.push_back(line);
            at = end + 1;
        }
        return found;
    };
    for (hostsim::Document* part : {read, attached}) {
        SCOPED_TRACE(part == read ? "read at open" : "attached at connect");
        const std::filesystem::path ownName = MeshFileOf(part == read ? readPath : attachedPath).filename();
        const std::string first = (tempDir() / "first.lxb").string(), second = (tempDir() / "second.lxb").string();
        // The own file, spelled another way.
        size_t logged = LogText().size();
        Relink(part, tempDir() / "." / ownName);
        LetTheLoadRun(part);
        EXPECT_EQ(lines(logged, {"Mesh file '", ownName.string() + "': "}).size(), 1u) << LogText().substr(logged);
        EXPECT_EQ(VerticesOf(part, "Good"), Grid("Good").vertices);
        logged = LogText().size();
        Relink(part, first);
        Relink(part, second);
        EXPECT_EQ(lines(logged, {"'" + first + "'", "'" + second + "'", "replace"}).size(), 1u) << LogText().substr(logged);
        logged = LogText().size();
        LetTheLoadRun(part);
        EXPECT_EQ(VerticesOf(part, "Bad"), Grid("Bad").vertices);
        EXPECT_EQ(Mesh(part, "Stray"), nullptr);
        EXPECT_EQ(lines(logged, {"'" + second + "'", "'Stray'"}).size(), 1u) << LogText().substr(logged);
    }
}

namespace {

// A grid mesh told apart from the others by its height.
LMX::LMXMeshExt GridAt(const std::string& name, float z) {
    LMX::LMXMeshExt m = Grid(name);
    for (LMX::Vec3& v : m.vertices) v.z = z;
    m.UpdateBoundingBox();
    return m;
}

// The feature edits of a case: a rename, or a deletion (no new name).
struct FeatureEdit {
    std::string from, to;
};

class MeshFileEditTest : public MeshFileLifeTest {
protected:
    void Apply(hostsim::Document* part, const std::vector<FeatureEdit>& edits) {
        for (const FeatureEdit& e : edits) {
            if (e.to.empty()) app->DeleteFeature(part, e.from);
            else app->RenameFeature(part, e.from, e.to);
        }
    }
    // Each feature has the mesh of the points it was given (`meshes`: feature name -> mesh), and
    // the part has no other mesh; then saved, reopened and saved again, twice.
    void ExpectMeshesThroughSaves(hostsim::Document* part, const std::filesystem::path& path,
                                  const std::vector<std::pair<std::string, LMX::LMXMeshExt>>& meshes) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round == 0 ? "before the first save" : "reopened, round " + std::to_string(round));
            EXPECT_EQ(Meshes(part).size(), meshes.size());
            for (const auto& [feature, mesh] : meshes) EXPECT_EQ(VerticesOf(part, feature), mesh.vertices) << feature;
            app->SaveDocument(part);
            app->CloseDocument(part);
            if (round < 2) part = Open(path);
        }
    }
};

}  // namespace

// Renames and deletions made before the part's mesh file is read (its load queued, or Fix Broken
// Mesh Links picking another part's file or the part's own) end with the names asked for, whatever
// the order of the file's meshes and of the edits: each feature gets the mesh it had, through the
// read, the save, a reopen and another save.
TEST_F(MeshFileEditTest, EditsBeforeTheReadEndWithTheNamesAsked) {
    const struct {
        const char* what;
        std::vector<std::string> stored;  // the file's meshes in order (the features too)
        std::vector<FeatureEdit> edits;
        std::vector<std::pair<std::string, std::string>> expected;  // feature -> the stored mesh it has
    } sequences[] = {
        {"Bad stored first: Good deleted, Bad renamed to Good", {"Bad", "Good"}, {{"Good", ""}, {"Bad", "Good"}},
         {{"Good", "Bad"}}},
        {"a swap", {"A", "B", "C"}, {{"A", "T"}, {"B", "A"}, {"T", "B"}}, {{"A", "B"}, {"B", "A"}, {"C", "C"}}},
        {"a chain", {"A", "B", "C"}, {{"A", "X"}, {"B", ""}, {"X", "B"}, {"C", "A"}}, {{"B", "A"}, {"A", "C"}}},
    };
    enum Column { kLoadQueued, kRelinkOther, kRelinkOwn };
    const char* const columns[] = {"load queued", "Fix Broken Mesh Links, another part's file",
                                   "Fix Broken Mesh Links, the part's own file"};
    auto stored = [](const std::string& name, float shift) {
        return GridAt(name, shift + 0.01f * float(name[0] - 'A' + 1));
    };
    std::vector<std::filesystem::path> paths, others;
    for (size_t s = 0; s < std::size(sequences); ++s) {
        std::vector<LMX::LMXMeshExt> own, other;
        for (const std::string& name : sequences[s].stored) {
            own.push_back(stored(name, 0));
            other.push_back(stored(name, 1));
        }
        others.push_back(tempDir() / ("other" + std::to_string(s) + ".lxb"));
        MeshFileBytes(others.back(), other, std::string());
        const std::string bytes = MeshFileBytes(tempDir() / "scratch.lxb", own, std::string());
        for (size_t c = 0; c < std::size(columns); ++c)
            paths.push_back(WritePart("Edited" + std::to_string(s) + std::to_string(c), sequences[s].stored, bytes));
    }
    Connect();
    for (size_t s = 0; s < std::size(sequences); ++s)
        for (size_t c = 0; c < std::size(columns); ++c) {
            SCOPED_TRACE(std::string(sequences[s].what) + ", " + columns[c]);
            const std::filesystem::path& path = paths[s * std::size(columns) + c];
            hostsim::Document* part = app->OpenDocument(path);
            app->Activate(part);
            ASSERT_TRUE(Tracked(part)->IsMeshLoadPending());
            Apply(part, sequences[s].edits);
            if (c == kRelinkOther) Relink(part, others[s]);
            if (c == kRelinkOwn) Relink(part, MeshFileOf(path));
            LetTheLoadRun(part);
            std::vector<std::pair<std::string, LMX::LMXMeshExt>> expected;
            for (const auto& [feature, mesh] : sequences[s].expected) expected.emplace_back(feature, stored(mesh, 0));
            ExpectMeshesThroughSaves(part, path, expected);
        }
}

// A part saved with plate_scan and block_scan, opened before the add-in connects and plate_scan's
// feature renamed to scanR meanwhile; then Fix Broken Mesh Links with the part's own file. The
// mesh no feature claims (plate_scan) is carried as the file holds it: the log names it once,
// every save writes it (also with block_scan's feature deleted: no line says there is no mesh
// file), and once a feature takes its name again, the part opens with it.
TEST_F(MeshFileEditTest, AMeshNoFeatureClaimsIsCarried) {
    const LMX::LMXMeshExt plate = GridAt("plate_scan", 0.1f), block = GridAt("block_scan", 0.2f);
    const std::string bytes = MeshFileBytes(tempDir() / "scratch.lxb", {plate, block}, std::string());
    const struct {
        const char* what;
        bool deleteBlock;
    } cases[] = {
        {"block_scan kept", false},
        {"block_scan's feature deleted", true},
    };
    std::vector<hostsim::Document*> parts;
    for (size_t i = 0; i < std::size(cases); ++i) {
        parts.push_back(app->OpenDocument(WritePart("Carried" + std::to_string(i), {"plate_scan", "block_scan"}, bytes)));
        ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(parts.back())));
        app->RenameFeature(parts.back(), "plate_scan", "scanR");  // no add-in to see it
    }
    Connect();
    auto lines = [&](size_t from, const std::string& text) {
        size_t n = 0;
        const std::string log = LogText().substr(from);
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        hostsim::Document* part = parts[i];
        const std::filesystem::path path = tempDir() / ("Carried" + std::to_string(i) + ".part");
        ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(part)));
        const size_t logged = LogText().size();
        Relink(part, MeshFileOf(path));
        LetTheLoadRun(part);
        EXPECT_EQ(Mesh(part, "plate_scan"), nullptr);
        EXPECT_EQ(VerticesOf(part, "block_scan"), block.vertices);
        if (cases[i].deleteBlock) app->DeleteFeature(part, "block_scan");
        app->SaveDocument(part);
        EXPECT_EQ(lines(logged, "match no mesh feature"), 1u) << LogText().substr(logged);
        EXPECT_EQ(lines(logged, "'plate_scan'"), 1u) << LogText().substr(logged);
        EXPECT_EQ(lines(logged, "there is no mesh file"), 0u) << LogText().substr(logged);
        std::vector<std::pair<std::string, LMX::LMXMeshExt>> expected;
        if (!cases[i].deleteBlock) expected.emplace_back("block_scan", block);
        for (int save = 0; save < 2; ++save) {
            ASSERT_TRUE(std::filesystem::exists(MeshFileOf(path)));
            const auto content = MeshFileContent(MeshFileOf(path));
            EXPECT_EQ(content.size(), expected.size() + 1);
            EXPECT_NE(std::find(content.begin(), content.end(), std::make_pair(std::string("plate_scan"), plate.vertices.size())),
                      content.end());
            app->CloseDocument(part);
            part = Open(path);
            EXPECT_EQ(Mesh(part, "scanR"), nullptr);
            for (const auto& [feature, mesh] : expected) EXPECT_EQ(VerticesOf(part, feature), mesh.vertices);
            app->SaveDocument(part);
        }
        EXPECT_EQ(lines(logged, "there is no mesh file"), 0u) << LogText().substr(logged);
        // The feature takes the mesh's name again: the part opens with it.
        app->RenameFeature(part, "scanR", "plate_scan");
        expected.emplace_back("plate_scan", plate);
        app->SaveDocument(part);
        app->CloseDocument(part);
        ExpectMeshesThroughSaves(Open(path), path, expected);
    }
}

// A mesh feature deleted while the part's mesh file is read, not read (the part open before the
// add-in connects) or its load queued; the part saved, the deletion undone, saved again: the
// feature has its mesh, also when the queued load runs between the undo and the save.
TEST_F(MeshFileEditTest, AnUndoAfterASaveBringsTheMeshBack) {
    const struct {
        const char* what;
        bool attached;
        bool readFirst;
        bool loadAfterUndo;
    } cases[] = {
        {"read", false, true, false},
        {"attached at connect", true, false, false},
        {"load queued", false, false, false},
        {"load queued, run after the undo", false, false, true},
    };
    const LMX::LMXMeshExt good = GridAt("Good", 0.1f), other = GridAt("Other", 0.2f);
    const std::string bytes = MeshFileBytes(tempDir() / "scratch.lxb", {good, other}, kStoredText);
    PartsAroundConnect("Undone", cases, {"Good", "Other"}, [&](size_t) { return bytes; });
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        hostsim::Document* part = PartOfCase(i);
        if (cases[i].readFirst) LetTheLoadRun(part);
        app->DeleteFeature(part, "Good");
        app->SaveDocument(part);
        app->UndoDelete(part);
        if (cases[i].loadAfterUndo) LetTheLoadRun(part);
        app->SaveDocument(part);
        app->CloseDocument(part);
        ExpectMeshesThroughSaves(Open(casePaths[i]), casePaths[i], {{"Good", good}, {"Other", other}});
    }
}

// An import confirmed and the part saved with no frame drawn since the add-in connected: the save
// says that the work it waits for was not saved; it runs at the next frame, and the save after it
// keeps the scan.
TEST_F(MeshFileEditTest, ASaveBeforeQueuedWorkCouldRunSaysSo) {
    const std::string bytes = MeshFileBytes(tempDir() / "scratch.lxb", {GridAt("Good", 0.1f)}, std::string());
    const std::filesystem::path path = WritePart("Waiting", {"Good"}, bytes);
    hostsim::Document* part = app->OpenDocument(path);
    ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(part)));
    Connect();
    StartImport({TriangleFile("scan.stl", {0, 0, 0}, {1, 0, 0}, {0, 1, 0})});
    app->ClosePage(true);
    const size_t shown = app->Notifications().size();
    app->SaveDocument(part);
    ASSERT_EQ(app->Notifications().size(), shown + 1);
    EXPECT_EQ(com::Utf16ToUtf8(app->Notifications().back().title), "Queued Work Not Saved");
    EXPECT_NE(com::Utf16ToUtf8(app->Notifications().back().message).find("'Waiting'"), std::string::npos);
    ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(part)));
    ASSERT_NE(Mesh(part, "scan"), nullptr);
    const LMX::LMXMeshExt scan = Mesh(part, "scan")->mesh;
    app->SaveDocument(part);
    EXPECT_EQ(app->Notifications().size(), shown + 1);
    app->CloseDocument(part);
    ExpectMeshesThroughSaves(Open(path), path, {{"Good", GridAt("Good", 0.1f)}, {"scan", scan}});
}

// Work queued for one part (an import confirmed with OK before any frame) is told at that part's
// save only: another part saved meanwhile says nothing of it.
TEST_F(MeshFileEditTest, QueuedWorkIsToldOnlyToThePartItBelongsTo) {
    const std::string bytes = MeshFileBytes(tempDir() / "scratch.lxb", {GridAt("Good", 0.1f)}, std::string());
    const std::filesystem::path waitingPath = WritePart("Waiting", {"Good"}, bytes);
    const std::filesystem::path otherPath = WritePart("Other", {"Good"}, bytes);
    hostsim::Document* other = app->OpenDocument(otherPath);
    ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(other)));
    hostsim::Document* waiting = app->OpenDocument(waitingPath);
    ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(waiting)));
    Connect();
    app->Activate(waiting);
    StartImport({TriangleFile("scan.stl", {0, 0, 0}, {1, 0, 0}, {0, 1, 0})});
    app->ClosePage(true);
    const size_t shown = app->Notifications().size();
    app->SaveDocument(other);
    EXPECT_EQ(app->Notifications().size(), shown);
    app->SaveDocument(waiting);
    ASSERT_EQ(app->Notifications().size(), shown + 1);
    EXPECT_EQ(com::Utf16ToUtf8(app->Notifications().back().title), "Queued Work Not Saved");
    EXPECT_NE(com::Utf16ToUtf8(app->Notifications().back().message).find("'Waiting'"), std::string::npos);
}

// ---- Histories of edits, checked against a model of what the user did ----

namespace {

// What the user sees of a part's meshes: each mesh feature with its mesh (0: none), the
// deletions the host can undo (a deletion made without the add-in is marked unseen), the meshes
// no feature claims, and what the mesh file holds as last written. Meshes are told by an id.
struct MeshModel {
    // An undo's mesh: deleted without the add-in, in a run closed since; deleted in this run before
    // the add-in connected (the undone feature takes its mesh stored in the file back).
    static constexpr int kNoUndo = -1, kStored = -2;
    std::map<std::string, int> features;
    std::vector<std::pair<std::string, int>> undo;  // name, mesh (or kNoUndo, kStored)
    std::vector<std::pair<std::string, int>> carried, file;
    // The add-in meets the part: its file's meshes go to the features of their names, the first
    // of a name to the feature, the others are carried.
    void Attach() {
        carried.clear();
        for (auto& [name, mesh] : features) mesh = 0;
        for (const auto& [name, mesh] : file) {
            auto f = features.find(name);
            if (f != features.end() && f->second == 0) f->second = mesh;
            else carried.emplace_back(name, mesh);
        }
    }
    void Rename(const std::string& from, const std::string& to, bool seen) {
        const int mesh = features[from];
        features.erase(from);
        features[to] = mesh;
        if (seen && mesh == 0) TakeCarried(to);
    }
    // A feature without a mesh takes a carried mesh's stored name back.
    void TakeCarried(const std::string& name) {
        for (auto it = carried.begin(); it != carried.end(); ++it)
            if (it->first == name) {
                features[name] = it->second;
                carried.erase(it);
                return;
            }
    }
    void Delete(const std::string& name, bool seen) {
        undo.emplace_back(name, seen ? features[name] : kNoUndo);
        features.erase(name);
    }
    void Undo() {
        const auto [name, mesh] = undo.back();
        undo.pop_back();
        features[name] = mesh == kStored ? 0 : mesh;
        if (mesh == kStored) TakeCarried(name);
    }
    void Saved() {
        file.clear();
        for (const auto& [name, mesh] : features)
            if (mesh != 0) file.emplace_back(name, mesh);
        file.insert(file.end(), carried.begin(), carried.end());
    }
};

class MeshHistoryTest : public MeshFileEditTest {
protected:
    // The part P (features A, B, C, their meshes in its file) and another part's file (A to D).
    void SetUpPart(const std::string& title) {
        path = tempDir() / (title + ".part");
        std::vector<LMX::LMXMeshExt> own, other;
        for (int i = 0; i < 3; ++i) own.push_back(MeshOfId(std::string(1, char('A' + i)), i + 1));
        for (int i = 0; i < 4; ++i) other.push_back(MeshOfId(std::string(1, char('A' + i)), 11 + i));
        otherFile = tempDir() / (title + " other.lxb");
        MeshFileBytes(otherFile, other, std::string());
        WritePart(title, {"A", "B", "C"}, MeshFileBytes(tempDir() / "scratch.lxb", own, std::string()));
        model = MeshModel();
        for (int i = 0; i < 3; ++i) {
            model.features[std::string(1, char('A' + i))] = i + 1;
            model.file.emplace_back(std::string(1, char('A' + i)), i + 1);
        }
        for (int i = 0; i < 4; ++i) otherMeshes[std::string(1, char('A' + i))] = 11 + i;
    }
    LMX::LMXMeshExt MeshOfId(const std::string& name, int id) {
        LMX::LMXMeshExt m = GridAt(name, 0.001f * float(id));
        points[id] = m.vertices;
        return m;
    }
    // Opens P: drawn (its file read), with its load queued, or before the add-in connects, these
    // features then deleted before it connects (the host can undo that).
    enum Opening { kRead, kQueued, kBeforeConnect };
    void OpenPart(Opening how, const std::vector<std::string>& deletedBeforeConnect = {}) {
        if (how == kBeforeConnect && app->AddinConnected()) app->UnloadAddin();
        part = app->OpenDocument(path);
        app->Activate(part);
        model.undo.clear();
        if (how == kBeforeConnect) {
            ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(part)));
            for (const std::string& name : deletedBeforeConnect) {
                app->DeleteFeature(part, name);
                model.features.erase(name);
                model.undo.emplace_back(name, MeshModel::kStored);
            }
            Connect();
            ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(part)));
            ASSERT_FALSE(Tracked(part)->IsMeshLoadPending());
        } else if (how == kRead) {
            ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(part)));
        }
        model.Attach();
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& [name, mesh] : model.features) names.push_back(name);
        return names;
    }
    // The mesh file as a sorted list of (name, mesh id); -1 for a mesh the model does not know.
    std::vector<std::pair<std::string, int>> FileNow() const {
        std::vector<std::pair<std::string, int>> out;
        LMX::StreamHolder holder;
        if (!holder.Open(MeshFileOf(path).string(), LMX::StreamHolder::kRead)) return out;
        std::vector<std::unique_ptr<LMX::LMXMeshExt>> owned;
        std::vector<LMX::LMXMeshExt*> read;
        std::string text;
        LMX::ReadLXBFile(&holder, [&] { return owned.emplace_back(std::make_unique<LMX::LMXMeshExt>()).get(); }, read, text);
        for (const LMX::LMXMeshExt* m : read) out.emplace_back(m->name, IdOf(m->vertices));
        std::sort(out.begin(), out.end());
        return out;
    }
    int IdOf(const std::vector<LMX::Vec3>& vertices) const {
        for (const auto& [id, p] : points)
            if (p == vertices) return id;
        return -1;
    }
    void Check(const std::string& when) {
        SCOPED_TRACE(when + "\nhistory:\n" + history);
        auto expected = model.file;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FileNow(), expected);
    }
    void CheckShown(const std::string& when) {
        SCOPED_TRACE(when + "\nhistory:\n" + history);
        for (const auto& [name, mesh] : model.features)
            EXPECT_EQ(IdOf(VerticesOf(part, name)), mesh == 0 ? -1 : mesh) << name;
    }
    void Save() {
        app->SaveDocument(part);
        if (app->AddinConnected()) model.Saved();
        Check("after a save");
    }
    void Reopen(Opening how) {
        Save();
        app->CloseDocument(part);
        OpenPart(how);
        if (how == kRead) CheckShown("reopened");
    }
    void Import(const std::string& name) {
        const int id = nextId++;
        const float z = 0.5f + 0.01f * float(id);
        StartImport({TriangleFile(name + ".stl", {0, 0, z}, {1, 0, z}, {0, 1, z})});
        AcceptAndRun();
        ASSERT_NE(Mesh(part, name), nullptr) << name;
        points[id] = Mesh(part, name)->mesh.vertices;
        model.features[name] = id;
    }
    void Rename(const std::string& from, const std::string& to) {
        app->RenameFeature(part, from, to);
        model.Rename(from, to, app->AddinConnected());
    }
    void Delete(const std::string& name) {
        app->DeleteFeature(part, name);
        model.Delete(name, app->AddinConnected());
    }
    bool CanUndo() const {
        return !model.undo.empty() && model.undo.back().second != MeshModel::kNoUndo &&
               !model.features.count(model.undo.back().first);
    }
    void Undo() {
        app->UndoDelete(part);
        model.Undo();
    }
    void RelinkOther() {
        Relink(part, otherFile);
        LetTheLoadRun(part);
        for (auto& [name, mesh] : model.features)
            if (mesh == 0 && otherMeshes.count(name)) mesh = otherMeshes[name];
    }
    // A host run without the add-in: P opened, these features renamed (to a new name) or deleted
    // (no new name), saved and closed; then the add-in connects again.
    void RunWithoutAddin(const std::vector<FeatureEdit>& edits) {
        Save();
        app->CloseDocument(part);
        app->UnloadAddin();
        part = app->OpenDocument(path);
        for (const FeatureEdit& e : edits) {
            if (e.to.empty()) Delete(e.from);
            else Rename(e.from, e.to);
        }
        Save();
        app->CloseDocument(part);
        Connect();
    }
    // Saved, reopened with its file read, saved again: every feature has the model's mesh.
    void Finish() {
        Reopen(kRead);
        Save();
        CheckShown("at the end");
    }

    std::filesystem::path path, otherFile;
    hostsim::Document* part = nullptr;
    MeshModel model;
    std::map<int, std::vector<LMX::Vec3>> points;
    std::map<std::string, int> otherMeshes;
    int nextId = 100;
    std::string history;
};

}  // namespace

// The histories that lost a mesh the user never deleted, gave a deleted mesh to another feature or
// grew the file; each ends with every feature's mesh as the model has it, through saves and reopens.
TEST_F(MeshHistoryTest, HistoriesThatLostOrMovedAMesh) {
    Connect();
    auto run = [&](const char* what, auto&& steps) {
        SCOPED_TRACE(what);
        history = what;
        SetUpPart(std::string("Row") + std::to_string(nextId));
        steps();
        Finish();
        app->CloseDocument(part);
        if (!app->AddinConnected()) Connect();
    };
    run("1: open before the add-in, A deleted, another scan imported as A, three runs", [&] {
        for (int runs = 0; runs < 3; ++runs) {
            OpenPart(kBeforeConnect);
            Delete("A");
            Import("A");
            Save();
            EXPECT_EQ(FileNow().size(), 3u);
            app->CloseDocument(part);
        }
        OpenPart(kRead);
    });
    for (Opening how : {kRead, kQueued})
        run(how == kRead ? "2: read: delete A, rename B to A, delete A, undo" : "2: load queued", [&] {
            OpenPart(how);
            Delete("A");
            Rename("B", "A");
            Delete("A");
            Undo();
            Save();
            if (how == kQueued) LetTheLoadRun(part);
            CheckShown("before reopening");
        });
    run("3: delete A, import another scan as A, delete it, undo", [&] {
        OpenPart(kRead);
        Delete("A");
        Import("A");
        Delete("A");
        Undo();
        CheckShown("after the undo");
    });
    auto renamedWithout = [&](Opening how) {
        OpenPart(kRead);
        RunWithoutAddin({{"A", "X"}});
        OpenPart(how);
    };
    run("4: A renamed to X without the add-in; B renamed to A, A deleted", [&] {
        renamedWithout(kRead);
        Rename("B", "A");
        Delete("A");
        Save();
    });
    run("5: as 4, B renamed to A then to Q; X renamed back to A", [&] {
        renamedWithout(kRead);
        Rename("B", "A");
        Rename("A", "Q");
        Save();
        Rename("X", "A");
        Save();
    });
    run("6: as 4, B deleted, X renamed to B, rebuild", [&] {
        renamedWithout(kRead);
        Delete("B");
        Rename("X", "B");
        app->Rebuild(part);
        Save();
    });
    run("7: as 4, attached at connect, X renamed back to A, Fix Broken Mesh Links with another file", [&] {
        renamedWithout(kBeforeConnect);
        Rename("X", "A");
        RelinkOther();
        Save();
    });
    run("the own file picked again after the read: a mesh the part holds under another name is not read twice", [&] {
        renamedWithout(kRead);
        Rename("B", "Z");
        Rename("X", "B");
        Relink(part, MeshFileOf(path));
        LetTheLoadRun(part);
        CheckShown("after the re-link");
        Save();
    });
    run("9: open before the add-in, A deleted, the add-in loaded, undo, Fix Broken Mesh Links with another file", [&] {
        OpenPart(kBeforeConnect, {"A"});
        Undo();
        RelinkOther();
        Save();
    });
    run("10: as 9, A renamed to D instead of the re-link; then B renamed to A", [&] {
        OpenPart(kBeforeConnect, {"A"});
        Undo();
        Rename("A", "D");
        Save();
        Rename("B", "A");
        Save();
    });
    run("11: as 9 with A and B deleted, the file read by the re-link before B's undo", [&] {
        OpenPart(kBeforeConnect, {"A", "B"});
        Undo();
        Relink(part, MeshFileOf(path));
        LetTheLoadRun(part);
        Undo();
        Save();
    });
    run("8: A deleted without the add-in; B renamed to A, saved, deleted, saved, undone", [&] {
        OpenPart(kRead);
        RunWithoutAddin({{"A", ""}});
        OpenPart(kQueued);
        Rename("B", "A");
        Save();
        Delete("A");
        Save();
        Undo();
        Save();
    });
}

namespace {

// Seeded histories of 6 to 15 edits on P, each checked against the model after every save and at
// the end; a failing seed prints its history.
class MeshHistoryModelTest : public MeshHistoryTest, public ::testing::WithParamInterface<int> {
protected:
    void RunSeed(unsigned seed) {
        std::mt19937 random(seed);
        auto pick = [&](size_t n) { return size_t(std::uniform_int_distribution<size_t>(0, n - 1)(random)); };
        auto chance = [&](int percent) { return int(pick(100)) < percent; };
        int fresh = 0;
        history = "seed " + std::to_string(seed) + ":";
        auto note = [&](const std::string& step) { history += "\n  " + step; };
        // A name no feature has: a new one, one a deleted feature had, one a carried mesh is stored
        // under, or one of the other part's file.
        auto freeName = [&] {
            std::vector<std::string> names;
            for (const auto& [name, mesh] : model.undo) names.push_back(name);
            for (const auto& [name, mesh] : model.carried) names.push_back(name);
            for (const char* n : {"A", "B", "C", "D"}) names.push_back(n);
            std::erase_if(names, [&](const std::string& n) { return model.features.count(n) > 0; });
            return names.empty() || chance(40) ? "n" + std::to_string(++fresh) : names[pick(names.size())];
        };
        auto someFeature = [&] { return Names()[pick(model.features.size())]; };
        const Opening openings[] = {kRead, kQueued, kBeforeConnect};
        const char* const openingNames[] = {"read", "load queued", "before the add-in connects"};
        SetUpPart("History" + std::to_string(seed));
        const Opening first = openings[pick(3)];
        note(std::string("opened, ") + openingNames[first]);
        // Opened before the add-in connects, a feature or two may be deleted before it does.
        std::vector<std::string> deleted, names = Names();
        if (first == kBeforeConnect && chance(50))
            for (size_t n = 1 + pick(2); deleted.size() < n;) {
                const size_t i = pick(names.size());
                deleted.push_back(names[i]);
                names.erase(names.begin() + std::ptrdiff_t(i));
                note("delete " + deleted.back() + " before the add-in connects");
            }
        OpenPart(first, deleted);
        const size_t events = 6 + pick(10);
        for (size_t i = 0; i < events && !HasFailure(); ++i) {
            const size_t kind = pick(12);
            const bool any = !model.features.empty();
            if (kind == 0) {
                const std::string name = freeName();
                note("import " + name);
                Import(name);
            } else if (kind <= 2 && any) {
                const std::string from = someFeature(), to = freeName();
                note("rename " + from + " to " + to);
                Rename(from, to);
            } else if (kind == 3 && model.features.size() >= 2) {
                const std::string a = someFeature();
                std::string b = someFeature();
                while (b == a) b = someFeature();
                const std::string t = "n" + std::to_string(++fresh);
                note("swap " + a + " and " + b);
                Rename(a, t);
                Rename(b, a);
                Rename(t, b);
            } else if (kind <= 5 && any) {
                const std::string name = someFeature();
                note("delete " + name);
                Delete(name);
            } else if (kind == 6 && CanUndo()) {
                note("undo (" + model.undo.back().first + ")");
                Undo();
            } else if (kind == 7) {
                note("rebuild");
                app->Rebuild(part);
            } else if (kind == 8) {
                if (chance(50)) {
                    note("Fix Broken Mesh Links, the part's own file");
                    Relink(part, MeshFileOf(path));
                    LetTheLoadRun(part);
                } else {
                    note("Fix Broken Mesh Links, another part's file");
                    RelinkOther();
                }
            } else if (kind == 9) {
                note("save");
                Save();
            } else if (kind == 10) {
                const Opening how = openings[pick(3)];
                note(std::string("save, close, reopen ") + openingNames[how]);
                Reopen(how);
            } else if (kind == 11) {
                std::vector<FeatureEdit> edits;
                for (size_t e = 0, n = 1 + pick(2); e < n && model.features.size() > edits.size(); ++e) {
                    std::string from = someFeature();
                    bool used = false;
                    for (const FeatureEdit& done : edits) used = used || done.to == from || done.from == from;
                    if (used) continue;
                    const std::string to = chance(30) ? std::string() : freeName();
                    for (const FeatureEdit& done : edits) used = used || (!to.empty() && done.to == to);
                    if (used) continue;
                    edits.push_back({from, to});
                    note("without the add-in: " + (edits.back().to.empty() ? "delete " + from : "rename " + from + " to " + edits.back().to));
                }
                // Each rename lands on a name free when it is made.
                for (const FeatureEdit& e : edits)
                    if (!e.to.empty() && model.features.count(e.to)) edits.clear();
                const Opening how = openings[pick(3)];
                note(std::string("reopened ") + openingNames[how]);
                RunWithoutAddin(edits);
                OpenPart(how);
            }
        }
        note("save, reopen, save");
        Finish();
        app->CloseDocument(part);
    }
};

}  // namespace

// 10 seeds a test, so that CTest runs the ranges side by side.
TEST_P(MeshHistoryModelTest, SeededHistoriesEndAsTheModelSays) {
    Connect();
    for (int seed = GetParam() * 10; seed < (GetParam() + 1) * 10 && !HasFailure(); ++seed) try {
            RunSeed(unsigned(seed));
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what() << "\nhistory:\n" << history;
        }
}
INSTANTIATE_TEST_SUITE_P(Seeds, MeshHistoryModelTest, ::testing::Range(0, 24));
