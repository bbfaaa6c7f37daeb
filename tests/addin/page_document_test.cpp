// A page belongs to the part it opened on: what it makes (an import, a slice, sketch entities, a
// reference plane) lands in that part, whichever part the host shows when the page's OK is pressed
// or when its queued work runs in the next frame; it takes clicks from that part's views only, it
// draws in that part's views only, and the clip sphere it makes clips that part's views only and
// goes with the part. Parts opened one right after the other are each drawn and picked as when
// opened alone. Two parts through the simulated host, in metre, millimetre and inch parts.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "pages/clip_sphere_page.h"
#include "pages/create_entity_page.h"
#include "pages/page_host.h"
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
    // The part's view as it draws now (RGBA, top row first).
    std::vector<std::uint8_t> Pixels(hostsim::Document* doc) {
        hostsim::View* view = app->ActiveViewOf(doc);
        EXPECT_TRUE(app->RunFrame(view));
        int w = 0, h = 0;
        return view->ReadPixels(&w, &h);
    }
    static size_t ChangedPixels(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
        if (a.size() != b.size()) return std::max(a.size(), b.size()) / 4;
        size_t changed = 0;
        for (size_t i = 0; i + 3 < a.size(); i += 4)
            changed += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2] ? 1 : 0;
        return changed;
    }
    // The page's part and another part, in these units, each holding the scan in its own units and
    // looked at down the z axis from `distance` units; the page's part is active.
    struct TwoParts {
        hostsim::Document *own = nullptr, *other = nullptr;
        float sOwn = 0, sOther = 0;  // metres per unit of each
    };
    TwoParts NewParts(std::pair<int, int> units, const LMX::LMXMesh& scan, float distance) {
        auto metresPer = [](int unit) { return unit == host::kUnitInch ? 0.0254f : 0.001f; };
        TwoParts p{NewPart("Own", units.first), NewPart("Other", units.second), metresPer(units.first),
                   metresPer(units.second)};
        EXPECT_NE(AddMeshInPartUnits(p.other, "Scan", scan), nullptr);
        LookAt({0, 0, 0}, {0, 0, -1}, {0, 1, 0}, distance * p.sOther);
        EXPECT_NE(AddMeshInPartUnits(p.own, "Scan", scan), nullptr);
        LookAt({0, 0, 0}, {0, 0, -1}, {0, 1, 0}, distance * p.sOwn);
        return p;
    }
};

// The two parts of the tests below: the page's part and the other part, in millimetres and inches
// and the other way round.
constexpr std::pair<int, int> kUnitPairs[] = {{host::kUnitMillimetre, host::kUnitInch},
                                              {host::kUnitInch, host::kUnitMillimetre}};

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

TEST_F(PageDocumentTest, AClickInAnotherPartsViewIsNotTakenByAPage) {
    // The picking pages, each with the control that makes a click pick a point.
    struct Case {
        const char* command;
        const char* combo;  // null: none to set
        int item;
    };
    const Case cases[] = {
        {"ClipSphere", nullptr, 0},
        {"CreateEntity", "Point", KLV::eCreatePoint},
        {"CreatePlane", "#0", KLV::ePickPoints},
    };
    auto picks = [](KLV::CPMPageHandler* page) -> size_t {
        if (auto* p = dynamic_cast<KLV::PMPClipSphereHandler*>(page)) return p->picked.Count();
        if (auto* p = dynamic_cast<KLV::PMPCreateEntityHandler*>(page)) return p->picked.Count();
        if (auto* p = dynamic_cast<KLV::PMPPlaneHandler*>(page)) return p->pickedPoints.Count();
        ADD_FAILURE() << "not a picking page";
        return 0;
    };
    Connect();
    for (const auto& units : kUnitPairs) {
        SCOPED_TRACE(units.first == host::kUnitInch ? "page on an inch part" : "page on a millimetre part");
        // A box of two units a side in each part, its front face toward the camera.
        const auto [own, other, sOwn, sOther] = NewParts(units, BoxMesh({-1, -1, -1}, {1, 1, 1}), 10);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.command);
            app->Activate(own);
            ASSERT_EQ(app->RunCommand(c.command), com::S_OK);
            if (c.combo) app->SelectComboItem(c.combo, c.item);
            Idle();
            com::ComPtr<KLV::CPMPageHandler> page(KLV::Globals().pageHost->handler);
            ASSERT_TRUE(page);

            // Clicks on the other part's scan, in its view.
            app->Activate(other);
            ClickAt(LMX::Vec3{0.25f, -0.5f, 1} * sOther);
            ClickAt(LMX::Vec3{-0.5f, 0.4f, 1} * sOther);
            EXPECT_EQ(picks(page.Get()), 0u);
            // A click on the page's own part's scan is taken.
            app->Activate(own);
            ClickAt(LMX::Vec3{0.25f, -0.5f, 1} * sOwn);
            EXPECT_EQ(picks(page.Get()), 1u);
            app->ClosePage(false);
            Idle();
        }
        app->CloseDocument(other);
        app->CloseDocument(own);
    }
}

