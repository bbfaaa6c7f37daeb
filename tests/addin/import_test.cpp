#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <locale>
#include <sstream>

#include <nlohmann/json.hpp>

#include "addin/settings.h"
#include "formats/format_registry.h"
#include "formats/las_format.h"
#include "framework/import_state.h"
#include "import_helpers.h"
#include "pages/import_page.h"
#include "pages/page_host.h"
#include "viewer/import_export.h"

using namespace kelvane::test;

namespace {

std::vector<std::string> Texts(const std::vector<host::Text>& items) {
    std::vector<std::string> out;
    for (auto& t : items) out.push_back(com::Utf16ToUtf8(t));
    return out;
}

hostsim::PageGroup* Group(hostsim::Page* page, const std::string& caption) {
    for (auto& g : page->groups)
        if (com::Utf16ToUtf8(g->caption) == caption) return g.Get();
    return nullptr;
}

}  // namespace

TEST_F(ImportTest, PageShowsTheControlsWithTheDocumentUnitAndTheStoredOptions) {
    Connect();
    KLV::KLVSettings::Instance().centerOnImport = true;
    KLV::KLVSettings::Instance().flipYAndZOnImport = true;
    NewPart("Metric", host::kUnitMetre);
    StartImport({Tetra()});
    hostsim::Page* page = app->OpenPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(com::Utf16ToUtf8(page->title), "Import Mesh");
    EXPECT_EQ(page->options, 7);
    ASSERT_NE(Group(page, "Import Options"), nullptr);
    ASSERT_NE(Group(page, "Advanced"), nullptr);
    EXPECT_EQ(Group(page, "Geospatial"), nullptr);

    hostsim::PageControl* units = app->FindControl("File Units", host::kControlCombobox);
    EXPECT_EQ(Texts(units->items), (std::vector<std::string>{"in - inches", "ft - foot", "mm - millimeter",
                                                             "cm - centimeter", "m - meter (default)", "km - kilometer"}));
    EXPECT_EQ(units->selection, 4);
    struct Box {
        const char* caption;
        int id;
        bool checked;
        const char* group;
    };
    for (const Box& b : {Box{"Center on Import", 1, true, "Import Options"}, Box{"Top of Feature Tree", 2, false, "Import Options"},
                         Box{"Generate Normals", 3, false, "Advanced"}, Box{"Flip Y and Z axis", 4, true, "Advanced"},
                         Box{"Do not prompt anymore", 0, false, "Advanced"}}) {
        hostsim::PageControl* c = app->FindControl(b.caption, host::kControlCheckbox);
        EXPECT_EQ(c->id, b.id) << b.caption;
        EXPECT_EQ(c->checked, b.checked) << b.caption;
        EXPECT_EQ(com::Utf16ToUtf8(c->group), b.group) << b.caption;
    }
    EXPECT_EQ(com::Utf16ToUtf8(app->FindControl("Do not prompt anymore")->tooltip), "Go to Settings Tab to undo");
    EXPECT_TRUE(InOrder(LogText(), {"Files chosen: 1", "Initializing Page: Import Mesh"}));
    EXPECT_EQ(app->PageHelp(), -1);
    ASSERT_FALSE(win32::sim::ShellCalls().empty());
    EXPECT_NE(win32::sim::ShellCalls().back().file.find("?tab=t.0#heading=h.sf2t0t22r8sf"), std::string::npos);

    // Cancelling imports nothing and writes no settings; the next page shows the plain texts with
    // the first page's unit current.
    const std::string settingsBefore = ReadFileText(SettingsFile());
    app->ClosePage(false);
    ASSERT_TRUE(app->RunFrame());
    EXPECT_TRUE(Meshes(app->Active()).empty());
    EXPECT_EQ(ReadFileText(SettingsFile()), settingsBefore);
    StartImport({Tetra()});
    units = app->FindControl("File Units", host::kControlCombobox);
    EXPECT_EQ(com::Utf16ToUtf8(units->items[4]), "m - meter");
    EXPECT_EQ(units->selection, 4);
}

TEST_F(ImportTest, UnitOutsideTheTableProposesMillimetres) {
    Connect();
    NewPart("Micro", host::kUnitMicron);
    StartImport({Tetra()});
    hostsim::PageControl* units = app->FindControl("File Units", host::kControlCombobox);
    EXPECT_EQ(units->selection, 2);
    for (auto& item : units->items) EXPECT_EQ(com::Utf16ToUtf8(item).find("(default)"), std::string::npos);
}

TEST_F(ImportTest, FileUnitWarningNeedsAUnitFarBelowTheDocumentUnit) {
    // The warning asks for a file unit below a ten-thousandth of the document unit: millimetres
    // in a metre or foot document and inches in a micron document stay silent.
    struct Case {
        int documentUnit;
        int item;
    };
    Connect();
    for (const Case& c : {Case{host::kUnitMetre, 2}, Case{host::kUnitFoot, 2}, Case{host::kUnitMicron, 0}}) {
        SCOPED_TRACE(c.item);
        NewPart("P", c.documentUnit);
        StartImport({Tetra()});
        const size_t before = app->Notifications().size();
        app->SelectComboItem("File Units", c.item);
        EXPECT_EQ(app->Notifications().size(), before);
        app->ClosePage(false);
    }
}

TEST_F(ImportTest, AcceptedPageImportsWithUnitsAndOptionsAndInsertsTheFeature) {
    Connect();
    hostsim::Document* part = NewPart();
    StartImport({Tetra()});
    app->SelectComboItem("File Units", 3);  // centimetres
    app->SetCheckbox("Center on Import", true);
    app->SetCheckbox("Flip Y and Z axis", true);
    AcceptAndRun();

    EXPECT_EQ(FeatureNames(part), std::vector<std::string>{"assimp_binary"});
    LMX::LMXEntity* mesh = Mesh(part, "assimp_binary");
    ASSERT_NE(mesh, nullptr);
    EXPECT_TRUE(mesh->draw);
    ASSERT_EQ(mesh->mesh.faces.size(), 4u);
    // Centred, then scaled to metres (0.01 per centimetre), then Y and Z swapped.
    const LMX::Vec3 size = mesh->mesh.boxMax - mesh->mesh.boxMin;
    EXPECT_NEAR(size.x, 0.015, 1e-6);
    EXPECT_NEAR(size.y, 0.03125, 1e-6);
    EXPECT_NEAR(size.z, 0.0245, 1e-6);
    const LMX::Vec3 centre = (mesh->mesh.boxMax + mesh->mesh.boxMin) * 0.5f;
    EXPECT_NEAR(LMX::Length(centre), 0.0, 1e-6);

    hostsim::Feature* feature = part->FindFeature(u"assimp_binary").Get();
    ASSERT_TRUE(feature && feature->macro);
    EXPECT_EQ(com::Utf16ToUtf8(feature->macro->progId), "KLV.ComFeature");
    EXPECT_EQ(feature->macro->paramNames, std::vector<host::Text>{u"Kelvadd"});
    EXPECT_EQ(feature->macro->paramTypes, std::vector<int>{2});
    EXPECT_EQ(feature->macro->paramValues, std::vector<host::Text>{u"1"});
    ASSERT_EQ(feature->macro->dimValues.size(), 3u);
    EXPECT_NEAR(feature->macro->dimValues[1], 0.03125, 1e-6);
    ASSERT_EQ(feature->macro->icons.size(), 3u);
    EXPECT_NE(com::Utf16ToUtf8(feature->macro->icons[0]).find("icons/MeshIconDefault.bmp"), std::string::npos);

    // The flags were saved, the unit was not; the mesh went to the GPU once uploads ran again.
    const nlohmann::json stored = nlohmann::json::parse(ReadFileText(SettingsFile()));
    const std::string text = stored.dump();
    EXPECT_NE(text.find("\"KLV_CenterOnImport\":true"), std::string::npos);
    EXPECT_NE(text.find("\"KLV_FlipYAndZOnImport\":true"), std::string::npos);
    EXPECT_EQ(text.find("FileUnits"), std::string::npos);
    EXPECT_NE(mesh->gpu[0], nullptr);
    EXPECT_EQ(KLV::LastFileUnits(), 3);
    EXPECT_TRUE(InOrder(LogText(), {"Importing Meshes...", "AppFileRead took ", "AppImportOptionsExec took ",
                                    "Inserted Macro Feature", "Importing Meshes done. Import Options: 1, 0, 1, 0.010000",
                                    "InsertMacroFeature took "}));

    // The next page of the process shows the unit of this run.
    StartImport({Tetra()});
    EXPECT_EQ(app->FindControl("File Units", host::kControlCombobox)->selection, 3);
}

