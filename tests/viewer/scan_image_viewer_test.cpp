// The scan image viewer: its records from a scan's image sets, the intensity profile along a line,
// the magnifier's zoom and region, the window in real frames (Escape, the profile line), and the
// scan and view lists that open it.
#include "support/panel_driver.h"
#include "viewer/camera.h"
#include "viewer/gpu_pool.h"
#include "viewer/saved_views.h"
#include "viewer/scan_image_viewer.h"
#include "viewer/scans.h"
#include "viewer/ui_view_scan_lists.h"

namespace {

using namespace LMX;

// Format 0 uses one byte per pixel. Size and format are set before Resize, which makes the room
// that the fill then covers.
LMXImage Grey(uint32_t w, uint32_t h, uint8_t value = 0) {
    LMXImage image;
    image.width = w;
    image.height = h;
    image.format = 0;
    image.Resize();
    std::fill(image.pixels.begin(), image.pixels.end(), value);
    return image;
}

class ScanViewerTest : public kelvane::test::PanelTest {
protected:
    void SetUp() override {
        StartImGui(true, 800, 600);
        // The viewer's state is global, so it is reset before and after each test. On the way out
        // the reset comes before the base TearDown, while what the base class set up still exists.
        ResetScanImageViewerForTesting();
    }
    void TearDown() override {
        ResetScanImageViewerForTesting();
        PanelTest::TearDown();
    }
};

TEST_F(ScanViewerTest, RecordsPairTheTwoSetsAndAShorterSecondSetGivesEmptyImages) {
    LMXScanEntity scan;
    scan.imageSets[0].clipImages = {Grey(4, 4, 1), Grey(4, 4, 2), Grey(4, 4, 3)};
    scan.imageSets[1].clipImages = {Grey(4, 4, 11)};  // shorter than the first set
    scan.imageSets[0].binaryImages = {Grey(4, 4), Grey(4, 4)};
    scan.imageSets[1].binaryImages = {Grey(4, 4), Grey(4, 4)};
    scan.textureImages = {Grey(8, 2)};
    std::vector<ScanImageRecord> records;
    LoadScanImages(records, scan);
    std::string names;
    for (const ScanImageRecord& r : records) names += r.name + ",";
    EXPECT_EQ(names, "Clip 1,Clip 2,Clip 3,Binary 1,Binary 2,Texture,");
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[0].imageB.pixels.at(0), 11);
    // A clip without a partner keeps its record: the second image is empty and its texture null,
    // so users of a record must check textureB.
    EXPECT_TRUE(records[1].imageB.pixels.empty());
    EXPECT_NE(records[1].textureA, nullptr);
    EXPECT_EQ(records[1].textureB, nullptr);
    EXPECT_EQ(records[5].textureA->width, 8);
    EXPECT_EQ(records[5].textureB, nullptr);
    // Clip 1 and both binaries hold two textures each, the other three records one each, so
    // clearing must release 3 * 2 + 3 = 9.
    const size_t before = GpuPool::Instance().TextureCount();
    ClearScanImages(records);
    EXPECT_EQ(GpuPool::Instance().TextureCount(), before - 9);  // four records with two images, five with one
}

TEST(ScanImageProfile, BresenhamSamplesWithoutTheFarEnd) {
    LMXImage grey = Grey(32, 8);
    // Pixel values in row 3 equal their x, so each sample shows where it was taken.
    for (uint32_t x = 0; x < 32; ++x) grey.pixels[3 * 32 + x] = uint8_t(x);
    const std::vector<int> forward = SampleImageProfile(grey, 10, 3, 20, 3);
    ASSERT_EQ(forward.size(), 10u);
    EXPECT_EQ(forward.front(), 10);
    EXPECT_EQ(forward.back(), 19);
    // Both directions leave out the end with the larger x and return the samples from left to
    // right.
    EXPECT_EQ(SampleImageProfile(grey, 20, 3, 10, 3), forward);  // right to left: the same samples
    EXPECT_EQ(SampleImageProfile(grey, 0, 0, 0, 7).size(), 7u);  // vertical
    EXPECT_EQ(SampleImageProfile(grey, 0, 0, 6, 6).size(), 6u);  // diagonal: along y
    EXPECT_TRUE(SampleImageProfile(grey, 5, 5, 5, 5).empty());

    LMXImage rgb;
    rgb.width = 2;
    rgb.height = 1;
    rgb.format = 16;
    rgb.pixels = {10, 20, 31, 0, 0, 0};
    // (10 + 20 + 31) / 3 is 20 after integer division. The end x = 2 lies just outside the image,
    // which is fine because the far end is not sampled.
    EXPECT_EQ(SampleImageProfile(rgb, 0, 0, 2, 0), (std::vector<int>{20, 0}));  // integer mean
    LMXImage floats = grey;
    floats.format = 5;
    EXPECT_TRUE(SampleImageProfile(floats, 0, 0, 5, 0).empty());
    LMXImage truncated = grey;
    // The header promises 32 * 8 = 256 bytes but ten remain; the profile must come back empty
    // instead of reading past the end.
    truncated.pixels.resize(10);
    EXPECT_TRUE(SampleImageProfile(truncated, 0, 0, 5, 0).empty());
}

