// Cross-section profiles: profiles made from a plane with their toasts, the preview plot drawn
// through real frames, and the comparison store.
#include <cstring>

#include "analysis/profiles.h"
#include "kits/plot/implot.h"
#include "support/imgui_fixture.h"
#include "tests/analysis/section_shapes.h"
#include "tests/viewer/viewer_fixture.h"
#include "viewer/toasts.h"

namespace kelvane::test {
namespace {

using namespace LMX;

LMXMesh Square(float z) {  // a 2 x 2 square at height z
    LMXMesh m;
    m.vertices = {{-1, -1, z - 1}, {1, -1, z - 1}, {1, 1, z + 1}, {-1, 1, z + 1}};
    m.faces = {{0, 1, 2}, {0, 2, 3}};
    return m;
}

std::vector<std::pair<int, std::string>> Toasts() {
    std::vector<std::pair<int, std::string>> r;
    for (const Toast& t : ToastQueue()) r.emplace_back(t.type, t.content);
    return r;
}

class ProfilesTest : public ViewerTest {
protected:
    void SetUp() override {
        ViewerTest::SetUp();
        ToastQueue().clear();
    }
    void TearDown() override {
        ClearCrossSectionPreviews();  // holds pointers to the entities cleared next
        LMXProject::Global().Clear();
        ToastQueue().clear();
        ViewerTest::TearDown();
    }
    LMXEntity* Mesh(const char* name, const LMXMesh& mesh) {
        LMXEntity* e = LMXProject::Global().AddEntity(eMainList, &mesh);
        e->SetName(name);
        e->draw = true;
        return e;
    }
};

TEST_F(ProfilesTest, NoDrawnMeshGivesOneErrorAndNoProfile) {
    Mesh("Hidden", Square(0))->draw = false;
    CreateProfilesFromPlane(Mat4Identity());
    EXPECT_EQ(Toasts(), (std::vector<std::pair<int, std::string>>{{eToastError, "No Applicable Meshes"}}));
    EXPECT_EQ(LMXProject::Global().entities.size(), 1u);
}

TEST_F(ProfilesTest, OneToastPerSourceAndOnlyNonEmptyProfilesStay) {
    Mesh("Hit", Square(0));
    Mesh("Missed", Square(50));
    LMXMesh cloud;
    cloud.vertices = {{0, 0, 0}, {1, 0, 0.0001f}, {0, 1, 5}, {3, 3, 3}};
    LMXEntity* points = Mesh("Cloud", cloud);
    LMXEntity* oldProfile = Mesh("Old", Square(0));
    oldProfile->type = eProfile;  // passed over without a toast
    CreateProfilesFromPlane(Mat4Identity());
    EXPECT_EQ(Toasts(), (std::vector<std::pair<int, std::string>>{{eToastSuccess, "Creating Profile Success"},
                                                                  {eToastError, "Creating Profile Fail"},
                                                                  {eToastSuccess, "Creating Profile Success"}}));
    LMXEntity* mesh = LMXProject::Global().FindEntityByName("Hit (Profile)", eMainList);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->type, eProfile);
    EXPECT_EQ(mesh->shaderMode, 6);
    EXPECT_FLOAT_EQ(mesh->lineWidth, 3.0f);
    EXPECT_EQ(mesh->mesh.vertices.size(), 4u);  // one segment per triangle
    EXPECT_EQ(LMXProject::Global().FindEntityByName("Missed (Profile)", eMainList), nullptr);
    // The cloud's slab: points within 0.001 x its diagonal, drawn as points.
    LMXEntity* slab = LMXProject::Global().FindEntityByName("Cloud (Profile)", eMainList);
    ASSERT_NE(slab, nullptr);
    EXPECT_FLOAT_EQ(slab->lineWidth, 0.0f);
    EXPECT_EQ(slab->mesh.vertices.size(), 2u);
    EXPECT_NE(points->type, eProfile);
    EXPECT_EQ(LMXProject::Global().entities.size(), 6u);
}

TEST_F(ProfilesTest, ProfileOfAClosedMeshInMetresIsOneClosedLoop) {
    // A capped cylinder of radius 10 mm stored in metres, profiled on the plane of its top cap
    // (every cap vertex on the plane): the rim, closed, 2 pi r long within its chords.
    sections::SectionCase cap;
    for (sections::SectionCase& c : sections::SectionCases())
        if (c.what.find("top cap") != std::string::npos) cap = c;
    ASSERT_EQ(cap.loops, 1);
    sections::Scale(cap.mesh, 0.001f);
    Mesh("Cylinder", cap.mesh);
    CreateProfilesFromPlane(sections::PlaneFrame(cap.normal, cap.point * 0.001f));
    LMXEntity* profile = LMXProject::Global().FindEntityByName("Cylinder (Profile)", eMainList);
    ASSERT_NE(profile, nullptr);
    const std::vector<Vec2> segments = sections::ToVec2(profile->mesh.vertices);
    EXPECT_EQ(sections::ClosedLoops(segments), 1);
    EXPECT_NEAR(sections::SectionLength(segments), cap.length * 0.001, 0.01 * cap.length * 0.001);
}

TEST_F(ProfilesTest, SelectedDrawnSourcesAloneAreCut) {
    Mesh("A", Square(0));
    Mesh("B", Square(0))->Select();
    const std::vector<LMXEntity*> sources = GetProfileSourceMeshes(LMXProject::Global());
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0]->GetName(), "B");
    CreateProfilesFromPlane(Mat4Identity());
    EXPECT_NE(LMXProject::Global().FindEntityByName("B (Profile)", eMainList), nullptr);
    EXPECT_EQ(LMXProject::Global().FindEntityByName("A (Profile)", eMainList), nullptr);
}