TEST_F(ImportTest, MeshesAreDrawnAfterTheImport) {
    Connect();
    hostsim::Document* part = NewPart();
    hostsim::View* view = app->ActiveViewOf(part);
    StartImport({FixturePath("formats/open3d_pyramid_binary.ply")});
    AcceptAndRun();
    ASSERT_TRUE(app->RunFrame(view));
    int w = 0, h = 0;
    const std::vector<std::uint8_t> px = view->ReadPixels(&w, &h);
    ASSERT_FALSE(px.empty());
    auto background = [&](int x, int y) {
        const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 4;
        return std::abs(px[i] - 209) <= 2 && std::abs(px[i + 1] - 217) <= 2 && std::abs(px[i + 2] - 230) <= 2;
    };
    EXPECT_TRUE(background(2, 2));
    int covered = 0;
    for (int y = 0; y < h; y += 4)
        for (int x = 0; x < w; x += 4) covered += background(x, y) ? 0 : 1;
    // Zoomed to the pyramid: it covers a good part of the view.
    EXPECT_GT(covered, (w / 4) * (h / 4) / 20);
}

TEST_F(ImportTest, SeveralFilesEachGetAFeatureAndOnlyTheLastMovesToTheTop) {
    Connect();
    hostsim::Document* part = NewPart();
    std::filesystem::create_directories(tempDir() / "a");
    std::filesystem::create_directories(tempDir() / "b");
    std::filesystem::copy_file(Tetra(), tempDir() / "a" / "tetra.stl");
    std::filesystem::copy_file(FixturePath("stl/open3d_binary.stl"), tempDir() / "b" / "tetra.stl");
    const std::string cloud = FixturePath("formats/open3d_points_binary.ply");
    StartImport({(tempDir() / "a" / "tetra.stl").string(), (tempDir() / "b" / "tetra.stl").string(), cloud});
    app->SetCheckbox("Top of Feature Tree", true);
    AcceptAndRun();
    const std::vector<std::string> names = FeatureNames(part);
    ASSERT_EQ(names.size(), 3u);
    // The host made the second name unique; the mesh took the host's name.
    EXPECT_EQ(names[0], "open3d_points_binary");
    EXPECT_EQ(names[1], "tetra");
    EXPECT_NE(names[2], "tetra");
    for (const std::string& n : names) EXPECT_NE(Mesh(part, n), nullptr) << n;
    EXPECT_EQ(Meshes(part).size(), 3u);
}

TEST_F(ImportTest, FileWithoutMeshDataShowsImportErrorAndCleansUp) {
    Connect();
    hostsim::Document* part = NewPart();
    const std::string bad = tempFile("damaged.stl");
    WriteFileText(bad, "solid nothing here\nthis is not a facet\n");
    StartImport({bad, tempFile("missing.ply")});
    AcceptAndRun();
    const auto boxes = win32::sim::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Import Error");
    EXPECT_EQ(boxes[0].text, "Error reading file.\nPlease make sure the path only contains UTF-8 characters and the file "
                             "contains mesh or point cloud data.");
    EXPECT_NE(boxes[0].type & win32::MB_ICONERROR, 0u);
    EXPECT_TRUE(FeatureNames(part).empty());
    EXPECT_FALSE(KLV::Globals().progressWindow.Running());
    // Uploads were resumed: the next import's mesh reaches the GPU.
    StartImport({Tetra()});
    AcceptAndRun();
    LMX::LMXEntity* mesh = Mesh(part, "assimp_binary");
    ASSERT_NE(mesh, nullptr);
    EXPECT_NE(mesh->gpu[0], nullptr);
}

TEST_F(ImportTest, PromptSwitchedOffImportsMillimetresWithoutAPage) {
    Connect();
    KLV::KLVSettings::Instance().disableImportPrompt = true;
    hostsim::Document* part = NewPart("Metric", host::kUnitMetre);
    // A cancelled dialog queues nothing, whatever the prompt setting says.
    StartImport({});
    EXPECT_EQ(app->OpenPage(), nullptr);
    EXPECT_TRUE(KLV::Globals().RenderTaskQueue.empty());

    StartImport({Tetra()});
    EXPECT_EQ(app->OpenPage(), nullptr);
    ASSERT_TRUE(app->RunFrame());
    LMX::LMXEntity* mesh = Mesh(part, "assimp_binary");
    ASSERT_NE(mesh, nullptr);
    EXPECT_NEAR(mesh->mesh.boxMax.x - mesh->mesh.boxMin.x, 0.0015, 1e-7);  // 1.5 mm
}

TEST_F(ImportTest, FarFromOriginIsRaisedOnlyBeyondTenThousandUnits) {
    struct Case {
        float x;
        bool raised;
    };
    Connect();
    int n = 0;
    for (const Case& c : {Case{10000.0f, false}, Case{10000.5f, true}}) {
        SCOPED_TRACE(c.x);
        NewPart("P" + std::to_string(n), host::kUnitMetre);
        const std::string file = TriangleFile("far" + std::to_string(n++) + ".stl", {c.x - 0.25f, -0.25f, 0},
                                              {c.x + 0.25f, -0.25f, 0}, {c.x, 0.25f, 0});
        StartImport({file});
        app->SelectComboItem("File Units", 4);  // metres: the coordinates stay as they are
        const size_t before = app->Notifications().size();
        AcceptAndRun();
        bool far = false;
        for (size_t i = before; i < app->Notifications().size(); ++i) {
            const auto& shown = app->Notifications()[i];
            if (com::Utf16ToUtf8(shown.title) != "Far From Origin") continue;
            far = true;
            EXPECT_EQ(com::Utf16ToUtf8(shown.message),
                      "The imported data is very far from the origin. Recenter for a smooth experience.");
            EXPECT_EQ(shown.severity, 2);
        }
        EXPECT_EQ(far, c.raised);
    }
}

