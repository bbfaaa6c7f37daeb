// Slicing with the renderer's compute programs against the processor versions on the same data:
// the same closed sections of closed meshes in millimetres and metres, and the slab's rules in
// which the two differ.
#include <algorithm>
#include <cmath>
#include <random>

#include "analysis/sections.h"
#include "analysis/slicing_gpu.h"
#include "tests/analysis/section_shapes.h"
#include "tests/viewer/viewer_fixture.h"

namespace kelvane::test {
namespace {

using namespace LMX;

Mat4 TiltedFrame(Vec3 origin) {
    const Vec3 z = Normalize({0.3f, -0.2f, 1.0f});
    const Vec3 x = Normalize(Cross({0, 1, 0}, z));
    const Vec3 y = Cross(z, x);
    Mat4 m;
    const float v[16] = {x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, origin.x, origin.y, origin.z, 1};
    std::copy(v, v + 16, m.m);
    return m;
}

bool Less(Vec2 a, Vec2 b) { return a.x < b.x || (a.x == b.x && a.y < b.y); }

bool Near(Vec2 a, Vec2 b, float tolerance) {
    return std::fabs(a.x - b.x) < tolerance && std::fabs(a.y - b.y) < tolerance;
}

// How many segments (point pairs) of a have no partner in b with both ends within the tolerance,
// in either direction; each segment of b partners at most one of a. The GPU's order is not fixed.
size_t UnmatchedSegments(const std::vector<Vec2>& a, const std::vector<Vec2>& b, float tolerance = 1e-4f) {
    std::vector<bool> used(b.size() / 2, false);
    size_t unmatched = 0;
    for (size_t i = 0; i + 1 < a.size(); i += 2) {
        bool found = false;
        for (size_t j = 0; j < used.size() && !found; ++j) {
            const Vec2 p = b[2 * j], q = b[2 * j + 1];
            if (!used[j] && ((Near(a[i], p, tolerance) && Near(a[i + 1], q, tolerance)) ||
                             (Near(a[i], q, tolerance) && Near(a[i + 1], p, tolerance))))
                used[j] = found = true;
        }
        unmatched += found ? 0 : 1;
    }
    return unmatched;
}

using sections::ToVec2;

class SlicingGpuTest : public ViewerTest {
protected:
    void TearDown() override {
        GpuSliceChunkLimit() = 0;
        LMXRender::Instance().renderSkip = 1;
        LMXProject::Global().Clear();
        ViewerTest::TearDown();
    }
};

TEST_F(SlicingGpuTest, MeshSectionMatchesTheProcessor) {
    LMXMesh sphere;
    ASSERT_TRUE(sphere.MakeSphere(2.0f));
    LMXEntity* e = Add(sphere);
    e->mesh.SetModelMatrix(Mat4FromRotationTranslation(Mat4UpperLeft(TiltedFrame({})), {1, 2, 3}));
    const Mat4 plane = TiltedFrame({1.2f, 2.1f, 3.5f});
    for (size_t chunk : {size_t(0), size_t(256)}) {  // one dispatch, then many small ones
        SCOPED_TRACE(chunk);
        GpuSliceChunkLimit() = chunk;
        std::vector<Vec2> gpu = {{7, 7}, {8, 8}};  // appended to
        ASSERT_TRUE(SliceMeshByPlaneGpu(gpu, e, plane));
        LMXEntity cpu;
        ASSERT_TRUE(SliceMeshByPlane(&cpu, plane, e, 0));
        const std::vector<Vec2> a(gpu.begin() + 2, gpu.end()), b = ToVec2(cpu.mesh.vertices);
        ASSERT_GT(b.size(), 40u);
        ASSERT_EQ(a.size(), b.size());
        EXPECT_EQ(UnmatchedSegments(a, b), 0u);
        EXPECT_TRUE((gpu[0] == Vec2{7, 7}));
        // The renderer's clip plane 0 is the slice plane afterwards.
        const Vec4 clip = LMXRender::Instance().clipPlanes[0];
        const Vec3 n = Normalize({0.3f, -0.2f, 1.0f});
        EXPECT_NEAR(clip.x, n.x, 1e-6f);
        EXPECT_NEAR(clip.w, -Dot(n, {1.2f, 2.1f, 3.5f}), 1e-5f);
    }
}

TEST_F(SlicingGpuTest, ClosedMeshSectionsAreTheProcessorsInBothUnits) {
    // The processor's table of cuts, in millimetres and metres, as modelled and moved (where both
    // sides must still sort the vertices within rounding of the plane alike): the same segments
    // and the same closed loops.
    for (const sections::PlacedCut& c : sections::PlacedCuts()) {
        SCOPED_TRACE(c.trace);
        LMXEntity* e = Add(c.mesh);
        e->mesh.SetModelMatrix(c.model);
        std::vector<Vec2> gpu;
        ASSERT_TRUE(SliceMeshByPlaneGpu(gpu, e, c.frame));
        LMXEntity cpu;
        ASSERT_TRUE(SliceMeshByPlane(&cpu, c.frame, e, 0));
        const std::vector<Vec2> ref = ToVec2(cpu.mesh.vertices);
        EXPECT_EQ(sections::ClosedLoops(gpu), c.loops);
        ASSERT_EQ(gpu.size(), ref.size());
        EXPECT_EQ(UnmatchedSegments(gpu, ref, 1e-5f * 40 * c.scale), 0u);
    }
}

TEST_F(SlicingGpuTest, DemoKnobInMetresGivesOneLoopPerCut) {
    LMXMesh knob = sections::Knob();
    sections::Scale(knob, 0.001f);
    LMXEntity* e = Add(knob);
    for (float z : {0.010f, 0.020f, 0.030f}) {
        SCOPED_TRACE(z);
        const Mat4 frame = sections::PlaneFrame({0, 0, 1}, {0, 0, z});
        std::vector<Vec2> gpu;
        ASSERT_TRUE(SliceMeshByPlaneGpu(gpu, e, frame));
        LMXEntity cpu;
        ASSERT_TRUE(SliceMeshByPlane(&cpu, frame, e, 0));
        EXPECT_EQ(sections::ClosedLoops(gpu), 1);
        ASSERT_EQ(gpu.size(), cpu.mesh.vertices.size());
        EXPECT_EQ(UnmatchedSegments(gpu, ToVec2(cpu.mesh.vertices), 1e-5f * 0.06f), 0u);
    }
}

TEST_F(SlicingGpuTest, PointSlabMatchesTheProcessorAndIncludesTheThreshold) {
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> u(-1, 1);
    LMXMesh cloud;
    for (int i = 0; i < 800; ++i) cloud.vertices.push_back({u(gen), u(gen), u(gen)});
    cloud.vertices.push_back({0.25f, 0.5f, 0.5f});  // exactly at the threshold: in the GPU slab only
    LMXEntity* e = Add(cloud);
    const Mat4 plane = Mat4Identity();
    for (size_t chunk : {size_t(0), size_t(64)}) {
        SCOPED_TRACE(chunk);
        GpuSliceChunkLimit() = chunk;
        std::vector<Vec2> gpu;
        ASSERT_TRUE(SlicePointsByPlaneGpu(gpu, e, plane, 0.5f));
        LMXEntity cpu;
        ASSERT_TRUE(SlicePointsByPlane(&cpu, plane, e, 0.5f, 0));
        std::vector<Vec2> ref = ToVec2(cpu.mesh.vertices);
        ref.push_back({0.25f, 0.5f});
        std::sort(gpu.begin(), gpu.end(), Less);
        std::sort(ref.begin(), ref.end(), Less);
        ASSERT_EQ(gpu.size(), ref.size());
        for (size_t i = 0; i < gpu.size(); ++i) EXPECT_TRUE(gpu[i] == ref[i]) << i;
    }
    // Nothing within the threshold: the vector is left as it was.
    std::vector<Vec2> untouched = {{1, 2}};
    Mat4 far = Mat4Identity();
    far[14] = 10;
    ASSERT_TRUE(SlicePointsByPlaneGpu(untouched, e, far, 0.5f));
    ASSERT_EQ(untouched.size(), 1u);
}

TEST_F(SlicingGpuTest, TriangleCrossedOnItsLastTwoEdgesGivesThatSegment) {
    LMXMesh tri;
    tri.vertices = {{0, 0, 1}, {2, 0, 1}, {0, 2, -1}};
    tri.faces = {{0, 1, 2}};
    LMXEntity* e = Add(tri);
    std::vector<Vec2> out;
    ASSERT_TRUE(SliceMeshByPlaneGpu(out, e, Mat4Identity()));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FLOAT_EQ(out[0].x, 1);  // the (1,2) crossing first
    EXPECT_FLOAT_EQ(out[0].y, 1);
    EXPECT_FLOAT_EQ(out[1].x, 0);  // then the (2,0) crossing
    EXPECT_FLOAT_EQ(out[1].y, 1);
}

TEST_F(SlicingGpuTest, ThinnedCloudIsReadOnlyAsFarAsItWasUploaded) {
    // A primary cloud above 1000 points is uploaded thinned by the render step: the slab covers
    // the uploaded points and never reads past them. Without any upload it is refused.
    LMXRender::Instance().renderSkip = 2;
    LMXMesh cloud;
    for (int i = 0; i < 3001; ++i) cloud.vertices.push_back({float(i), 0, 0});
    LMXEntity* e = Add(cloud);
    ASSERT_LT(e->gpu[eSlotMesh]->vertexCount, 3001u);
    std::vector<Vec2> out;
    ASSERT_TRUE(SlicePointsByPlaneGpu(out, e, Mat4Identity(), 0.1f));
    EXPECT_EQ(out.size(), e->gpu[eSlotMesh]->vertexCount);
    for (const Vec2& p : out) EXPECT_LT(p.x, 3001.0f);

    LMXRender::Instance().renderSkip = 0;  // uploads nothing
    e->UploadMesh(e->mesh);
    std::vector<Vec2> refused = {{5, 5}};
    EXPECT_FALSE(SlicePointsByPlaneGpu(refused, e, Mat4Identity(), 0.1f));
    EXPECT_EQ(refused.size(), 1u);
    LMXEntity neverUploaded;
    neverUploaded.mesh.vertices = {{0, 0, 0}};
    EXPECT_FALSE(SlicePointsByPlaneGpu(refused, &neverUploaded, Mat4Identity(), 0.1f));
    EXPECT_FALSE(SliceMeshByPlaneGpu(refused, e, Mat4Identity()));  // a cloud has no triangles
    Mat4 noNormal = Mat4Identity();
    noNormal[10] = 0;
    LMXRender::Instance().renderSkip = 1;
    e->UploadMesh(e->mesh);
    EXPECT_FALSE(SlicePointsByPlaneGpu(refused, e, noNormal, 0.1f));
    EXPECT_EQ(refused.size(), 1u);
}

}  // namespace
}  // namespace kelvane::test
