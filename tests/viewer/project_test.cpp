/*
 * Checks the bookkeeping of LMXProject on real entities. Tests add entities to the main, system or
 * process list, change selection, visibility or modes through the project, then read the lists and
 * the entities back. Selection tests also follow the anchor, the row from which a range extends.
 * Since entities hold GPU buffers, the buffer count in the shared GpuPool serves as proof that a
 * removal or the project's destructor really deleted them.
 */
#include "framework/entity_colors.h"
#include "support/gl_context.h"
#include "viewer/gpu_pool.h"
#include "viewer/project.h"
#include "viewer/render.h"

namespace kelvane::test {
namespace {

using namespace LMX;

class ProjectTest : public GLTest {
protected:
    void SetUp() override {
        // The base set-up runs before the renderer's Init. A fatal assertion in SetUp makes
        // GoogleTest skip the test body, so no test runs on a renderer that failed to start.
        GLTest::SetUp();
        ASSERT_TRUE(LMXRender::Instance().Init());
    }
    // Rows 0..n-1 of the main list, none selected.
    std::vector<LMXEntity*> Rows(LMXProject& p, int n) {
        std::vector<LMXEntity*> rows;
        for (int i = 0; i < n; ++i) rows.push_back(p.AddEntity(eMainList, nullptr));
        return rows;
    }
    // Gives one character per main-list row in list order, so "001000" means that of six rows just
    // the third is selected.
    static std::string Selection(const LMXProject& p) {
        std::string s;
        for (LMXEntityBase* e : p.entities) s += e->IsSelected() ? '1' : '0';
        return s;
    }
    // An index equal to the list size gives end(); a larger one is undefined.
    static LMXProject::EntityList::iterator Row(LMXProject& p, int i) {
        return std::next(p.entities.begin(), i);
    }
};

TEST_F(ProjectTest, AddingSetsModesColourAndTypeByList) {
    LMXProject p;
    p.drawMode = eDrawWireframe;
    p.shaderMode = 3;
    LMXMesh cloud;
    cloud.vertices = {{0, 0, 0}, {1, 0, 0}};
    LMXMesh triangle = cloud;
    triangle.vertices.push_back({0, 1, 0});
    triangle.faces = {{0, 1, 2}};
    ResetEntityColorStream(0);
    // The project p already exists when this colour is taken, so the match with c below shows that
    // the stream starts over when the first entity is added, not at construction.
    const Vec3 first = NextEntityColor(0);
    auto* c = p.AddEntity(eMainList, &cloud);
    auto* t = p.AddEntity(eMainList, &triangle);
    auto* empty = p.AddEntity(eMainList, nullptr);
    EXPECT_EQ(c->gpu[eSlotMesh]->drawMode, eDrawPoints);
    EXPECT_EQ(t->gpu[eSlotMesh]->drawMode, eDrawWireframe);
    EXPECT_EQ(empty->gpu[eSlotMesh]->drawMode, eDrawWireframe);
    EXPECT_EQ(t->shaderMode, 3);
    EXPECT_TRUE(c->color == first);  // a fresh project starts its colour stream again
    EXPECT_FALSE(t->color == first);
    EXPECT_EQ(c->GetName(), "Unnamed");
    EXPECT_EQ(c->project, &p);

    // The system list ignores the project's wireframe mode and shader mode 3: the same triangle
    // gets fixed grey, shader mode 0 and filled triangles.
    auto* system = p.AddEntity(eSystemList, &triangle);
    EXPECT_EQ(system->type, eSystem);
    EXPECT_TRUE(system->color == (Vec3{0.7f, 0.7f, 0.7f}));
    EXPECT_EQ(system->shaderMode, 0);
    EXPECT_EQ(system->gpu[eSlotMesh]->drawMode, eDrawTriangles);
    EXPECT_EQ(p.AddEntity(eProcessList, nullptr)->type, eProcess);
    EXPECT_EQ(p.entities.size(), 3u);
}

TEST_F(ProjectTest, RangeSelectionExtendsFromTheAnchor) {
    LMXProject p;
    Rows(p, 6);
    (*Row(p, 2))->ToggleSelected();
    // SelectOnly does not select the row itself. The caller toggles it first; SelectOnly then
    // clears the others and takes the row as anchor if it ended up selected.
    p.SelectOnly(Row(p, 2));
    EXPECT_EQ(Selection(p), "001000");
    p.SelectRange(Row(p, 5));
    EXPECT_EQ(Selection(p), "001111");
    // The anchor is still row 2 after the first range, so rows 3 to 5 are dropped and rows 0 to 2
    // selected.
    p.SelectRange(Row(p, 0));
    EXPECT_EQ(Selection(p), "111000");
    // Without an anchor the clicked row becomes it and keeps its state.
    p.anchor = p.entities.end();
    (*Row(p, 4))->Select();
    p.SelectRange(Row(p, 4));
    EXPECT_EQ(Selection(p), "000010");
    // A click that deselects leaves no anchor.
    (*Row(p, 4))->ToggleSelected();
    p.SelectOnly(Row(p, 4));
    EXPECT_FALSE(p.HasAnchor());
}

TEST_F(ProjectTest, RemovingTheAnchorsEntityLeavesNoAnchor) {
    LMXProject p;
    auto rows = Rows(p, 4);
    rows[1]->Select();
    p.SelectOnly(Row(p, 1));
    ASSERT_TRUE(p.HasAnchor());
    // The anchor is an iterator into the list, so keeping it after its entity is erased would
    // leave it dangling.
    p.RemoveEntity(rows[1]);
    EXPECT_FALSE(p.HasAnchor());
    EXPECT_EQ(p.entities.size(), 3u);
    rows[3]->Select();
    // With no anchor, row 0 becomes it and stays unselected, while the selection of rows[3] is
    // cleared, hence three zeros.
    p.SelectRange(Row(p, 0));  // starts from row 0
    EXPECT_EQ(Selection(p), "000");
}

TEST_F(ProjectTest, RemovalDeletesOnlyEntitiesOfTheProject) {
    auto& pool = GpuPool::Instance();
    LMXProject p, other;
    auto* mine = p.AddEntity(eMainList, nullptr);
    auto* stranger = other.AddEntity(eMainList, nullptr);
    auto* system = p.AddEntity(eSystemList, nullptr);
    // Counted after all three additions, so any later drop comes from a removal.
    const size_t buffers = pool.BufferCount();
    p.RemoveEntity(stranger);  // not ours: left alone
    EXPECT_EQ(other.entities.size(), 1u);
    EXPECT_EQ(pool.BufferCount(), buffers);
    EXPECT_EQ(stranger->GetName(), "Unnamed");
    p.RemoveEntity(nullptr);
    p.RemoveEntity(system);
    EXPECT_TRUE(p.systemEntities.empty());
    // An entity added without a mesh still holds three buffers.
    EXPECT_EQ(pool.BufferCount(), buffers - 3);
    p.RemoveEntities({mine});
    EXPECT_TRUE(p.entities.empty());
}

TEST_F(ProjectTest, ClearKeepsSystemAndProcessListsAndTheDestructorDeletesAll) {
    auto& pool = GpuPool::Instance();
    const size_t before = pool.BufferCount();
    {
        LMXProject p;
        Rows(p, 2);
        p.AddEntity(eSystemList, nullptr);
        p.AddEntity(eProcessList, nullptr);
        p.Clear();
        EXPECT_TRUE(p.entities.empty());
        EXPECT_EQ(p.systemEntities.size(), 1u);
        EXPECT_EQ(p.processEntities.size(), 1u);
        // The two survivors, one system and one process entity, account for 2 * 3 buffers.
        EXPECT_EQ(pool.BufferCount(), before + 6);
    }
    EXPECT_EQ(pool.BufferCount(), before);  // nothing leaks with the project
}

TEST_F(ProjectTest, QueriesModesAndLastEntities) {
    LMXProject p;
    auto rows = Rows(p, 3);
    rows[0]->draw = false;
    rows[1]->Select();
    EXPECT_EQ(p.GetEntitiesByDraw(false), (std::vector<LMXEntity*>{rows[0]}));
    EXPECT_EQ(p.GetEntitiesBySelected(true), (std::vector<LMXEntity*>{rows[1]}));
    EXPECT_EQ(p.GetEntitiesByDrawAndSelected(true, false), (std::vector<LMXEntity*>{rows[2]}));
    EXPECT_EQ(p.GetLastEntities(2), (std::vector<LMXEntity*>{rows[1], rows[2]}));
    EXPECT_EQ(p.GetLastEntities(9).size(), 3u);
    // The excepted row is skipped and stays unselected.
    p.SetSelectedAllExcept(true, rows[0]);
    EXPECT_EQ(Selection(p), "011");
    p.SetDrawAllExcept(false, rows[2]);
    EXPECT_EQ(p.GetEntitiesByDraw(true), (std::vector<LMXEntity*>{rows[2]}));
    LMXMesh triangle;
    triangle.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    triangle.faces = {{0, 1, 2}};
    // Gives rows[1] faces, so SetDrawMode can put it in triangle mode while the faceless rows[0]
    // falls back to points.
    rows[1]->SetMesh(&triangle);
    p.SetDrawMode(eDrawTriangles);
    EXPECT_EQ(rows[0]->gpu[eSlotMesh]->drawMode, eDrawPoints);  // no faces: points
    EXPECT_EQ(rows[1]->gpu[eSlotMesh]->drawMode, eDrawTriangles);
    p.SetShaderMode(5);
    EXPECT_EQ(rows[2]->shaderMode, 5);
    rows[1]->SetName("Part");
    EXPECT_EQ(p.FindEntityByName("Part", eMainList), rows[1]);
    EXPECT_EQ(p.FindEntityByName("Part", eSystemList), nullptr);
    // The list points at the meshes inside the entities, not at copies.
    EXPECT_EQ(ToMeshExtList(rows)[1], &rows[1]->mesh);
}

}  // namespace
}  // namespace kelvane::test
