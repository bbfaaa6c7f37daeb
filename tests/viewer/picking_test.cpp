#include <cmath>
#include <limits>

#include "tests/viewer/viewer_fixture.h"
#include "viewer/offscreen.h"

namespace kelvane::test {
namespace {

using namespace LMX;

TEST_F(ViewerTest, PickEntityIndexFindsTheEntityUnderThePixel) {
    auto* left = Add(Quad(-0.5f, 0, 0, 0.3f));
    auto* right = Add(Quad(0.5f, 0, 0, 0.3f));
    const Vec3 l = LMXCamera::Instance().WorldToScreen({-0.5f, 0, 0});
    const Vec3 r = LMXCamera::Instance().WorldToScreen({0.5f, 0.1f, 0});
    EXPECT_EQ(PickEntityIndex(int(l.x), int(l.y), {left, right}), 0u);
    EXPECT_EQ(PickEntityIndex(int(r.x), int(r.y), {left, right}), 1u);
    EXPECT_EQ(PickEntityIndex(int(r.x), int(r.y), {right, left}), 0u);
    EXPECT_EQ(PickEntityIndex(2, 2, {left, right}), kNoEntity);
    EXPECT_EQ(PickEntityIndex(-1, 2, {left, right}), kNoEntity);
    EXPECT_EQ(PickEntityIndex(2, 256, {left, right}), kNoEntity);
    // The empty list picks from the main project; a hidden entity is not picked.
    EXPECT_EQ(PickEntityIndex(int(r.x), int(r.y), {}), 1u);
    right->draw = false;
    EXPECT_EQ(PickEntityIndex(int(r.x), int(r.y), {left, right}), kNoEntity);
    EXPECT_EQ(LMXRender::Instance().pointSize, 2.0f);
}

TEST_F(ViewerTest, PickEncodesIndicesAbove255AcrossChannels) {
    std::vector<LMXEntity*> list(256, nullptr);
    list.push_back(Add(Quad(0, 0, 0, 0.3f)));
    EXPECT_EQ(PickEntityIndex(128, 128, list), 256u);
}

TEST_F(ViewerTest, ClippedAwayPartsCannotBePicked) {
    auto* e = Add(Quad(0, 0, 0, 0.6f));
    auto& r = LMXRender::Instance();
    ASSERT_TRUE(r.SetClipPlane(0, {0, 0, 0}, {1, 0, 0}));
    r.clipPlaneEnabled[0] = true;
    const Vec3 kept = LMXCamera::Instance().WorldToScreen({-0.3f, 0, 0});
    const Vec3 cut = LMXCamera::Instance().WorldToScreen({0.3f, 0, 0});
    EXPECT_EQ(PickEntityIndex(int(kept.x), int(kept.y), {e}), 0u);
    EXPECT_EQ(PickEntityIndex(int(cut.x), int(cut.y), {e}), kNoEntity);
}

TEST_F(ViewerTest, PickSurfacePointReadsTheDepthUnderThePixel) {
    auto* e = Add(Quad(0, 0, 0.5f, 0.6f));
    Frame({e});
    const Vec3 s = LMXCamera::Instance().WorldToScreen({0.2f, -0.3f, 0.5f});
    const Vec3 p = PickSurfacePoint(int(s.x), int(s.y));
    EXPECT_NEAR(p.z, 0.5f, 1e-3f);
    EXPECT_NEAR(p.x, 0.2f, 0.02f);
    EXPECT_NEAR(p.y, -0.3f, 0.02f);
    EXPECT_TRUE(std::isnan(PickSurfacePoint(1, 1).x));
}

TEST_F(ViewerTest, EntityImageShowsTheEntityAloneAndRestoresViewportAndCamera) {
    glViewport(10, 20, 200, 180);
    auto* e = Add(Quad(3, 3, 5, 0.5f), eShaderFlat, {0, 1, 0});  // far outside the current view
    const Mat4 viewBefore = LMXCamera::Instance().GetViewMatrix();
    LMXImage image;
    ASSERT_TRUE(RenderEntityImage(image, *e, 64, 48, {0, 0, 1, 1}));
    EXPECT_EQ(image.width, 64u);
    EXPECT_EQ(image.height, 48u);
    EXPECT_EQ(image.format, 24);
    auto px = [&](uint32_t x, uint32_t y) { return &image.pixels[(size_t(y) * image.width + x) * 4]; };
    EXPECT_EQ(px(32, 24)[1], 255);  // the entity fills the middle
    EXPECT_EQ(px(0, 0)[2], 255);    // background at the corner
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(vp[0], 10);
    EXPECT_EQ(vp[1], 20);
    EXPECT_EQ(vp[2], 200);
    EXPECT_EQ(vp[3], 180);
    GLint fb = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fb);
    EXPECT_EQ(fb, 0);
    const Mat4 viewAfter = LMXCamera::Instance().GetViewMatrix();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(viewAfter[i], viewBefore[i]);
    // Size 0 takes the viewport's.
    ASSERT_TRUE(RenderEntityImage(image, *e, 0, 0, {0, 0, 0, 0}));
    EXPECT_EQ(image.width, 200u);
    EXPECT_EQ(image.height, 180u);
}

TEST_F(ViewerTest, ThumbnailsAreRenderedAndFollowReuploads) {
    auto* e = Add(Quad(0, 0, 0, 0.5f), eShaderFlat, {1, 0, 0});
    e->RenderThumbnail(32, 32, {0, 0, 0, 1});
    ASSERT_NE(e->thumbnail, nullptr);
    EXPECT_EQ(e->thumbnail->width, 32);
    GpuTexture* texture = e->thumbnail;
    e->UploadMesh(e->mesh);
    EXPECT_EQ(e->thumbnail, texture);  // re-rendered into the same texture
    e->ReleaseThumbnail();
    EXPECT_EQ(e->thumbnail, nullptr);
}

TEST_F(ViewerTest, SceneImageAndIncompleteTargetsLeaveTheViewportWhole) {
    glViewport(5, 6, 100, 90);
    Add(Quad(0, 0, 0, 0.5f), eShaderFlat, {1, 0, 0});
    LMXImage image;
    ASSERT_TRUE(RenderSceneImage(image, 50, 40, {0, 0, 0, 1}));
    EXPECT_EQ(image.width, 50u);
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
    OffscreenTarget target;
    EXPECT_FALSE(target.Create(maxSize + 16, 4));
    target.Teardown();
    EXPECT_FALSE(RenderSceneImage(image, maxSize + 16, 4, {0, 0, 0, 1}));
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(vp[0], 5);
    EXPECT_EQ(vp[1], 6);
    EXPECT_EQ(vp[2], 100);
    EXPECT_EQ(vp[3], 90);
    glGetError();  // the oversized allocation's error is expected
}

TEST_F(ViewerTest, ReadBacksAndImageOperations) {
    glViewport(0, 0, 4, 2);
    glClearColor(1, 0, 0, 1);
    glClearDepth(0.25);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    LMXImage colour, depth;
    colour.ReadColorBuffer();
    depth.ReadDepthBuffer();
    EXPECT_EQ(colour.width, 4u);
    EXPECT_EQ(colour.format, 24);
    EXPECT_EQ(colour.pixels[0], 255);
    EXPECT_EQ(depth.format, 5);
    EXPECT_FLOAT_EQ(reinterpret_cast<const float*>(depth.pixels.data())[7], 0.25f);

    EXPECT_FALSE(colour.CopyFlipped(colour));
    LMXImage rows;
    rows.width = 1, rows.height = 3, rows.format = 0, rows.pixels = {1, 2, 3};
    LMXImage flipped;
    ASSERT_TRUE(rows.CopyFlipped(flipped));
    EXPECT_EQ(flipped.pixels, (std::vector<uint8_t>{3, 2, 1}));

    LMXImage mask;
    mask.width = 4, mask.height = 2, mask.format = 24;
    mask.Resize();
    for (size_t i = 3; i < mask.pixels.size(); i += 4) mask.pixels[i] = 255;
    LMXImage masked = depth;
    masked.MaskByAlpha(mask);
    EXPECT_EQ(masked.pixels, depth.pixels);  // opaque: unchanged
    mask.pixels[3 + 4 * 5] = 0;              // pixel (1, 1) transparent
    masked.MaskByAlpha(mask);
    EXPECT_EQ(reinterpret_cast<const float*>(masked.pixels.data())[5], -1.0f);
    EXPECT_FLOAT_EQ(reinterpret_cast<const float*>(masked.pixels.data())[4], 0.25f);

    masked.ClearPixels();
    EXPECT_EQ(masked.pixels, std::vector<uint8_t>(32, 0));
    LMXImage grey = rows;
    grey.ClearPixels();  // one byte per pixel: left as it is
    EXPECT_EQ(grey.pixels, rows.pixels);
}

}  // namespace
}  // namespace kelvane::test