TEST(CrossSectionStore, CopiesProfilesAndClearsEverything) {
    ClearCrossSectionPreviews();  // the store is process-wide: start from an empty one
    LMXEntity profile, plain;
    profile.type = eProfile;
    profile.mesh.name = "P";
    profile.color = {0.1f, 0.2f, 0.3f};
    profile.mesh.vertices = {{1, 2, 0}, {3, 4, 0}};
    plain.mesh.vertices = {{9, 9, 9}};
    EXPECT_FALSE(AddCrossSectionPreviews({}));
    ASSERT_TRUE(AddCrossSectionPreviews({&profile, nullptr, &plain}));
    CrossSectionPreviewStore& store = CrossSectionPreviews();
    ASSERT_EQ(store.profiles.size(), 2u);
    EXPECT_EQ(store.shown, (std::vector<bool>{true, true}));
    EXPECT_EQ(store.profiles[0].name, "P");
    EXPECT_EQ(store.profiles[0].entity, &profile);
    ASSERT_EQ(store.profiles[0].points.size(), 2u);
    EXPECT_TRUE((store.profiles[0].points[1] == Vec2{3, 4}));
    EXPECT_TRUE(store.profiles[1].name.empty());  // not a profile: left at its defaults
    EXPECT_EQ(store.profiles[1].entity, nullptr);
    EXPECT_TRUE(store.profiles[1].mesh.vertices.empty());
    store.records.push_back({1, 2, 3, 4});
    store.plotData.x.push_back(1);
    ClearCrossSectionPreviews();
    EXPECT_TRUE(store.profiles.empty() && store.shown.empty() && store.records.empty() && store.plotData.x.empty());
}

class ProfilePlotTest : public ImGuiTest {
protected:
    void SetUp() override {
        StartImGui(true, 400, 400);
        plot = ImPlot::CreateContext();
        profile.type = eProfile;
        profile.color = {1, 0, 0};
        profile.mesh.name = "Ring";
    }
    void TearDown() override {
        ImPlot::DestroyContext(plot);
        ImGuiTest::TearDown();
    }
    // Draws the entity's preview filling a window; answers the red pixels' box (x0, y0, x1, y1, count).
    std::array<int, 5> Draw(const LMXEntity* e) {
        Frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 400));
            ImGui::Begin("##preview", nullptr, ImGuiWindowFlags_NoDecoration);
            DrawProfilePreviewPlot(e, ImVec2(300, 150));
            ImGui::End();
        });
        std::array<int, 5> box = {400, 400, -1, -1, 0};
        const std::vector<uint8_t> px = Pixels();
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 400; ++x) {
                const uint8_t* p = &px[(size_t(y) * 400 + size_t(x)) * 4];
                if (p[0] > 150 && p[1] < 60 && p[2] < 60) {
                    box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y),
                           box[4] + 1};
                }
            }
        return box;
    }
    ImPlotContext* plot = nullptr;
    LMXEntity profile;
};

TEST_F(ProfilePlotTest, SegmentProfileKeepsItsAspectInAWideChart) {
    // A 1 x 1 square outline as four segments: equal axes draw it square in a 300 x 150 chart.
    profile.lineWidth = 3;
    profile.mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 0, 0}};
    const auto box = Draw(&profile);
    ASSERT_GT(box[4], 0);
    EXPECT_NEAR(box[2] - box[0], box[3] - box[1], 3);
    EXPECT_EQ(ImPlot::GetPlotItemCount(), 1);
}

TEST_F(ProfilePlotTest, SlabProfileIsScatteredAndOddInputsDrawNothing) {
    // Points far apart: as scatter markers they leave the middle empty (a line would cross it).
    profile.lineWidth = 0;
    profile.mesh.vertices = {{0, 0, 0}, {10, 10, 0}};
    auto box = Draw(&profile);
    ASSERT_GT(box[4], 0);
    EXPECT_LT(box[4], 400);  // two small markers, not a diagonal line
    // One vertex: an empty chart. Not a profile, or none: no chart at all.
    profile.mesh.vertices = {{1, 1, 0}};
    EXPECT_EQ(Draw(&profile)[4], 0);
    EXPECT_EQ(ImPlot::GetPlotItemCount(), 0);
    LMXEntity plain;
    plain.mesh.vertices = {{0, 0, 0}, {1, 1, 0}};
    plain.color = {1, 0, 0};
    EXPECT_EQ(Draw(&plain)[4], 0);
    EXPECT_EQ(Draw(nullptr)[4], 0);
}

}  // namespace
}  // namespace kelvane::test