TEST(ScanImageMagnifier, ZoomStepsAndClampsAndTheRegionStaysInside) {
    // The zoom is the fraction of the image shown, so a positive step makes it smaller; with 20 as
    // last argument one step is 0.05.
    EXPECT_NEAR(StepMagnifierZoom(0.15f, 1, 20), 0.10f, 1e-6f);
    EXPECT_NEAR(StepMagnifierZoom(0.15f, -1, 20), 0.20f, 1e-6f);
    EXPECT_EQ(StepMagnifierZoom(0.01f, 5, 20), kMagnifierZoomMin);
    EXPECT_EQ(StepMagnifierZoom(0.45f, -5, 20), kMagnifierZoomMax);
    ImVec2 uv0, uv1;
    // Centred on 0.01 the region would run from -0.065 to 0.085. It is shifted, not cut, so it
    // keeps its width of 0.15.
    MagnifierRegion(ImVec2(0.01f, 0.5f), 0.15f, uv0, uv1);
    EXPECT_FLOAT_EQ(uv0.x, 0.0f);
    EXPECT_FLOAT_EQ(uv1.x, 0.15f);
    EXPECT_FLOAT_EQ(uv0.y, 0.425f);
    MagnifierRegion(ImVec2(0.99f, 0.5f), 0.15f, uv0, uv1);
    EXPECT_FLOAT_EQ(uv1.x, 1.0f);
    EXPECT_NEAR(uv0.x, 0.85f, 1e-6f);
}

TEST_F(ScanViewerTest, WindowClosesOnEscapeAndAStillDragLeavesNoLine) {
    ScanImageViewerState& viewer = ScanImageViewer();
    LMXScanEntity scan;
    scan.name = "Scan-0";
    scan.imageSets[0].clipImages = {Grey(64, 48, 200)};
    UIScanList& list = ScanUIList();
    list.OnDoubleClick(&scan);
    ASSERT_TRUE(viewer.open);
    EXPECT_EQ(viewer.title, "Scan-0");
    // The body refers to the viewer's state and runs in each frame, so closing the window reaches
    // viewer.open.
    body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("Other");  // a window of its own takes the focus
        ImGui::SetWindowFocus();
        ImGui::End();
        DrawScanImageViewer(viewer.title, viewer.open, viewer.records, viewer.selected);
    };
    // A few frames pass first, so that the window exists and has its size before the test computes
    // a position from it.
    Steps(3);
    ImGuiWindow* window = ImGui::FindWindowByName("Scan-0");
    ASSERT_NE(window, nullptr);
    // The image is the last item of the window: press and release at one point over it.
    const ImVec2 onImage(window->Pos.x + window->Size.x - 40, window->Pos.y + window->Size.y - 40);
    Press(onImage);
    EXPECT_FALSE(viewer.linePresent);
    // A real drag leaves a line.
    ImGuiIO& io = ImGui::GetIO();
    // The pointer arrives one frame before the button goes down, so that the press finds the image
    // already hovered.
    MoveTo(onImage);
    Step();
    ui::SetMouseButton(io, 0, true);
    Step();
    MoveTo(ImVec2(onImage.x - 30, onImage.y - 20));
    Steps(2);
    ui::SetMouseButton(io, 0, false);
    Step();
    EXPECT_TRUE(viewer.linePresent);
    EXPECT_FLOAT_EQ(viewer.lineEnd.x, onImage.x - 30);
    // The body focuses the other window again in each frame before the viewer is drawn, and Escape
    // must close the viewer all the same.
    Key(ui::kVkEscape);
    EXPECT_FALSE(viewer.open);
}

TEST_F(ScanViewerTest, ScanTooltipTakesTheTextureOrTheSecondOfThreeClips) {
    LMXScanEntity scan;
    scan.imageSets[0].clipImages = {Grey(2, 2, 1), Grey(2, 2, 2)};
    // With two clips and no texture there is nothing to show; the third clip makes the second one
    // available.
    EXPECT_EQ(ScanTooltipImage(scan), nullptr);
    scan.imageSets[0].clipImages.push_back(Grey(2, 2, 3));
    ASSERT_NE(ScanTooltipImage(scan), nullptr);
    EXPECT_EQ(ScanTooltipImage(scan)->pixels[0], 2);
    scan.textureImages = {Grey(2, 2, 9)};
    EXPECT_EQ(ScanTooltipImage(scan)->pixels[0], 9);
}

TEST_F(ScanViewerTest, ViewListStepsTheCameraThroughTheViews) {
    LMXProjectView views;
    LMXCamera& camera = LMXCamera::Instance();
    camera.Reset();
    camera.LookAtPoint({0, 0, 0}, 1, {0, 0, 1}, {0, -1, 0});
    LMXViewEntity* first = views.AddView();
    camera.LookAtPoint({5, 0, 0}, 1, {0, 0, 1}, {0, -1, 0});
    views.AddView();
    UIViewList& list = ViewUIList();
    list.project = &views;
    first->Select();
    list.SelectNext(true);  // the second view: the camera is back at x = 5 after a move away
    // Moves the camera off both views, so that the check can pass only if stepping back really
    // restores the first one.
    camera.LookAtPoint({-9, 0, 0}, 1, {0, 0, 1}, {0, -1, 0});
    list.SelectNext(false);
    Mat4 inverse;
    Mat4Inverse(camera.GetViewMatrix(), inverse);
    // Elements 12 to 14 of the inverted view matrix are the camera's position; its x is 0 in the
    // first view and 5 in the second.
    EXPECT_NEAR(inverse[12], 0.0f, 1e-4f);  // the first view again
    // The list is shared and holds a plain pointer to the local views, which would dangle after
    // the test.
    list.project = nullptr;
}

}  // namespace
