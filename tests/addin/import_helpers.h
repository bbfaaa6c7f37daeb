// Shared steps of the import, mesh-file and command tests: a part with an initialised view, the
// Import command with its file dialog answered, and the add-in's view of a document.
#pragma once

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "addin/document.h"
#include "addin/events.h"
#include "addin/globals.h"
#include "addin_fixture.h"
#include "formats/lxb_file.h"
#include "framework/stream_holder.h"
#include "pages/import_page.h"
#include "platform/gl/wgl.h"
#include "platform/win32/dialogs.h"
#include "viewer/entity.h"
#include "viewer/project.h"

namespace kelvane::test {

// The project text of a mesh file, read with the framework's own reader (null without one).
inline nlohmann::json ProjectText(const std::filesystem::path& file) {
    LMX::StreamHolder holder;
    if (!holder.Open(file.string(), std::ios::in | std::ios::binary)) return {};
    std::vector<std::unique_ptr<LMX::LMXMeshExt>> made;
    std::vector<LMX::LMXMeshExt*> meshes;
    std::string text;
    LMX::ReadLXBFile(
        &holder,
        [&] {
            made.push_back(std::make_unique<LMX::LMXMeshExt>());
            return made.back().get();
        },
        meshes, text);
    return text.empty() ? nlohmann::json() : nlohmann::json::parse(text);
}

// The x y z of every point line of a text point or OBJ file, read from its text in double (not by
// our readers, nor by a reader that keeps single precision): every line of three numbers or more,
// blanks or commas between them, the first line skipped where it is a PTS count, and of an OBJ
// only its "v" lines.
inline std::vector<std::array<double, 3>> TextCoordinates(const std::string& text, bool skipFirstLine, bool objVertices) {
    std::vector<std::array<double, 3>> out;
    std::istringstream lines(text);
    bool first = true;
    for (std::string line; std::getline(lines, line); first = false) {
        if (skipFirstLine && first) continue;
        if (objVertices) {
            if (!line.starts_with("v ")) continue;
            line.erase(0, 2);
        }
        std::replace(line.begin(), line.end(), ',', ' ');
        std::istringstream fields(line);
        fields.imbue(std::locale::classic());
        std::array<double, 3> p;
        if (fields >> p[0] >> p[1] >> p[2]) out.push_back(p);
    }
    return out;
}

class ImportTest : public AddinTest {
protected:
    void SetUp() override {
        AddinTest::SetUp();
        win32::sim::ClearRecords();
        // The import page's class toggle lasts for the process: each test starts with it off.
        KLV::ClassToggleState() = false;
    }

    // A part in the given length unit whose view has drawn once (the renderer is up).
    hostsim::Document* NewPart(const std::string& title = "Part", int unit = host::kUnitMillimetre) {
        hostsim::Document* part = app->NewDocument(host::kDocPart, title);
        part->lengthUnit = unit;
        EXPECT_TRUE(app->RunFrame(app->ActiveViewOf(part)));
        return part;
    }
    // Picks Import with the file dialog answering these paths.
    void StartImport(const std::vector<std::string>& paths) {
        win32::sim::QueueFileDialogAnswer(paths);
        ASSERT_EQ(app->RunCommand("ImportMesh"), com::S_OK);
    }
    // Accepts the open page and runs the frame that imports.
    void AcceptAndRun() {
        app->ClosePage(true);
        ASSERT_TRUE(app->RunFrame());
    }
    static KLV::CSwDocument* Tracked(hostsim::Document* doc) {
        KLV::CKLVEvents* events = KLV::Globals().eventSink;
        return events ? events->Find(static_cast<host::IModelDoc*>(doc)) : nullptr;
    }
    static std::vector<LMX::LMXEntity*> Meshes(hostsim::Document* doc) {
        std::vector<LMX::LMXEntity*> out;
        KLV::CSwDocument* d = Tracked(doc);
        if (d && d->mainProject)
            for (LMX::LMXEntityBase* e : d->mainProject->entities) out.push_back(static_cast<LMX::LMXEntity*>(e));
        return out;
    }
    static LMX::LMXEntity* Mesh(hostsim::Document* doc, const std::string& name) {
        for (LMX::LMXEntity* e : Meshes(doc))
            if (e->GetName() == name) return e;
        return nullptr;
    }
    static std::vector<std::string> FeatureNames(hostsim::Document* doc) {
        std::vector<std::string> names;
        for (auto& f : doc->features)
            if (f->macro) names.push_back(com::Utf16ToUtf8(f->name));
        return names;
    }
    // Fix Broken Mesh Links on the part, picking `file`.
    void Relink(hostsim::Document* part, const std::filesystem::path& file) {
        app->Activate(part);
        ASSERT_EQ(app->RunCommand("Settings"), com::S_OK);
        win32::sim::QueueFileDialogAnswer({file.string()});
        app->PressButton("Fix Broken Mesh Links");
        app->ClosePage(false);
    }
    // Runs a queued load as the host does: a frame of the part's view (which a queued load resets),
    // then the view's next activation.
    void LetTheLoadRun(hostsim::Document* part) {
        hostsim::View* view = app->ActiveViewOf(part);
        ASSERT_TRUE(app->RunFrame(view));
        wgl::wglMakeCurrent(view->Dc(), view->Context());
        view->Fire(host::kModelViewEvents, host::view_event::Activate);
        ASSERT_TRUE(app->RunFrame(view));
    }
    // The tetrahedron written by assimp (corners (0,0,0), (1.5,0,0), (0,2.25,0), (0.1,-0.2,3.125)).
    static std::string Tetra() { return FixturePath("stl/assimp_binary.stl"); }
    // An ASCII STL of one triangle.
    std::string TriangleFile(const std::string& name, LMX::Vec3 a, LMX::Vec3 b, LMX::Vec3 c) const {
        auto v = [](LMX::Vec3 p) {
            return "vertex " + std::to_string(p.x) + " " + std::to_string(p.y) + " " + std::to_string(p.z) + "\n";
        };
        const std::string path = tempFile(name);
        WriteFileText(path, "solid t\nfacet normal 0 0 1\nouter loop\n" + v(a) + v(b) + v(c) +
                                "endloop\nendfacet\nendsolid t\n");
        return path;
    }
};

}  // namespace kelvane::test
