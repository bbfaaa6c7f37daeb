#include <cmath>
#include <optional>

#include "mesh_page_helpers.h"
#include "pages/page_common.h"

using namespace kelvane::test;

namespace {

class PageCommonTest : public MeshPageTest {
protected:
    // Picks at a view pixel inside a frame.
    std::optional<LMX::Vec3> PickAt(hostsim::Document* doc, int x, int y) {
        app->MouseMove(x, y);
        std::optional<LMX::Vec3> picked;
        bool ran = false;
        KLV::Globals().RenderTaskQueue.push_back([&] {
            ran = true;
            KLV::CSwDocument* d = Tracked(doc);
            if (d && d->root) picked = KLV::PickPointAtMouse(*d->root);
        });
        EXPECT_TRUE(app->RunFrame());
        EXPECT_TRUE(ran);
        return picked;
    }
};

TEST_F(PageCommonTest, PickAtTheMouseGivesTheFiniteSurfacePointOrNothingOverBackground) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    ASSERT_NE(AddMesh(part, "Ball", Sphere(3.0f)), nullptr);

    // The host's camera looks at the origin along (-1, -1, -1): the view's centre shows the point
    // of the ball nearest the eye.
    const std::optional<LMX::Vec3> hit = PickAt(part, app->viewWidth / 2, app->viewHeight / 2);
    ASSERT_TRUE(hit.has_value());
    const float expected = 3.0f / std::sqrt(3.0f);
    EXPECT_NEAR(hit->x, expected, 0.1f);
    EXPECT_NEAR(hit->y, expected, 0.1f);
    EXPECT_NEAR(hit->z, expected, 0.1f);

    EXPECT_FALSE(PickAt(part, 3, 3).has_value()) << "background gives no point";

    // A hidden document tree is not drawn for picking.
    Tracked(part)->root->visible = false;
    EXPECT_FALSE(PickAt(part, app->viewWidth / 2, app->viewHeight / 2).has_value());
}

TEST_F(PageCommonTest, LiveEntitiesAreThoseOfTrackedDocumentsAndTheGlobalProject) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    LMX::LMXEntity* kept = AddMesh(part, "Kept", Cloud(10));
    LMX::LMXEntity* deleted = AddMesh(part, "Deleted", Cloud(10));
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(deleted, nullptr);
    EXPECT_TRUE(KLV::IsLiveEntity(kept));
    EXPECT_FALSE(KLV::IsLiveEntity(nullptr));

    // A mesh whose feature was deleted still exists (among the document's removed meshes).
    app->DeleteFeature(part, "Deleted");
    EXPECT_TRUE(KLV::IsLiveEntity(deleted));

    // Closing the document deletes its meshes: the pointers no longer name live meshes.
    std::vector<LMX::LMXEntity*> held{kept, deleted};
    app->CloseDocument(part);
    EXPECT_FALSE(KLV::IsLiveEntity(kept));
    KLV::DropDeadEntities(held);
    EXPECT_EQ(held, (std::vector<LMX::LMXEntity*>{nullptr, nullptr}));
}

}  // namespace