TEST_F(ImportTest, LasFileInAnyLetterCaseShowsTheClassesAndTheirFilterIsApplied) {
    SKIP_WITHOUT_SHARED_FIXTURES();
    Connect();
    NewPart();
    const std::filesystem::path las = tempDir() / "SCAN.LAS";
    std::filesystem::copy_file(SharedFixturePath("las/simple.las"), las);
    StartImport({las.string()});
    hostsim::Page* page = app->OpenPage();
    hostsim::PageGroup* geospatial = Group(page, "Geospatial");
    ASSERT_NE(geospatial, nullptr);
    EXPECT_FALSE(geospatial->expanded);
    int classes = 0;
    for (auto& c : page->controls)
        if (com::Utf16ToUtf8(c->group) == "Geospatial" && c->type == host::kControlCheckbox) {
            EXPECT_EQ(c->id, classes + 5);
            EXPECT_TRUE(c->checked);
            ++classes;
        }
    EXPECT_EQ(classes, 19);
    EXPECT_EQ(com::Utf16ToUtf8(app->FindControl("#22", host::kControlCheckbox)->caption), "17 - Bridge Deck");
    // The first press clears every class, the second ticks them again; then class 2 alone.
    app->PressButton("Toggle All Classes");
    for (int id = 5; id < 24; ++id) EXPECT_FALSE(app->FindControl("#" + std::to_string(id), host::kControlCheckbox)->checked);
    app->PressButton("Toggle All Classes");
    EXPECT_TRUE(app->FindControl("#7", host::kControlCheckbox)->checked);
    app->PressButton("Toggle All Classes");
    app->SetCheckbox("2 - Ground", true);
    AcceptAndRun();

    // The run read the file with class 2 alone: the same points as a read with that filter.
    LMX::MeshFormat lasFormat;
    LMX::MeshFormatRegistry::Register(LMX::MakeLASFormat(lasFormat));
    LMX::ImportSourceState& side = LMX::ImportSourceState::Instance();
    side.lasClassFilter.assign(19, false);
    side.lasClassFilter[2] = true;
    std::vector<LMX::LMXEntity*> ground;
    ASSERT_TRUE(LMX::ImportMeshFile(las.string(), ground));
    side.lasClassFilter.assign(19, true);
    std::vector<LMX::LMXEntity*> all;
    ASSERT_TRUE(LMX::ImportMeshFile(las.string(), all));
    ASSERT_LT(ground.front()->mesh.vertices.size(), all.front()->mesh.vertices.size());
    const std::vector<LMX::LMXEntity*> imported = Meshes(app->Active());
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_EQ(imported.front()->mesh.vertices.size(), ground.front()->mesh.vertices.size());
}

TEST_F(ImportTest, RefusedFeatureIsReportedToTheUser) {
    Connect();
    hostsim::Document* part = NewPart();
    part->refuseMacroFeatures = true;
    StartImport({Tetra()});
    AcceptAndRun();
    bool reported = false;
    for (const auto& shown : app->Notifications())
        if (com::Utf16ToUtf8(shown.title) == "Mesh Feature Not Inserted") {
            reported = true;
            EXPECT_EQ(shown.severity, 3);
            EXPECT_NE(com::Utf16ToUtf8(shown.message).find("'assimp_binary'"), std::string::npos);
        }
    EXPECT_TRUE(reported);
    EXPECT_NE(LogText().find("InsertMeshMacroFeatures: the host refused the feature of 'assimp_binary'"), std::string::npos);
}

// The Import page of a part that closes goes with the part, whether the host closes the page
// first or its close notification reaches the add-in while the page still shows (an OK pressed
// then is late); and an import accepted just before the part closes, with no view that could run
// it before, does nothing afterwards. The scan lands nowhere, neither in the part created next nor
// later.
TEST_F(ImportTest, ClosingThePartEndsItsImportPageAndImportsNothing) {
    Connect();
    auto expectNothingLandsInTheNextPart = [&] {
        hostsim::Document* next = NewPart("Next");
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(app->RunFrame());
        EXPECT_TRUE(FeatureNames(next).empty());
        EXPECT_TRUE(Meshes(next).empty());
        EXPECT_TRUE(KLV::Globals().RenderTaskQueue.empty());
        EXPECT_EQ(LogText().find("Importing Meshes..."), std::string::npos);
        app->CloseDocument(next);
    };
    for (const bool notifiedFirst : {false, true}) {
        SCOPED_TRACE(notifiedFirst ? "notification first" : "host closes the page");
        hostsim::Document* part = NewPart("Part");
        hostsim::Document* other = NewPart("Other");
        app->Activate(part);
        StartImport({Tetra()});
        ASSERT_NE(app->OpenPage(), nullptr);
        // Closing another part leaves the page open.
        app->CloseDocument(other);
        ASSERT_NE(app->OpenPage(), nullptr);
        if (notifiedFirst) {
            part->RaiseDocEvent(host::doc_event::Destroy);
            app->ClosePage(true);
        }
        app->CloseDocument(part);
        EXPECT_EQ(app->OpenPage(), nullptr);
        EXPECT_THROW(app->ClosePage(true), hostsim::HostError);
        EXPECT_EQ(KLV::Globals().pageHost->handler, nullptr);
        expectNothingLandsInTheNextPart();
    }
    {
        SCOPED_TRACE("accepted before the close");
        hostsim::Document* part = app->NewDocument(host::kDocPart, "Part");
        StartImport({Tetra()});
        app->ClosePage(true);
        app->CloseDocument(part);
        expectNothingLandsInTheNextPart();
    }
}

namespace {

// Survey points in map coordinates (x 512 km, y 5,412 km), in micrometres so that their digits are
// written exactly in metres and in millimetres; two triangles over them.
constexpr long long kSurveyMicrons[4][3] = {{512345678000, 5412345678000, 312500000},
                                            {512346912000, 5412345434000, 312617000},
                                            {512345133000, 5412346901000, 312388000},
                                            {512346455000, 5412346229000, 313004000}};
constexpr int kSurveyTriangles[2][3] = {{0, 1, 2}, {1, 3, 2}};

// The coordinate as a file writes it: metres or millimetres with three decimals.
std::string SurveyDigits(long long microns, bool millimetres) {
    const long long perUnit = millimetres ? 1000 : 1000000, thousandths = perUnit / 1000;
    const long long whole = microns / perUnit, rest = (microns % perUnit) / thousandths;
    std::string decimals = std::to_string(rest);
    decimals.insert(0, 3 - decimals.size(), '0');
    return std::to_string(whole) + "." + decimals;
}

// The survey as each text format writes it, its numbers in metres or millimetres.
std::string SurveyText(const std::string& extension, bool millimetres) {
    auto point = [&](int i, const char* separator) {
        return SurveyDigits(kSurveyMicrons[i][0], millimetres) + separator +
               SurveyDigits(kSurveyMicrons[i][1], millimetres) + separator + SurveyDigits(kSurveyMicrons[i][2], millimetres);
    };
    std::string text;
    if (extension == "stl") {
        text = "solid survey\n";
        for (const auto& t : kSurveyTriangles) {
            text += "facet normal 0 0 1\nouter loop\n";
            for (int k : t) text += "vertex " + point(k, " ") + "\n";
            text += "endloop\nendfacet\n";
        }
        return text + "endsolid survey\n";
    }
    if (extension == "ply")
        text = "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
               "element face 2\nproperty list uchar int vertex_indices\nend_header\n";
    if (extension == "pts") text = "4\n";
    for (int i = 0; i < 4; ++i) {
        if (extension == "obj") text += "v ";
        text += point(i, extension == "csv" ? "," : extension == "txt" ? "\t" : " ");
        text += extension == "pts" ? " 0.5 10 20 30\n" : "\n";
    }
    for (const auto& t : kSurveyTriangles) {
        if (extension == "obj") text += "f " + std::to_string(t[0] + 1) + " " + std::to_string(t[1] + 1) + " " + std::to_string(t[2] + 1) + "\n";
        if (extension == "ply") text += "3 " + std::to_string(t[0]) + " " + std::to_string(t[1]) + " " + std::to_string(t[2]) + "\n";
    }
    return text;
}

}  // namespace

