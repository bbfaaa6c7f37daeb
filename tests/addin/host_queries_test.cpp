/*
 * Checks the add-in's queries about the host's current state: unit factors, selected meshes and
 * plane frames. A test arranges the simulated host through the fixture's `app`, calls the KLV
 * function and compares its answer with known values. The rounding and unit-code functions depend
 * on their argument alone and run before Connect(). GetSelectedMeshes() is more than a getter: it
 * also updates the entities' `selected` flags and asks the view to redraw, so the order of calls
 * in its test matters.
 */
#include <cmath>

#include "addin/host_queries.h"
#include "import_helpers.h"

using namespace kelvane::test;

using HostQueriesTest = ImportTest;

TEST_F(HostQueriesTest, RoundingAndUnitScales) {
    struct Round {
        double in, out;
    };
    // -1.23455 must become -1.2346: the last digit goes away from zero, where truncation would
    // give -1.2345.
    for (const Round& r : {Round{0.000009, 0.0}, Round{-0.000009, 0.0}, Round{1.23456, 1.2346}, Round{-1.23455, -1.2346},
                           Round{2.5, 2.5}, Round{0.00001, 0.0}})
        EXPECT_DOUBLE_EQ(KLV::RoundTo4Decimals(r.in), r.out) << r.in;
    struct Unit {
        int code;
        double metres;
    };
    // Codes -1 and 11, on either side of the others, expect 1.0, a factor that leaves lengths as
    // they are.
    for (const Unit& u : {Unit{0, 0.001}, Unit{1, 0.01}, Unit{2, 1.0}, Unit{3, 0.0254}, Unit{4, 0.3048}, Unit{5, 0.0254},
                          Unit{6, 1e-10}, Unit{7, 1e-9}, Unit{8, 1e-6}, Unit{9, 2.54e-5}, Unit{10, 2.54e-8}, Unit{11, 1.0},
                          Unit{-1, 1.0}})
        EXPECT_DOUBLE_EQ(KLV::UnitScaleOfLengthUnit(u.code), u.metres) << u.code;
    Connect();
    EXPECT_DOUBLE_EQ(KLV::GetDocumentUnitScale(), 1.0);  // no document
    NewPart("Inch", host::kUnitInch);
    EXPECT_DOUBLE_EQ(KLV::GetDocumentUnitScale(), 0.0254);
}

TEST_F(HostQueriesTest, SelectedMeshesComeFromTheAddinsFeaturesOnlyEachOnceAndRedrawOnChange) {
    Connect();
    hostsim::Document* part = NewPart();
    StartImport({Tetra(), FixturePath("formats/open3d_pyramid_binary.ply")});
    AcceptAndRun();
    hostsim::View* view = app->ActiveViewOf(part);
    EXPECT_TRUE(KLV::GetSelectedMeshes().empty());

    // Features take the file's stem as name. The same one is picked twice, yet the result must
    // hold its mesh once.
    app->SelectFeature(part, "assimp_binary");
    app->SelectFeature(part, "assimp_binary", true);
    // Read after the picks, so that only the query's own redraw is counted.
    int redraws = view->redrawRequests;
    std::vector<LMX::LMXEntity*> selected = KLV::GetSelectedMeshes();
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0], Mesh(part, "assimp_binary"));
    EXPECT_TRUE(selected[0]->selected);
    EXPECT_EQ(view->redrawRequests, redraws + 1);
    // The same selection again: no redraw.
    redraws = view->redrawRequests;
    EXPECT_EQ(KLV::GetSelectedMeshes().size(), 1u);
    EXPECT_EQ(view->redrawRequests, redraws);

    // A feature that is not the add-in's names nothing, even with a mesh's name.
    LMX::LMXEntity* pyramid = Mesh(part, "open3d_pyramid_binary");
    ASSERT_NE(pyramid, nullptr);
    pyramid->mesh.name = "Front Plane";
    app->SelectFeature(part, "Front Plane");
    EXPECT_TRUE(KLV::GetSelectedMeshes().empty());
    // An empty result must still clear the flag set by the earlier query.
    EXPECT_FALSE(Mesh(part, "assimp_binary")->selected);
    EXPECT_EQ(app->CommandState("ImportMeshEnabled"), 1);
}

TEST_F(HostQueriesTest, PlaneFramesOfReferencePlanesAndFaces) {
    Connect();
    hostsim::Document* part = NewPart();
    EXPECT_TRUE(LMX::IsIdentity(LMX::Mat4UpperLeft(KLV::GetRefPlaneMatrix(nullptr))));
    app->SelectFeature(part, "Top Plane");
    com::ComPtr<host::IRefPlane> plane;
    KLV::GetSelectedRefPlane(plane);
    ASSERT_TRUE(plane);
    for (const LMX::Mat4& frame : {KLV::GetRefPlaneMatrix(plane.Get()), KLV::GetRefPlaneNormalMatrix(plane.Get())}) {
        // Column 2 is the plane normal, the axes are unit and at right angles.
        EXPECT_NEAR(frame.m[8], 0.0f, 1e-6f);
        // Storage is by columns, m[4 * column + row], so m[9] is the y of column 2: the Top
        // Plane's normal is (0, 1, 0).
        EXPECT_NEAR(frame.m[9], 1.0f, 1e-6f);
        EXPECT_NEAR(frame.m[10], 0.0f, 1e-6f);
        const LMX::Vec3 x{frame.m[0], frame.m[1], frame.m[2]}, y{frame.m[4], frame.m[5], frame.m[6]};
        EXPECT_NEAR(LMX::Length(x), 1.0f, 1e-6f);
        EXPECT_NEAR(LMX::Dot(x, y), 0.0f, 1e-6f);
        EXPECT_EQ(frame.m[15], 1.0f);
        EXPECT_NEAR(frame.m[13], 0.0f, 1e-6f);  // the origin lies in the plane y = 0
    }
    com::ComPtr<host::IFace> face;
    KLV::GetSelectedFace(face);
    // A plane is not a face, so the pointer stays empty although the selection count is 1.
    EXPECT_FALSE(face);
    EXPECT_EQ(KLV::GetSelectionCount(), 1);
    EXPECT_FALSE(KLV::HasVisibleBodies());
    EXPECT_FALSE(KLV::HasSectionView());
    EXPECT_TRUE(LMX::IsIdentity(LMX::Mat4UpperLeft(KLV::GetSelectedComponentTransform())));
}