TEST_F(PageDocumentTest, AClipSphereClipsOnlyItsOwnPartsViewsAndEndsWithIt) {
    Connect();
    for (const auto& units : kUnitPairs) {
        SCOPED_TRACE(units.first == host::kUnitInch ? "sphere on an inch part" : "sphere on a millimetre part");
        // A ball of one unit's radius in each part.
        const auto [own, other, sOwn, sOther] = NewParts(units, Sphere(1), 8);
        const std::vector<std::uint8_t> otherView = Pixels(other);
        const std::vector<std::uint8_t> ownView = Pixels(own);

        // A sphere through two points of the front of the page's ball clips its view (seen again
        // from where the view was before OK zoomed it to the sphere).
        ASSERT_EQ(app->RunCommand("ClipSphere"), com::S_OK);
        Idle();
        ClickAt(LMX::Vec3{0, 0, 1} * sOwn);
        ClickAt(LMX::Vec3{0.6f, 0, 0.8f} * sOwn);
        app->ClosePage(true);
        Idle();
        EXPECT_EQ(app->CommandState("ClipSphereEnabled"), 3);
        LookAt({0, 0, 0}, {0, 0, -1}, {0, 1, 0}, 8 * sOwn);
        EXPECT_GT(ChangedPixels(ownView, Pixels(own)), ownView.size() / 4 / 20);

        // The other part is drawn as before and has no clip sphere to switch off.
        app->Activate(other);
        EXPECT_EQ(ChangedPixels(otherView, Pixels(other)), 0u);
        EXPECT_EQ(app->CommandState("ClipSphereEnabled"), 1);
        app->Activate(own);
        EXPECT_EQ(app->CommandState("ClipSphereEnabled"), 3);
        // Closed with its part, the sphere clips nothing any more.
        app->CloseDocument(own);
        app->Activate(other);
        EXPECT_EQ(ChangedPixels(otherView, Pixels(other)), 0u);
        EXPECT_EQ(app->CommandState("ClipSphereEnabled"), 1);
        app->CloseDocument(other);
    }
}