// Survey points far from the origin in every reader of coordinates written as text (ASC, CSV,
// TXT, PTS, OBJ, text STL, text PLY, whose header says float), in metres and in millimetres: the
// import keeps the far offset as the mesh's placement, and the placement plus the vertices, in
// double, lie within 0.02 mm of the file's own digits; with Center on Import, the points keep
// their spacing to 0.02 mm.
TEST_F(ImportTest, FarCoordinatesInTextFilesKeepTheirDigits) {
    constexpr int kMetres = 4, kMillimetres = 2;
    Connect();
    for (const bool millimetres : {false, true}) {
        hostsim::Document* part = NewPart(millimetres ? "Millimetres" : "Metres",
                                          millimetres ? host::kUnitMillimetre : host::kUnitMetre);
        for (const char* extension : {"asc", "csv", "txt", "pts", "obj", "stl", "ply"})
            for (const bool centre : {false, true}) {
                const std::string name = std::string("survey ") + extension + (millimetres ? " mm" : " m") + (centre ? " centred" : "");
                SCOPED_TRACE(name);
                const std::string path = tempFile(name + "." + extension);
                WriteFileText(path, SurveyText(extension, millimetres));
                const size_t before = Meshes(part).size();
                StartImport({path});
                app->SelectComboItem("File Units", millimetres ? kMillimetres : kMetres);
                app->SetCheckbox("Center on Import", centre);
                AcceptAndRun();
                const std::vector<LMX::LMXEntity*> meshes = Meshes(part);
                ASSERT_EQ(meshes.size(), before + 1) << LogText();
                const LMX::LMXMeshExt& mesh = meshes.back()->mesh;
                ASSERT_EQ(mesh.vertices.size(), 4u);
                // Where the mesh puts each vertex, in metres (no rotation is applied on import).
                std::vector<std::array<double, 3>> placed, expected;
                for (const LMX::Vec3& v : mesh.vertices)
                    placed.push_back({double(mesh.translation.x) + v.x, double(mesh.translation.y) + v.y,
                                      double(mesh.translation.z) + v.z});
                for (const auto& p : kSurveyMicrons) expected.push_back({p[0] * 1e-6, p[1] * 1e-6, p[2] * 1e-6});
                if (centre) {
                    // Centred: both sets about their own mean, which keeps the spacing.
                    for (auto* set : {&placed, &expected}) {
                        std::array<double, 3> mean{};
                        for (const auto& p : *set)
                            for (int a = 0; a < 3; ++a) mean[a] += p[a] / 4;
                        for (auto& p : *set)
                            for (int a = 0; a < 3; ++a) p[a] -= mean[a];
                    }
                }
                // Each file point has a vertex within 0.02 mm (a text STL's corners are welded).
                for (const auto& e : expected) {
                    double nearest = HUGE_VAL;
                    for (const auto& p : placed)
                        nearest = std::min(nearest, std::hypot(p[0] - e[0], p[1] - e[1], p[2] - e[2]));
                    EXPECT_LT(nearest, 2e-5) << e[0] << " " << e[1] << " " << e[2];
                }
            }
        app->CloseDocument(part);
    }
}

