// Saved camera views through the simulated host: each part keeps the views its mesh file holds and
// those made in it, in one host process where parts are opened, switched, saved, closed and opened
// again; a save writes the part's own views only.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "addin/host_queries.h"
#include "import_helpers.h"
#include "viewer/saved_views.h"

using namespace kelvane::test;
using nlohmann::json;

namespace {

std::vector<std::string> Names(const LMX::LMXProjectView& views) {
    std::vector<std::string> names;
    for (const LMX::LMXViewEntity* v : views.GetEntities()) names.push_back(v->name);
    return names;
}

// The names of the saved views in a mesh file's project text (its first element is the counter).
std::vector<std::string> StoredViewNames(const std::filesystem::path& meshFile) {
    const json text = ProjectText(meshFile);
    std::vector<std::string> names;
    if (text.is_object() && text.contains("Cameras"))
        for (size_t i = 1; i < text["Cameras"].size(); ++i) names.push_back(text["Cameras"][i].value("mName", ""));
    return names;
}

class SavedViewsTest : public ImportTest {
protected:
    LMX::LMXProjectView& ViewsOf(hostsim::Document* doc) {
        KLV::CSwDocument* tracked = Tracked(doc);
        EXPECT_NE(tracked, nullptr);
        static LMX::LMXProjectView none;
        return tracked ? tracked->SavedViews() : none;
    }
    // A part with one imported scan and these saved views, saved as "<title>.part"; closed.
    std::filesystem::path MakePart(const std::string& title, const std::vector<std::string>& views) {
        hostsim::Document* part = NewPart(title);
        StartImport({Tetra()});
        AcceptAndRun();
        for (const std::string& name : views) ViewsOf(part).AddView()->name = name;
        const std::filesystem::path file = tempDir() / (title + ".part");
        app->SaveDocument(part, file);
        app->CloseDocument(part);
        EXPECT_EQ(StoredViewNames(MeshFileOf(file)), views);
        return file;
    }
    // Opens a saved part and draws its view, which reads its mesh file.
    hostsim::Document* Open(const std::filesystem::path& file) {
        hostsim::Document* part = app->OpenDocument(file);
        EXPECT_NE(part, nullptr);
        if (part) {
            EXPECT_TRUE(app->RunFrame(app->ActiveViewOf(part)));
        }
        return part;
    }
    static std::filesystem::path MeshFileOf(const std::filesystem::path& part) {
        std::filesystem::path f = part;
        return f.replace_extension(".lxb");
    }
    const std::vector<std::string> frontTop{"Front", "Top"};
};

}  // namespace

TEST_F(SavedViewsTest, APartReopenedInOneSessionKeepsItsOwnViews) {
    Connect();
    const std::filesystem::path p = MakePart("P", frontTop);

    // Opened and closed five times, saved as another file after the first, third and fifth open.
    for (int open = 1; open <= 5; ++open) {
        SCOPED_TRACE("open " + std::to_string(open));
        hostsim::Document* part = Open(p);
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(Names(ViewsOf(part)), frontTop);
        if (open % 2 == 1) {
            const std::filesystem::path copy = tempDir() / ("P" + std::to_string(open) + ".part");
            app->SaveDocument(part, copy);
            EXPECT_EQ(StoredViewNames(MeshFileOf(copy)), frontTop);
        }
        app->CloseDocument(part);
    }

    // Opened, saved in place and closed eight times: the file keeps its two views and its size.
    const auto size = std::filesystem::file_size(MeshFileOf(p));
    for (int cycle = 0; cycle < 8; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        hostsim::Document* part = Open(p);
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(Names(ViewsOf(part)), frontTop);
        app->SaveDocument(part);
        app->CloseDocument(part);
        EXPECT_EQ(StoredViewNames(MeshFileOf(p)), frontTop);
    }
    EXPECT_EQ(std::filesystem::file_size(MeshFileOf(p)), size);

    // A new part saved after P was open and closed holds no view.
    hostsim::Document* fresh = NewPart("Fresh");
    StartImport({Tetra()});
    AcceptAndRun();
    EXPECT_TRUE(ViewsOf(fresh).GetEntities().empty());
    app->SaveDocument(fresh, tempDir() / "Fresh.part");
    const json text = ProjectText(tempDir() / "Fresh.lxb");
    ASSERT_TRUE(text.is_object());
    EXPECT_FALSE(text.contains("Cameras")) << text["Cameras"].dump();
}

TEST_F(SavedViewsTest, TwoOpenPartsEachSaveAndShowTheirOwnViews) {
    Connect();
    const std::filesystem::path p = MakePart("P", frontTop), q = MakePart("Q", {"Side"});
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        hostsim::Document* partP = Open(p);
        hostsim::Document* partQ = Open(q);
        ASSERT_TRUE(partP && partQ);
        // Switching between them, the view list shows the drawn part's views.
        for (hostsim::Document* part : {partP, partQ, partP}) {
            app->Activate(part);
            ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(part)));
            EXPECT_EQ(KLV::GetActiveDocumentViews(), &ViewsOf(part));
        }
        // A view made in Q is Q's alone.
        app->Activate(partQ);
        if (round == 1) ViewsOf(partQ).AddView()->name = "Iso";
        const std::vector<std::string> qViews =
            round >= 1 ? std::vector<std::string>{"Side", "Iso"} : std::vector<std::string>{"Side"};
        // Saved while the other part is active: each file holds its own part's views.
        app->SaveDocument(partP);
        app->Activate(partP);
        app->SaveDocument(partQ);
        EXPECT_EQ(Names(ViewsOf(partP)), frontTop);
        EXPECT_EQ(Names(ViewsOf(partQ)), qViews);
        EXPECT_EQ(StoredViewNames(MeshFileOf(p)), frontTop);
        EXPECT_EQ(StoredViewNames(MeshFileOf(q)), qViews);
        app->CloseDocument(round % 2 ? partP : partQ);
        app->CloseDocument(round % 2 ? partQ : partP);
    }
}

TEST_F(SavedViewsTest, AFileWithRepeatedViewsReadsAsItHolds) {
    Connect();
    // A file written before, whose views a session repeated: they are the part's as stored.
    const std::vector<std::string> repeated{"Front", "Top", "Front", "Top"};
    const std::filesystem::path p = MakePart("P", repeated);
    for (int cycle = 0; cycle < 2; ++cycle) {
        hostsim::Document* part = Open(p);
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(Names(ViewsOf(part)), repeated);
        app->SaveDocument(part);
        app->CloseDocument(part);
        EXPECT_EQ(StoredViewNames(MeshFileOf(p)), repeated);
    }
}

TEST_F(SavedViewsTest, AnImportedMeshFileGivesItsViewsToThePartItIsImportedInto) {
    Connect();
    const std::filesystem::path p = MakePart("P", frontTop);
    hostsim::Document* partP = Open(p);
    hostsim::Document* other = NewPart("Other");
    ASSERT_TRUE(partP && other);
    StartImport({MeshFileOf(p).string()});
    AcceptAndRun();
    EXPECT_EQ(Names(ViewsOf(other)), frontTop);
    EXPECT_EQ(Names(ViewsOf(partP)), frontTop);  // P's own, not doubled by the import
    app->SaveDocument(other, tempDir() / "Other.part");
    app->SaveDocument(partP);
    EXPECT_EQ(StoredViewNames(tempDir() / "Other.lxb"), frontTop);
    EXPECT_EQ(StoredViewNames(MeshFileOf(p)), frontTop);
}
