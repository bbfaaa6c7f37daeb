#include "geometry_fixture.h"
#include "viewer/ui_state.h"

namespace kelvane::test {
namespace {

using namespace LMX;

// A sphere added to the main list with a display entity.
LMXGeometryEntity* AddSphere(const char* name) {
    LMXGeometryEntity* g = LMXProjectGeometry::Global().AddEntity(eGeometrySphere);
    g->SetSphere(name, {{0, 0, 0}, 1}, kAutomaticColor);
    return g;
}

std::vector<int32_t> Orders(const std::vector<LMXGeometryEntity*>& list) {
    std::vector<int32_t> out;
    for (const LMXGeometryEntity* g : list) out.push_back(g->selectionOrder);
    return out;
}

TEST_F(GeometryTest, AddingSelectsOnlyTheNewMainEntityAndTemporariesStayAside) {
    auto& g = Geometry();
    LMXGeometryEntity* a = AddSphere("a");
    LMXGeometryEntity* b = AddSphere("b");
    LMXGeometryEntity* c = AddSphere("c");
    EXPECT_EQ(Orders({a, b, c}), (std::vector<int32_t>{0, 0, 1}));
    EXPECT_EQ(g.selectionCounter, 1);
    EXPECT_TRUE(c->draw);

    LMXGeometryEntity* preview = g.AddEntity(eGeometryPlane, eGeometryTemporaryList);
    ASSERT_NE(preview, nullptr);
    EXPECT_FALSE(preview->IsSelected());
    EXPECT_EQ(Orders({a, b, c}), (std::vector<int32_t>{0, 0, 1}));
    EXPECT_EQ(g.GetEntities().size(), 3u);
    EXPECT_EQ(g.temporaryEntities.size(), 1u);

    for (int32_t bad : {0, 9, -1}) EXPECT_EQ(g.AddEntity(bad), nullptr);
    EXPECT_EQ(g.GetEntities().size(), 3u);
    EXPECT_EQ(c->selectionOrder, 1);

    // Removal: from the temporary list, a null, an entity in neither list, a non-geometry entity.
    g.RemoveGeometryEntity(preview);
    EXPECT_TRUE(g.temporaryEntities.empty());
    g.RemoveGeometryEntity(nullptr);
    LMXPointGeometryEntity stray;
    g.RemoveGeometryEntity(&stray);
    LMXEntity* mesh = LMXProject::Global().AddEntity(eMainList, nullptr);
    g.RemoveEntity(mesh);
    EXPECT_EQ(g.GetEntities().size(), 3u);
    g.RemoveEntity(b);
    EXPECT_EQ(g.GetEntities(), (std::vector<LMXGeometryEntity*>{a, c}));
}

TEST_F(GeometryTest, AnEmptiedProjectRestartsTheAutomaticColours) {
    const Vec3 first = FirstAutomaticColour();
    LMXGeometryEntity* a = AddSphere("a");
    EXPECT_TRUE(a->color == first);
    LMXGeometryEntity* b = AddSphere("b");
    EXPECT_FALSE(b->color == first);
    Geometry().RemoveGeometryEntity(a);
    Geometry().RemoveGeometryEntity(b);
    EXPECT_TRUE(AddSphere("c")->color == first);
    // Removing an entity also forgets it among the hidden ones, so the emptied project restarts.
    Geometry().HideAllAndRemember();
    ASSERT_EQ(Geometry().hiddenEntities.size(), 1u);
    Geometry().RemoveGeometryEntity(Geometry().GetEntities()[0]);
    EXPECT_TRUE(Geometry().hiddenEntities.empty());
    EXPECT_TRUE(AddSphere("d")->color == first);
}

TEST_F(GeometryTest, SelectAllExceptRenumbersTheSelection) {
    auto& g = Geometry();
    LMXGeometryEntity* a = AddSphere("a");
    LMXGeometryEntity* b = AddSphere("b");
    LMXGeometryEntity* c = AddSphere("c");
    g.SetSelectedAllExcept(true, nullptr);
    EXPECT_EQ(Orders({a, b, c}), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(g.selectionCounter, 3);
    EXPECT_EQ(g.GetEntitiesBySelected(true).size(), 3u);
    g.SetSelectedAllExcept(false, b);  // b was selected: it keeps order 1
    EXPECT_EQ(Orders({a, b, c}), (std::vector<int32_t>{0, 1, 0}));
    EXPECT_EQ(g.selectionCounter, 1);
    g.SetSelectedAllExcept(true, a);  // a was not selected: the others follow from 1
    EXPECT_EQ(Orders({a, b, c}), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(g.GetEntitiesBySelected(false), (std::vector<LMXGeometryEntity*>{a}));
}

TEST_F(GeometryTest, DrawQueriesHideAllOnceAndThePanelRestoreHook) {
    auto& g = Geometry();
    LMXGeometryEntity* a = AddSphere("a");
    LMXGeometryEntity* b = AddSphere("b");
    LMXGeometryEntity* c = AddSphere("c");
    g.SetDrawAllExcept(false, b);
    EXPECT_EQ(g.GetEntitiesByDraw(true), (std::vector<LMXGeometryEntity*>{b}));
    EXPECT_EQ(g.GetEntitiesByDrawAndSelected(false, true), (std::vector<LMXGeometryEntity*>{c}));
    g.SetDrawAllExcept(true, nullptr);

    // Restoring a panel hides the geometry through the hook the project installed.
    SetPanelRestoreCallback([] {});
    EXPECT_EQ(g.GetEntitiesByDraw(false), (std::vector<LMXGeometryEntity*>{a, b, c}));
    EXPECT_EQ(g.hiddenEntities, (std::vector<LMXGeometryEntity*>{a, b, c}));
    // A second call hides nothing more, even after they were shown again.
    g.SetDrawAllExcept(true, nullptr);
    g.HideAllAndRemember();
    EXPECT_EQ(g.GetEntitiesByDraw(true).size(), 3u);
    SetPanelRestoreCallback(nullptr);
}

TEST_F(GeometryTest, ClearEmptiesBothListsAndEveryCounter) {
    auto& g = Geometry();
    AddSphere("a");
    AddSphere("b")->SetSelected(true);
    g.AddEntity(eGeometryPoint, eGeometryTemporaryList);
    g.HideAllAndRemember();
    g.PointNumber = 1, g.LineNumber = 2, g.PlaneNumber = 3, g.SphereNumber = 4, g.CylinderNumber = 5, g.AxisNumber = 6,
    g.CircleNumber = 7;
    const size_t processBefore = LMXProject::Global().processEntities.size();
    g.Clear();
    EXPECT_TRUE(g.GetEntities().empty());
    EXPECT_TRUE(g.temporaryEntities.empty());
    EXPECT_TRUE(g.hiddenEntities.empty());
    EXPECT_EQ(LMXProject::Global().processEntities.size(), processBefore - 2);
    for (int32_t v : {g.PointNumber, g.LineNumber, g.PlaneNumber, g.SphereNumber, g.CylinderNumber, g.AxisNumber,
                      g.CircleNumber, g.selectionCounter})
        EXPECT_EQ(v, 0);
    // Hiding works again on the new set.
    AddSphere("c");
    g.HideAllAndRemember();
    EXPECT_EQ(g.hiddenEntities.size(), 1u);
    // Deleting the main list's entities through the base operation forgets them as well.
    g.DeleteAll(g.entities);
    EXPECT_TRUE(g.hiddenEntities.empty());
}

}  // namespace
}  // namespace kelvane::test