namespace {

// A file of points near the origin and points 500 km away, in micrometres: `nearCount` points about
// (1.2 m, 2.3 m, 0.3 m) and `far` points about (500 km, 300 km, 123 m), the near ones first or
// the far ones first.
std::vector<std::array<long long, 3>> NearAndFar(size_t nearCount, size_t farCount, bool nearFirst) {
    std::vector<std::array<long long, 3>> nearPoints, farPoints;
    // Whole millimetres: a file in metres writes them with three decimals (SurveyDigits).
    for (size_t i = 0; i < nearCount; ++i)
        nearPoints.push_back({1234000 + 1000 * (long long)i, 2345000 + 7000 * (long long)(i % 7), 345000});
    for (size_t i = 0; i < farCount; ++i)
        farPoints.push_back({500000123000 + 3000 * (long long)i, 300000000000 + 7000 * (long long)(i % 31), 123456000});
    auto& a = nearFirst ? nearPoints : farPoints;
    auto& b = nearFirst ? farPoints : nearPoints;
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The points as each reader of coordinates takes them, in metres or millimetres: text (ASC, CSV,
// TXT, PTS, OBJ and text STL with a triangle on each three points, text PLY), and the doubles of
// a binary PLY and of an LXS file, written from their layouts.
std::string PointsFile(const std::string& kind, const std::vector<std::array<long long, 3>>& points, bool millimetres) {
    const double perMicron = millimetres ? 1e-3 : 1e-6;
    auto doubles = [&](const std::array<long long, 3>& p, std::string& out) {
        for (long long c : p) {
            const double v = double(c) * perMicron;
            out.append(reinterpret_cast<const char*>(&v), 8);
        }
    };
    std::string text;
    if (kind == "binary.ply") {
        text = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(points.size()) +
               "\nproperty double x\nproperty double y\nproperty double z\nend_header\n";
        for (const auto& p : points) doubles(p, text);
        return text;
    }
    if (kind == "lxs") {
        std::string header(80, '\0');
        const int32_t version = 9, one = 1, count = int32_t(points.size());
        std::memcpy(&header[0], &version, 4);
        std::memcpy(&header[12], &one, 4);
        std::memcpy(&header[16], &one, 4);
        std::memcpy(&header[48], &count, 4);
        text = header;
        for (const auto& p : points) doubles(p, text);
        return text;
    }
    auto point = [&](size_t i, const char* separator) {
        return SurveyDigits(points[i][0], millimetres) + separator + SurveyDigits(points[i][1], millimetres) + separator +
               SurveyDigits(points[i][2], millimetres);
    };
    if (kind == "stl") {
        text = "solid mixed\n";
        for (size_t i = 0; i + 3 <= points.size(); i += 3) {
            text += "facet normal 0 0 1\nouter loop\n";
            for (size_t k = i; k < i + 3; ++k) text += "vertex " + point(k, " ") + "\n";
            text += "endloop\nendfacet\n";
        }
        return text + "endsolid mixed\n";
    }
    if (kind == "ply")
        text = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(points.size()) +
               "\nproperty float x\nproperty float y\nproperty float z\nend_header\n";
    if (kind == "pts") text = std::to_string(points.size()) + "\n";
    for (size_t i = 0; i < points.size(); ++i)
        text += (kind == "obj" ? "v " : "") + point(i, kind == "csv" ? "," : kind == "txt" ? "\t" : " ") + "\n";
    if (kind == "obj")
        for (size_t i = 0; i + 3 <= points.size(); i += 3)
            text += "f " + std::to_string(i + 1) + " " + std::to_string(i + 2) + " " + std::to_string(i + 3) + "\n";
    return text;
}

}  // namespace

// A file whose first points lie near the origin and the next 500 km away, or the reverse, in
// every reader of coordinates, its numbers in metres and in millimetres: the offset is kept where
// most of its points lie, so those points come within 0.02 mm of their digits; the few others are
// counted in the log, which says how far single precision moves them.
TEST_F(ImportTest, AFileNearAndFarKeepsItsPointsOrSaysWhichItCouldNot) {
    constexpr int kMetres = 4, kMillimetres = 2;
    Connect();
    hostsim::Document* part = NewPart("Mixed", host::kUnitMetre);
    int run = 0;
    for (const bool nearFirst : {true, false})
        for (const bool millimetres : {false, true})
            for (const std::string kind : {"asc", "csv", "txt", "pts", "obj", "stl", "ply", "binary.ply", "lxs"}) {
                const std::string name = "mixed" + std::to_string(run++);
                SCOPED_TRACE(kind + (nearFirst ? ", near first" : ", far first") + (millimetres ? ", mm" : ", m"));
                // The few points are the first ones or the last ones: 21 of 1,020 (seven facets of
                // their own in STL and OBJ).
                const auto points = NearAndFar(nearFirst ? 21 : 999, nearFirst ? 999 : 21, nearFirst);
                const std::string path = tempFile(name + "." + kind);
                WriteFileText(path, PointsFile(kind, points, millimetres));
                StartImport({path});
                app->SelectComboItem("File Units", millimetres ? kMillimetres : kMetres);
                app->SetCheckbox("Center on Import", false);
                const size_t logBefore = LogText().size();
                AcceptAndRun();
                LMX::LMXEntity* mesh = Mesh(part, std::filesystem::path(path).stem().string());
                ASSERT_NE(mesh, nullptr) << LogText().substr(logBefore);
                const LMX::LMXMeshExt& m = mesh->mesh;
                // A text STL's corners are welded (the few points that single precision moves
                // together among them).
                if (kind != "stl") {
                    ASSERT_EQ(m.vertices.size(), points.size());
                }
                std::vector<std::array<double, 3>> placed;
                for (const LMX::Vec3& v : m.vertices)
                    placed.push_back({double(m.translation.x) + v.x, double(m.translation.y) + v.y, double(m.translation.z) + v.z});
                // Each file point's nearest vertex, in metres; the 999 others within 0.02 mm.
                size_t kept = 0;
                double farthest = 0;
                for (const auto& p : points) {
                    const std::array<double, 3> e = {p[0] * 1e-6, p[1] * 1e-6, p[2] * 1e-6};
                    double nearest = HUGE_VAL;
                    for (const auto& q : placed) nearest = std::min(nearest, std::hypot(q[0] - e[0], q[1] - e[1], q[2] - e[2]));
                    kept += nearest < 2e-5;
                    farthest = std::max(farthest, nearest);
                }
                EXPECT_GE(kept, 999u);
                const std::string log = LogText().substr(logBefore);
                if (kept < points.size()) {
                    EXPECT_NE(log.find(": " + std::to_string(points.size() - kept) + " of its 1020 points lie more than "),
                              std::string::npos)
                        << log;
                    // Welded, a text STL's facets that single precision collapses are left out.
                    if (kind != "stl") {
                        EXPECT_LT(farthest, 0.1);
                    }
                }
            }
    // Centred, such a file is too wide for single precision about its centre: the log says so.
    for (const bool nearFirst : {true, false}) {
        SCOPED_TRACE(nearFirst ? "centred, near first" : "centred, far first");
        const std::string path = tempFile(std::string("centred") + (nearFirst ? "1" : "2") + ".asc");
        WriteFileText(path, PointsFile("asc", NearAndFar(nearFirst ? 21 : 999, nearFirst ? 999 : 21, nearFirst), false));
        StartImport({path});
        app->SelectComboItem("File Units", kMetres);
        app->SetCheckbox("Center on Import", true);
        const size_t logBefore = LogText().size();
        AcceptAndRun();
        const std::string log = LogText().substr(logBefore);
        EXPECT_NE(log.find("Center on Import: single precision about the centre of 'centred"), std::string::npos) << log;
        EXPECT_NE(log.find(" of its 1020 points by up to "), std::string::npos) << log;
    }
}

namespace {

// The x y z of every point of a written file, read from its text or its layout (not by our
// readers): PTS lines after the count, ASC and CSV lines, OBJ "v" lines, the doubles of LXS.
std::vector<std::array<double, 3>> WrittenNumbers(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::array<double, 3>> out;
    const std::string extension = std::filesystem::path(path).extension().string();
    if (extension == ".lxs") {
        int32_t count = 0;
        if (bytes.size() >= 80) std::memcpy(&count, bytes.data() + 48, 4);
        for (int32_t i = 0; i < count && 80 + 24 * size_t(i + 1) <= bytes.size(); ++i) {
            std::array<double, 3> p;
            std::memcpy(p.data(), bytes.data() + 80 + 24 * size_t(i), 24);
            out.push_back(p);
        }
        return out;
    }
    return TextCoordinates(bytes, extension == ".pts", extension == ".obj");
}

// Whether every expected point has one of the points within the tolerance.
void ExpectEachNear(const std::vector<std::array<double, 3>>& points, const std::vector<std::array<double, 3>>& expected,
                    double tolerance) {
    for (const auto& e : expected) {
        double nearest = HUGE_VAL;
        for (const auto& p : points) nearest = std::min(nearest, std::hypot(p[0] - e[0], p[1] - e[1], p[2] - e[2]));
        EXPECT_LT(nearest, tolerance) << e[0] << " " << e[1] << " " << e[2];
    }
}

}  // namespace

// Survey points in map coordinates read from an OBJ file, written by Export Mesh from a part in
// metres and one in millimetres, rebasing on and off: the formats of double-precision numbers
// (PTS, ASC, CSV, OBJ, LXS) hold the survey's digits in the part's unit within 0.02 mm, and the
// import takes each file back within 0.02 mm of them. The formats of single-precision numbers
// (STL, GLB), placing the survey where it is shown, say in the log how far they move its points,
// before the command's success.
TEST_F(ImportTest, FarPointsAreExportedToTheDigitsTheyWereReadWith) {
    constexpr int kMetres = 4, kMillimetres = 2;
    Connect();
    const std::string source = tempFile("survey.obj");
    WriteFileText(source, SurveyText("obj", false));
    std::vector<std::array<double, 3>> survey;
    for (const auto& p : kSurveyMicrons) survey.push_back({p[0] * 1e-6, p[1] * 1e-6, p[2] * 1e-6});
    int run = 0;
    for (const bool millimetres : {false, true}) {
        const double perMetre = millimetres ? 1000.0 : 1.0;
        hostsim::Document* part = NewPart(millimetres ? "Millimetres" : "Metres", millimetres ? host::kUnitMillimetre : host::kUnitMetre);
        StartImport({source});
        app->SelectComboItem("File Units", kMetres);
        app->SetCheckbox("Center on Import", false);
        AcceptAndRun();
        ASSERT_NE(Mesh(part, "survey"), nullptr) << LogText();
        std::vector<std::array<double, 3>> inPartUnit = survey;
        for (auto& p : inPartUnit)
            for (double& c : p) c *= perMetre;
        for (const bool rebase : {true, false}) {
            KLV::KLVSettings::Instance().rebaseOnExport = rebase;
            for (const std::string extension : {"pts", "asc", "csv", "obj", "lxs", "stl", "glb"}) {
                const std::string name = "back" + std::to_string(run++);
                SCOPED_TRACE(extension + (millimetres ? ", mm part" : ", m part") + (rebase ? ", rebased" : ""));
                const std::string path = tempFile(name + "." + extension);
                const size_t logBefore = LogText().size();
                app->SelectFeature(part, "survey");
                win32::sim::QueueFileDialogAnswer({path});
                ASSERT_EQ(app->RunCommand("ExportMesh"), com::S_OK);
                ASSERT_TRUE(app->RunFrame());
                const std::string log = LogText().substr(logBefore);
                ASSERT_NE(log.find("Success: 1"), std::string::npos) << log;
                const size_t loss = log.find(path + ": the format holds single-precision numbers only, which move ");
                if (extension == "stl" || extension == "glb") {
                    // Placed where it is shown, the survey is moved (up to a quarter metre at 5,400 km).
                    if (rebase) {
                        EXPECT_NE(loss, std::string::npos) << log;
                        EXPECT_LT(loss, log.find("Success: 1"));
                        EXPECT_NE(log.find("which move 4 of its 4 points by up to "), std::string::npos) << log;
                    }
                    continue;
                }
                EXPECT_EQ(loss, std::string::npos) << log;
                const std::vector<std::array<double, 3>> written = WrittenNumbers(path);
                ASSERT_EQ(written.size(), 4u);
                ExpectEachNear(written, inPartUnit, 2e-5 * perMetre);
                // Read back in the part's unit: the survey where it was.
                StartImport({path});
                app->SelectComboItem("File Units", millimetres ? kMillimetres : kMetres);
                app->SetCheckbox("Center on Import", false);
                AcceptAndRun();
                LMX::LMXEntity* back = Mesh(part, name);
                ASSERT_NE(back, nullptr) << LogText().substr(logBefore);
                std::vector<std::array<double, 3>> placed;
                const LMX::LMXMeshExt& m = back->mesh;
                for (const LMX::Vec3& v : m.vertices)
                    placed.push_back({double(m.translation.x) + v.x, double(m.translation.y) + v.y, double(m.translation.z) + v.z});
                ExpectEachNear(placed, survey, 2e-5);
            }
        }
        app->CloseDocument(part);
    }
    KLV::KLVSettings::Instance().rebaseOnExport = true;
}

namespace {

constexpr int kInchFile = 0, kMillimetreFile = 2, kMetreFile = 4;

// The x y z of every vertex of a PLY file, read from its header and layout (ASCII or binary little
// endian, the vertex element first), not by our reader.
std::vector<std::array<double, 3>> PlyVertices(const std::string& bytes) {
    std::vector<std::array<double, 3>> out;
    const size_t end = bytes.find("end_header\n");
    if (end == std::string::npos) return out;
    std::istringstream header(bytes.substr(0, end));
    bool binary = false, inVertex = false;
    size_t count = 0, row = 0;
    std::array<size_t, 3> at{};
    std::array<bool, 3> isDouble{};
    std::vector<size_t> sizes;
    for (std::string line; std::getline(header, line);) {
        std::istringstream words(line);
        std::string word, type, name;
        words >> word;
        if (word == "format") binary = line.find("binary_little_endian") != std::string::npos;
        if (word == "element") {
            words >> name >> count;
            inVertex = name == "vertex";
            if (!inVertex) break;
        }
        if (word == "property" && inVertex) {
            words >> type >> name;
            const size_t size = type == "double" || type == "float64" ? 8
                                : type == "float" || type == "float32" || type == "int" || type == "uint" ? 4
                                : type == "short" || type == "ushort" ? 2 : 1;
            for (int a = 0; a < 3; ++a)
                if (name == std::string(1, char('x' + a))) {
                    at[a] = binary ? row : sizes.size();
                    isDouble[a] = size == 8;
                }
            sizes.push_back(size);
            row += size;
        }
    }
    const char* data = bytes.data() + end + 11;
    if (!binary) {
        std::istringstream text(std::string(data, bytes.data() + bytes.size()));
        text.imbue(std::locale::classic());
        for (size_t i = 0; i < count; ++i) {
            std::vector<double> values(sizes.size());
            for (double& v : values) text >> v;
            out.push_back({values[at[0]], values[at[1]], values[at[2]]});
        }
        return out;
    }
    for (size_t i = 0; i < count && end + 11 + (i + 1) * row <= bytes.size(); ++i) {
        std::array<double, 3> p;
        for (int a = 0; a < 3; ++a) {
            if (isDouble[a]) {
                std::memcpy(&p[a], data + i * row + at[a], 8);
            } else {
                float f;
                std::memcpy(&f, data + i * row + at[a], 4);
                p[a] = f;
            }
        }
        out.push_back(p);
    }
    return out;
}

// The written numbers of a file of double-precision coordinates (PLY, LXS, text).
std::vector<std::array<double, 3>> WrittenCoordinates(const std::string& path) {
    if (std::filesystem::path(path).extension() != ".ply") return WrittenNumbers(path);
    std::ifstream in(path, std::ios::binary);
    return PlyVertices(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

// The distance from p to the nearest of the points.
double Nearest(const std::vector<std::array<double, 3>>& points, const std::array<double, 3>& p) {
    double nearest = HUGE_VAL;
    for (const auto& q : points) nearest = std::min(nearest, std::hypot(q[0] - p[0], q[1] - p[1], q[2] - p[2]));
    return nearest;
}

// Where a mesh puts its vertices, in metres (no rotation on import).
std::vector<std::array<double, 3>> Placed(const LMX::LMXMeshExt& m) {
    std::vector<std::array<double, 3>> out;
    for (const LMX::Vec3& v : m.vertices)
        out.push_back({double(m.translation.x) + v.x, double(m.translation.y) + v.y, double(m.translation.z) + v.z});
    return out;
}

// The largest count that the log's lines of points moved ("... moves N of its" and "N of its M
// points lie more than") give after `from`.
size_t CountsOfMoved(const std::string& log) {
    size_t total = 0;
    for (const std::string key : {" moves ", ": "}) {
        for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
            size_t n = 0, i = at + key.size();
            if (i >= log.size() || !std::isdigit(static_cast<unsigned char>(log[i]))) continue;
            while (i < log.size() && std::isdigit(static_cast<unsigned char>(log[i]))) n = 10 * n + size_t(log[i++] - '0');
            if (log.compare(i, 8, " of its ") == 0) total += n;
        }
    }
    return total;
}

// A far file laid out as readers meet it (in micrometres): one point near the origin then 20 in a
// national grid, one in the grid then 20 near the origin, 400 at one far place then 600 at
// another, and the like.
struct FarLayout {
    const char* name;
    std::vector<std::array<long long, 3>> (*points)();
};

std::array<long long, 3> GridPoint(size_t i) {
    return {600123457 * 1000LL + 7000 * (long long)i, 5800456789 * 1000LL + 3000 * (long long)(i % 13), 245123000};
}
std::array<long long, 3> NearPoint(size_t i) { return {1234000 + 1000 * (long long)i, 2345000, 345000 + 2000 * (long long)(i % 5)}; }
std::array<long long, 3> OtherFarPoint(size_t i) {
    return {500000123000 + 4000 * (long long)i, 300000000000 + 9000 * (long long)(i % 17), 123456000};
}

const FarLayout kFarLayouts[] = {
    {"NearThenGrid",
     [] {
         std::vector<std::array<long long, 3>> p{NearPoint(0)};
         for (size_t i = 0; i < 20; ++i) p.push_back(GridPoint(i));
         return p;
     }},
    {"GridThenNear",
     [] {
         std::vector<std::array<long long, 3>> p{GridPoint(0)};
         for (size_t i = 0; i < 20; ++i) p.push_back(NearPoint(i));
         return p;
     }},
    {"TwoFarPlaces",
     [] {
         std::vector<std::array<long long, 3>> p;
         for (size_t i = 0; i < 400; ++i) p.push_back(OtherFarPoint(i));
         for (size_t i = 0; i < 600; ++i) p.push_back(GridPoint(i));
         return p;
     }},
    // The offset stays at the first point: the one far point goes back to it.
    {"NearThenOneFar",
     [] {
         std::vector<std::array<long long, 3>> p;
         for (size_t i = 0; i < 20; ++i) p.push_back(NearPoint(i));
         p.push_back(GridPoint(0));
         return p;
     }},
    // Three places: the last ten lie far from the first point and from the grid.
    {"NearGridAndOther",
     [] {
         std::vector<std::array<long long, 3>> p{NearPoint(0)};
         for (size_t i = 0; i < 30; ++i) p.push_back(GridPoint(i));
         for (size_t i = 0; i < 10; ++i) p.push_back(OtherFarPoint(i));
         return p;
     }},
};

struct PartUnit {
    const char* name;
    int hostUnit;
    double perMetre;
};
const PartUnit kPartUnits[] = {{"m", host::kUnitMetre, 1.0}, {"mm", host::kUnitMillimetre, 1000.0}, {"in", host::kUnitInch, 1.0 / 0.0254}};

class FarExportTest : public ImportTest, public ::testing::WithParamInterface<std::tuple<int, int>> {};

}  // namespace

// A far ASC file whose first point lies apart from the rest, imported into a part in metres,
// millimetres or inches and written by Export Mesh, rebasing on and off, to every format of
// doubles: each point the import kept within 0.02 mm is written within 0.02 mm of its digits in
// the part's unit (read from the file's text or layout) and comes back there through the import;
// any point written farther off is counted in the log.
TEST_P(FarExportTest, ExportMeshRebasesWhereTheImportKeepsThePoints) {
    const FarLayout& layout = kFarLayouts[std::get<0>(GetParam())];
    const PartUnit& unit = kPartUnits[std::get<1>(GetParam())];
    Connect();
    hostsim::Document* part = NewPart(unit.name, unit.hostUnit);
    const auto points = layout.points();
    const std::string source = tempFile(std::string("far ") + layout.name + ".asc");
    WriteFileText(source, PointsFile("asc", points, false));
    size_t logBefore = LogText().size();
    StartImport({source});
    app->SelectComboItem("File Units", kMetreFile);
    app->SetCheckbox("Center on Import", false);
    AcceptAndRun();
    LMX::LMXEntity* imported = Mesh(part, std::string("far ") + layout.name);
    ASSERT_NE(imported, nullptr) << LogText();
    const size_t toldOnImport = CountsOfMoved(LogText().substr(logBefore));
    // The points the import kept within 0.02 mm, in metres.
    std::vector<std::array<double, 3>> digits, kept;
    const std::vector<std::array<double, 3>> placed = Placed(imported->mesh);
    for (const auto& p : points) {
        digits.push_back({p[0] * 1e-6, p[1] * 1e-6, p[2] * 1e-6});
        if (Nearest(placed, digits.back()) < 2e-5) kept.push_back(digits.back());
    }
    ASSERT_GE(kept.size(), points.size() / 2);
    ASSERT_EQ(points.size() - kept.size(), toldOnImport) << LogText().substr(logBefore);
    int run = 0;
    for (const bool rebase : {true, false}) {
        KLV::KLVSettings::Instance().rebaseOnExport = rebase;
        for (const std::string extension : {"ply", "asc", "lxs", "pts", "csv", "obj"}) {
            SCOPED_TRACE(extension + (rebase ? ", rebased" : ", not rebased"));
            const std::string name = "written" + std::to_string(run++);
            const std::string path = tempFile(name + "." + extension);
            logBefore = LogText().size();
            app->SelectFeature(part, imported->GetName());
            win32::sim::QueueFileDialogAnswer({path});
            ASSERT_EQ(app->RunCommand("ExportMesh"), com::S_OK);
            ASSERT_TRUE(app->RunFrame());
            const std::string log = LogText().substr(logBefore);
            ASSERT_NE(log.find("Success: 1"), std::string::npos) << log;
            const std::vector<std::array<double, 3>> written = WrittenCoordinates(path);
            ASSERT_EQ(written.size(), points.size());
            size_t keptOff = 0, off = 0;
            for (const auto& d : digits) {
                const std::array<double, 3> inUnit = {d[0] * unit.perMetre, d[1] * unit.perMetre, d[2] * unit.perMetre};
                const bool near = Nearest(written, inUnit) < 2e-5 * unit.perMetre;
                off += !near;
                keptOff += !near && Nearest(kept, d) == 0;
            }
            EXPECT_EQ(keptOff, 0u) << log;
            // What the export moves besides what the import could not keep is counted.
            EXPECT_LE(off, toldOnImport + CountsOfMoved(log)) << log;
            // Read back in the part's unit: the kept points where they were.
            StartImport({path});
            app->SelectComboItem("File Units", unit.perMetre == 1.0 ? kMetreFile : unit.perMetre == 1000.0 ? kMillimetreFile : kInchFile);
            app->SetCheckbox("Center on Import", false);
            AcceptAndRun();
            LMX::LMXEntity* back = Mesh(part, name);
            ASSERT_NE(back, nullptr) << LogText().substr(logBefore);
            const std::vector<std::array<double, 3>> again = Placed(back->mesh);
            size_t lost = 0;
            for (const auto& k : kept) lost += !(Nearest(again, k) < 2e-5);
            EXPECT_EQ(lost, 0u) << LogText().substr(logBefore);
        }
    }
    KLV::KLVSettings::Instance().rebaseOnExport = true;
}

INSTANTIATE_TEST_SUITE_P(Layouts, FarExportTest, ::testing::Combine(::testing::Range(0, int(std::size(kFarLayouts))), ::testing::Range(0, 3)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return std::string(kFarLayouts[std::get<0>(info.param)].name) + "_" +
                                    kPartUnits[std::get<1>(info.param)].name;
                         });

namespace {

// Far meshes of single-precision numbers: a binary STL and a binary PLY of floats written from
// their layouts (600 km / 4,500 km out, in the file's numbers), and our own exports of a far
// survey to the formats of floats.
const char* const kFloatFiles[] = {"binary.stl", "floats.ply", "export.stl", "export.glb", "export.gltf", "export.lxb"};

std::string FarFloatFile(const std::string& kind) {
    std::vector<std::array<float, 3>> corners;
    for (int i = 0; i < 12; ++i)
        corners.push_back({600123.25f + 0.5f * float(i % 4), 4500321.5f + 1.5f * float(i % 3), 100.125f + 0.25f * float(i % 5)});
    std::string bytes;
    auto put = [&bytes](const void* p, size_t n) { bytes.append(static_cast<const char*>(p), n); };
    if (kind == "binary.stl") {
        bytes.assign(80, '\0');
        const uint32_t facets = uint32_t(corners.size() / 3);
        put(&facets, 4);
        for (size_t f = 0; f < facets; ++f) {
            const float normal[3] = {0, 0, 0};
            put(normal, 12);
            for (size_t k = 0; k < 3; ++k) put(corners[3 * f + k].data(), 12);
            bytes.append(2, '\0');
        }
        return bytes;
    }
    bytes = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(corners.size()) +
            "\nproperty float x\nproperty float y\nproperty float z\nend_header\n";
    for (const auto& c : corners) put(c.data(), 12);
    return bytes;
}

class FarFloatFileTest : public ImportTest, public ::testing::WithParamInterface<int> {};

}  // namespace

// A far file of single-precision numbers read with File Units m, mm and inch: each point lies
// within 0.02 mm of the file's own number times the unit (the numbers as the metre read keeps
// them), or the log says how many moved.
TEST_P(FarFloatFileTest, FarFloatFilesKeepTheirNumbersInEveryUnit) {
    const std::string kind = kFloatFiles[GetParam()];
    Connect();
    hostsim::Document* part = NewPart("Metres", host::kUnitMetre);
    std::string path = tempFile("far." + kind);
    if (kind.starts_with("export.")) {
        const std::string survey = tempFile("survey.obj");
        WriteFileText(survey, SurveyText("obj", false));
        StartImport({survey});
        app->SelectComboItem("File Units", kMetreFile);
        app->SetCheckbox("Center on Import", false);
        AcceptAndRun();
        ASSERT_NE(Mesh(part, "survey"), nullptr) << LogText();
        app->SelectFeature(part, "survey");
        win32::sim::QueueFileDialogAnswer({path});
        ASSERT_EQ(app->RunCommand("ExportMesh"), com::S_OK);
        ASSERT_TRUE(app->RunFrame());
        ASSERT_NE(LogText().find("Success: 1"), std::string::npos) << LogText();
    } else {
        WriteFileText(path, FarFloatFile(kind));
    }
    std::vector<std::array<double, 3>> numbers;
    int run = 0;
    for (const int unit : {kMetreFile, kMillimetreFile, kInchFile}) {
        const double metres = unit == kMetreFile ? 1.0 : unit == kMillimetreFile ? 0.001 : 0.0254;
        SCOPED_TRACE(metres);
        // Each read is a file of its own name.
        const std::string copy = tempFile("read" + std::to_string(run++) + std::filesystem::path(path).extension().string());
        std::filesystem::copy_file(path, copy);
        const size_t logBefore = LogText().size();
        StartImport({copy});
        app->SelectComboItem("File Units", unit);
        app->SetCheckbox("Center on Import", false);
        AcceptAndRun();
        LMX::LMXEntity* mesh = Mesh(part, std::filesystem::path(copy).stem().string());
        ASSERT_NE(mesh, nullptr) << LogText().substr(logBefore);
        const std::vector<std::array<double, 3>> placed = Placed(mesh->mesh);
        // Read in metres, the mesh holds the file's numbers exactly (they are floats).
        if (numbers.empty()) {
            numbers = placed;
            if (!kind.starts_with("export.")) {
                for (const auto& p : numbers) EXPECT_EQ(p[0], double(float(p[0])));
            }
            continue;
        }
        size_t off = 0;
        for (const auto& n : numbers) off += !(Nearest(placed, {n[0] * metres, n[1] * metres, n[2] * metres}) < 2e-5);
        EXPECT_LE(off, CountsOfMoved(LogText().substr(logBefore))) << LogText().substr(logBefore);
        EXPECT_EQ(off, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, FarFloatFileTest, ::testing::Range(0, int(std::size(kFloatFiles))),
                         [](const ::testing::TestParamInfo<int>& info) {
                             std::string name = kFloatFiles[info.param];
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// A text STL whose facets say "facet normal 0 0 0", one near the origin and the rest 500 km away
// (read in metres and in millimetres): every facet gets the normal of its own corners.
TEST_F(ImportTest, ZeroNormalsOfAFarTextStlAreThoseOfItsFacets) {
    Connect();
    hostsim::Document* part = NewPart("Normals", host::kUnitMetre);
    // Facets of 2 m, each tilted its own way; the first at the origin.
    struct Facet {
        std::array<std::array<double, 3>, 3> corners;
    };
    std::vector<Facet> facets;
    for (int i = 0; i < 6; ++i) {
        const double x = i == 0 ? 1.0 : 500000.0 + 10.0 * i, y = i == 0 ? 2.0 : 300000.0, z = i == 0 ? 0.0 : 123.0;
        const double tilt = 0.25 * i;
        facets.push_back({{{{x, y, z}, {x + 2, y, z + tilt}, {x, y + 2, z - tilt}}}});
    }
    for (const int unit : {kMetreFile, kMillimetreFile}) {
        SCOPED_TRACE(unit == kMetreFile ? "m" : "mm");
        const double perNumber = unit == kMetreFile ? 1.0 : 0.001;
        std::string text = "solid zero\n";
        for (const Facet& f : facets) {
            text += "facet normal 0 0 0\nouter loop\n";
            for (const auto& c : f.corners) {
                std::ostringstream line;
                line.imbue(std::locale::classic());
                line.precision(12);
                line << "vertex " << c[0] / perNumber << " " << c[1] / perNumber << " " << c[2] / perNumber << "\n";
                text += line.str();
            }
            text += "endloop\nendfacet\n";
        }
        const std::string path = tempFile(std::string("zero normals ") + (unit == kMetreFile ? "m" : "mm") + ".stl");
        WriteFileText(path, text + "endsolid zero\n");
        StartImport({path});
        app->SelectComboItem("File Units", unit);
        app->SetCheckbox("Center on Import", false);
        AcceptAndRun();
        LMX::LMXEntity* mesh = Mesh(part, std::filesystem::path(path).stem().string());
        ASSERT_NE(mesh, nullptr) << LogText();
        const LMX::LMXMeshExt& m = mesh->mesh;
        ASSERT_EQ(m.normals.size(), m.vertices.size());
        const std::vector<std::array<double, 3>> placed = Placed(m);
        for (const Facet& f : facets) {
            const auto& [a, b, c] = f.corners;
            const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
            double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
            const double length = std::hypot(n[0], n[1], n[2]);
            for (double& x : n) x /= length;
            // Each corner's vertex (facets share none) carries the facet's normal.
            for (const auto& corner : f.corners) {
                size_t nearest = 0;
                for (size_t i = 1; i < placed.size(); ++i)
                    if (std::hypot(placed[i][0] - corner[0], placed[i][1] - corner[1], placed[i][2] - corner[2]) <
                        std::hypot(placed[nearest][0] - corner[0], placed[nearest][1] - corner[1], placed[nearest][2] - corner[2]))
                        nearest = i;
                const LMX::Vec3 got = m.normals[nearest];
                EXPECT_NEAR(got.x, n[0], 1e-4) << corner[0];
                EXPECT_NEAR(got.y, n[1], 1e-4) << corner[0];
                EXPECT_NEAR(got.z, n[2], 1e-4) << corner[0];
            }
        }
    }
}
