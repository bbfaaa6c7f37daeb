// The renderer brought up in each view's context, as the first activation of every view does.
#include <GL/glew.h>

#include "formats/format_registry.h"
#include "support/gl_context.h"
#include "viewer/camera.h"
#include "viewer/render.h"
#include "viewer/startup.h"

namespace {

using namespace LMX;

// Bringing the renderer up changes the renderer's and the camera's settings: each test starts from
// those of a fresh load and leaves them so.
class InitRendererTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        LMXRender::Instance().ResetSettingsForTesting();
        LMXCamera::Instance().Reset();
    }
};

TEST_F(InitRendererTest, EveryViewGetsItsProgramsAndTheHostKeepsTheBackground) {
    LMXRender& render = LMXRender::Instance();
    ASSERT_TRUE(render.clearBackground);
    ASSERT_FALSE(LMXCamera::Instance().useHostMatrices);

    kelvane::test::HeadlessGL first(64, 64);
    ASSERT_TRUE(first.ok() && first.makeCurrent()) << first.error();
    ASSERT_TRUE(InitRenderer());
    EXPECT_FALSE(render.clearBackground);
    EXPECT_TRUE(LMXCamera::Instance().useHostMatrices);
    ASSERT_EQ(render.computePrograms.size(), 2u);
    EXPECT_TRUE(glIsProgram(render.ProgramOf(0)));
    const size_t formats = MeshFormatRegistry::Formats().size();
    EXPECT_GT(formats, 0u);

    // A second view with a context of its own: the table is rebuilt there, the formats stay once.
    kelvane::test::HeadlessGL second(64, 64);
    ASSERT_TRUE(second.ok() && second.makeCurrent()) << second.error();
    ASSERT_TRUE(InitRenderer());
    for (int mode = 0; mode < eShaderModeCount; ++mode) EXPECT_TRUE(glIsProgram(render.ProgramOf(mode))) << mode;
    EXPECT_FALSE(render.clearBackground);
    EXPECT_TRUE(LMXCamera::Instance().useHostMatrices);
    EXPECT_EQ(MeshFormatRegistry::Formats().size(), formats);
}

TEST_F(InitRendererTest, NoCurrentContextIsRefusedWithoutDrawing) {
    EXPECT_FALSE(InitRenderer());
    EXPECT_TRUE(LMXRender::Instance().clearBackground);
}

}  // namespace