TEST_F(PageDocumentTest, PartsOpenedOneRightAfterTheOtherAreDrawnAndPickedAsWhenOpenedAlone) {
    Connect();
    // Two saved parts, each with its own scan: a box in millimetres, a ball in inches.
    struct Saved {
        std::filesystem::path file;
        float s;  // metres per unit
        LMX::Vec3 front;  // a point on the front of its scan, in units of the part
    };
    auto save = [&](const std::string& name, int unit, const LMX::LMXMesh& scan, LMX::Vec3 front) {
        hostsim::Document* part = NewPart(name, unit);
        EXPECT_NE(AddMeshInPartUnits(part, "Scan", scan), nullptr);
        const std::filesystem::path file = tempDir() / (name + ".part");
        app->SaveDocument(part, file);
        app->CloseDocument(part);
        return Saved{file, unit == host::kUnitInch ? 0.0254f : 0.001f, front};
    };
    const Saved parts[2] = {save("Boxed", host::kUnitMillimetre, BoxMesh({-1, -1, -1}, {1, 1, 1}), {0.25f, -0.5f, 1}),
                            save("Balled", host::kUnitInch, Sphere(1), {0.1f, 0.2f, 0.97f})};
    // What the part shows, and the points Create Entity picks on it at three clicks on its scan.
    auto look = [&](hostsim::Document* doc, const Saved& saved) {
        app->Activate(doc);
        std::pair<std::vector<std::uint8_t>, size_t> seen{Pixels(doc), 0};
        if (app->RunCommand("CreateEntity") != com::S_OK) return seen;
        app->SelectComboItem("Point", KLV::eCreatePoint);
        Idle();
        com::ComPtr<KLV::PMPCreateEntityHandler> page(dynamic_cast<KLV::PMPCreateEntityHandler*>(KLV::Globals().pageHost->handler));
        for (const float x : {0.0f, 0.1f, -0.1f}) ClickAt((saved.front + LMX::Vec3{x, 0, 0}) * saved.s);
        seen.second = page ? page->picked.Count() : 0;
        app->ClosePage(false);
        Idle();
        return seen;
    };
    std::pair<std::vector<std::uint8_t>, size_t> alone[2];
    for (int i = 0; i < 2; ++i) {
        hostsim::Document* doc = app->OpenDocument(parts[i].file);
        alone[i] = look(doc, parts[i]);
        EXPECT_GT(ChangedPixels(alone[i].first, Pixels(NewPart("Empty"))), alone[i].first.size() / 4 / 50);
        EXPECT_EQ(alone[i].second, 3u);
        app->CloseAll();
    }
    for (const int first : {0, 1}) {
        SCOPED_TRACE(first == 0 ? "millimetre part opened first" : "inch part opened first");
        hostsim::Document* opened[2] = {};
        opened[first] = app->OpenDocument(parts[first].file);
        opened[1 - first] = app->OpenDocument(parts[1 - first].file);
        // The host draws each part's window once, the part opened last active.
        for (const int i : {first, 1 - first}) ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(opened[i])));
        for (const int i : {1 - first, first}) {
            SCOPED_TRACE(i == 0 ? "the millimetre part" : "the inch part");
            const auto [pixels, picked] = look(opened[i], parts[i]);
            EXPECT_EQ(ChangedPixels(pixels, alone[i].first), 0u);
            EXPECT_EQ(picked, 3u);
        }
        app->CloseAll();
    }
}

TEST_F(PageDocumentTest, APageDrawsOnlyInItsOwnPartsViews) {
    // The pages that draw over the view: Edit Mesh's region while it is dragged (also after a
    // deviation was shown, in the second pair of parts), the deviation's panels with its coloured
    // scan, Move Mesh's gizmo.
    const char* const pages[] = {"EditMesh", "DeviationAnalysis", "MoveMesh"};
    Connect();
    for (const auto& units : kUnitPairs) {
        SCOPED_TRACE(units.first == host::kUnitInch ? "page on an inch part" : "page on a millimetre part");
        const auto [own, other, sOwn, sOther] = NewParts(units, BoxMesh({-1, -1, -1}, {1, 1, 1}), 10);
        hostsim::Solid block;
        block.kind = hostsim::Solid::Box;
        block.center = {0, 0, 0};
        block.size = {2.0 * sOwn, 2.0 * sOwn, 2.0 * sOwn};
        app->AddBody(own, "Block", {block});
        const std::vector<std::uint8_t> otherView = Pixels(other);
        for (const char* command : pages) {
            SCOPED_TRACE(command);
            app->Activate(own);
            const std::vector<std::uint8_t> ownView = Pixels(own);
            app->ClearSelection(own);
            app->SelectFeature(own, "Scan");
            ASSERT_EQ(app->RunCommand(command), com::S_OK);
            if (std::string(command) == "DeviationAnalysis") app->PressButton("Launch Deviation");
            Idle();
            if (std::string(command) == "EditMesh") {
                app->MouseButton(0, true, 100, 100);
                ASSERT_TRUE(app->RunFrame());
                app->MouseMove(300, 250);
            }
            Pixels(own);  // a window of the interface shows from its second frame
            EXPECT_GT(ChangedPixels(ownView, Pixels(own)), 100u) << "nothing drawn over the page's own part";

            app->Activate(other);
            EXPECT_EQ(ChangedPixels(otherView, Pixels(other)), 0u);
            app->Activate(own);
            if (std::string(command) == "EditMesh") {
                app->MouseButton(0, false, 300, 250);
                ASSERT_TRUE(app->RunFrame());
            }
            app->ClosePage(false);
            Idle();
        }
        app->CloseDocument(other);
        app->CloseDocument(own);
    }
}
