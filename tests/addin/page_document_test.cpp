// A page belongs to the part it opened on: what it makes (an import, a slice, sketch entities, a
// reference plane) lands in that part, whichever part the host shows when the page's OK is pressed
// or when its queued work runs in the next frame. Two parts through the simulated host, in metre
// and millimetre parts.
#include <string>
#include <vector>

#include "pages/create_entity_page.h"
#include "pages/plane_page.h"
#include "view_pick_helpers.h"

using namespace kelvane::test;

namespace {

class PageDocumentTest : public ViewPickTest {
protected:
    // What a part holds of the add-in's work.
    struct Held {
        size_t meshes = 0, features = 0, sketches = 0, planes = 0;
        bool operator==(const Held&) const = default;
    };
    Held HeldBy(hostsim::Document* doc) {
        return {Meshes(doc).size(), FeatureNames(doc).size(), Sketches3D(doc).size(), NewPlanes(doc).size()};
    }
    // The share of the view's pixels (sampled every fourth) that are not the background.
    double Covered(hostsim::Document* doc) {
        hostsim::View* view = app->ActiveViewOf(doc);
        EXPECT_TRUE(app->RunFrame(view));
        int w = 0, h = 0;
        const std::vector<std::uint8_t> px = view->ReadPixels(&w, &h);
        int covered = 0, all = 0;
        for (int y = 0; y < h; y += 4)
            for (int x = 0; x < w; x += 4, ++all) {
                const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 4;
                covered += std::abs(px[i] - 209) <= 2 && std::abs(px[i + 1] - 217) <= 2 && std::abs(px[i + 2] - 230) <= 2
                               ? 0
                               : 1;
            }
        return all ? double(covered) / all : 0.0;
    }
};

}  // namespace

TEST_F(PageDocumentTest, APagesWorkLandsInItsOwnPartWhicheverPartIsActive) {
    // When the other part becomes active: after OK, before the frame that runs the page's queued
    // work; or before OK is pressed on the page.
    enum Moment { kAfterOk, kBeforeOk };
    struct Case {
        const char* page;
        Moment moment;
        Held gained;
    };
    const Case cases[] = {
        {"Import", kAfterOk, {1, 1, 0, 0}},       {"Import", kBeforeOk, {1, 1, 0, 0}},
        {"Slice", kAfterOk, {1, 1, 0, 0}},        {"Slice", kBeforeOk, {1, 1, 0, 0}},
        {"CreateEntity", kBeforeOk, {0, 0, 1, 0}}, {"CreatePlane", kBeforeOk, {0, 0, 0, 1}},
    };
    Connect();
    for (const int unit : {host::kUnitMetre, host::kUnitMillimetre}) {
        const bool metres = unit == host::kUnitMetre;
        SCOPED_TRACE(metres ? "metres" : "millimetres");
        const float s = metres ? 1.0f : 0.001f;  // metres per number of the files and the boxes
        hostsim::Document* own = NewPart("Own", unit);
        hostsim::Document* other = NewPart("Other", unit);

        // The first import lands in a part that shows nothing yet: drawn there, in its own view.
        app->Activate(own);
        StartImport({Tetra()});
        app->ClosePage(true);
        app->Activate(other);
        ASSERT_TRUE(app->RunFrame());
        Idle();
        EXPECT_EQ(Meshes(own).size(), 1u);
        EXPECT_TRUE(Meshes(other).empty());
        EXPECT_GT(Covered(own), 0.05);
        EXPECT_EQ(Covered(other), 0.0);

        ASSERT_NE(AddMesh(own, "Block", BoxMesh({-1, -1, -1}, {1, 1, 1})), nullptr);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.page) + (c.moment == kAfterOk ? ", other part active after OK"
                                                                      : ", OK pressed while the other part is active"));
            app->Activate(own);
            const Held before = HeldBy(own);
            const Held otherBefore = HeldBy(other);
            LookAt({0, 0, 0}, {0, 0, -1}, {0, 1, 0}, 10 * s);
            const std::string page = c.page;
            if (page == "Import") {
                StartImport({Tetra()});
            } else if (page == "Slice") {
                app->ClearSelection(own);
                app->SelectFeature(own, "Front Plane");
                ASSERT_EQ(app->RunCommand("Slice"), com::S_OK);
                Idle();
            } else if (page == "CreateEntity") {
                ASSERT_EQ(app->RunCommand("CreateEntity"), com::S_OK);
                app->SelectComboItem("Point", KLV::eCreatePoint);
                Idle();
                ClickAt(LMX::Vec3{0.25f, -0.5f, 1} * s);
            } else {
                ASSERT_EQ(app->RunCommand("CreatePlane"), com::S_OK);
                app->SelectComboItem("#0", KLV::ePickPoints);
                Idle();
                ClickAt(LMX::Vec3{-0.5f, -0.5f, 1} * s);
                ClickAt(LMX::Vec3{0.5f, -0.4f, 1} * s);
                ClickAt(LMX::Vec3{0.1f, 0.6f, 1} * s);
            }
            ASSERT_NE(app->OpenPage(), nullptr);
            if (c.moment == kBeforeOk) app->Activate(other);
            app->ClosePage(true);
            if (c.moment == kAfterOk) app->Activate(other);
            ASSERT_TRUE(app->RunFrame());
            Idle();
            const Held after = HeldBy(own);
            EXPECT_EQ(after.meshes - before.meshes, c.gained.meshes);
            EXPECT_EQ(after.features - before.features, c.gained.features);
            EXPECT_EQ(after.sketches - before.sketches, c.gained.sketches);
            EXPECT_EQ(after.planes - before.planes, c.gained.planes);
            EXPECT_TRUE(HeldBy(other) == otherBefore);
            EXPECT_TRUE(KLV::Globals().RenderTaskQueue.empty());
        }
        app->CloseDocument(other);
        app->CloseDocument(own);
    }
}
