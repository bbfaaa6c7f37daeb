// Sketches of the simulated host: a 2D sketch on a reference plane with its transform, entities
// made by the host side and by scripts, their selection as the add-in sees it, and read-back.
#include <gtest/gtest.h>

#include "hostsim/application.h"
#include "hostsim/script.h"
#include "support/temp_dir.h"

using namespace hostsim;
using com::ComPtr;

namespace {

// Gives each test its own simulated host with one empty part document. The app member holds a
// counted reference, while doc is a bare pointer obtained from that application, so a test must
// not use it once TearDown has closed the documents.
class SketchHostTest : public kelvane::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    app = Application::Make();
    doc = app->NewDocument(host::kDocPart, "P");
  }
  // Goes in the reverse order of SetUp: the documents are closed while the application still
  // exists, then the reference is dropped, and the temporary directory goes last.
  void TearDown() override {
    app->CloseAll();
    app = nullptr;
    TempDirTest::TearDown();
  }
  ComPtr<Application> app;
  Document* doc = nullptr;
};

TEST_F(SketchHostTest, PlaneSketchMapsModelPointsToItsPlaneCoordinates) {
  Sketch* sk = app->EditSketchOnPlane(doc, "Right Plane");  // normal +x, x axis -z
  ComPtr<host::ISketch> active = doc->ActiveSketch();
  // The cast makes both sides the same interface pointer type, so the comparison is about object
  // identity rather than equal content.
  ASSERT_EQ(active.Get(), static_cast<host::ISketch*>(sk));
  EXPECT_FALSE(active->Is3D());
  const std::vector<double> m = active->ModelToSketchTransform()->ArrayData();
  // The loop below reads up to index 11, so a shorter array has to stop the test here.
  ASSERT_GE(m.size(), 13u);
  // Model point (5, 2, -3): x along the plane's x axis (-z) is 3, y (n x x = +y) is 2, depth 5.
  const double p[3] = {5, 2, -3};
  double q[3];
  // The point is a row vector: m[0..2] is where the model's x axis goes, and m[9..11] is the
  // shift. Here m[6] is -1, so q[0] = -1 * -3 = 3; reading the matrix transposed would give -3
  // instead.
  for (int r = 0; r < 3; ++r) q[r] = m[size_t(r)] * p[0] + m[size_t(3 + r)] * p[1] + m[size_t(6 + r)] * p[2] + m[size_t(9 + r)];
  EXPECT_NEAR(q[0], 3, 1e-12);
  EXPECT_NEAR(q[1], 2, 1e-12);
  EXPECT_NEAR(q[2], 5, 1e-12);
  EXPECT_NE(doc->FindFeature(u"Sketch1"), nullptr);
  app->ExitSketch(doc);
  EXPECT_EQ(doc->ActiveSketch().Get(), nullptr);
  // With no sketch open there is nothing to add to, so the call must throw rather than start a
  // sketch by itself.
  EXPECT_THROW(app->AddSketchLine(doc, {0, 0, 0}, {1, 0, 0}), HostError);
  EXPECT_THROW(app->EditSketchOnPlane(doc, "No Plane"), HostError);
}

TEST_F(SketchHostTest, EntitiesAreSelectedAsTheAddinReadsThem) {
  app->EditSketchOnPlane(doc, "Front Plane");
  const int line = app->AddSketchLine(doc, {0, 0, 0}, {1, 0, 0});
  // The returned number is the segment's index in the host's sketch, which is how the read-back
  // below finds this circle again.
  const int circle = app->AddSketchCircle(doc, {2, 2, 0}, 0.5);
  const int arc = app->AddSketchArc(doc, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  const int spline = app->AddSketchSpline(doc, {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}});
  const int point = app->AddSketchPoint(doc, {7, 8, 0});
  EXPECT_THROW(app->AddSketchCircle(doc, {0, 0, 0}, 0), HostError);
  EXPECT_THROW(app->AddSketchPoint(doc, {std::nan(""), 0, 0}), HostError);
  // This first selection passes no append flag; the later ones pass true, so they add to it
  // instead of replacing it.
  app->SelectSketchSegment(doc, line);
  app->SelectSketchSegment(doc, circle, true);
  app->SelectSketchSegment(doc, arc, true);
  app->SelectSketchSegment(doc, spline, true);
  app->SelectSketchPoint(doc, point, true);
  // A refused selection must leave the list as it was, which the count of five then confirms.
  EXPECT_THROW(app->SelectSketchPoint(doc, 99, true), HostError);
  ASSERT_EQ(doc->GetSelectedObjectCount(-1), 5);
  EXPECT_EQ(doc->GetSelectedObjectType(1, -1), host::kSelSketchSegments);
  EXPECT_EQ(doc->GetSelectedObjectType(5, -1), host::kSelSketchPoints);
  auto segment = ComPtr<host::ISketchSegment>::QueryFrom(doc->GetSelectedObject(2, -1).Get());
  ASSERT_TRUE(segment);
  // A circle reports itself as an arc segment; only IsCircle on the arc interface tells the two
  // apart.
  EXPECT_EQ(segment->GetType(), host::kSegmentArc);
  auto c = ComPtr<host::ISketchArc>::QueryFrom(segment.Get());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->IsCircle(), 1);
  EXPECT_DOUBLE_EQ(c->GetRadius(), 0.5);
  // Writing back through the interfaces changes the host's sketch.
  c->GetCenterPoint()->SetX(2.5);
  EXPECT_TRUE(c->SetRadius(0.75));
  // Read from the host's own data, not through the interface, so a setter that changed only a copy
  // would fail. The centre is points[0], moved from x = 2 to 2.5.
  EXPECT_DOUBLE_EQ(doc->editingSketch->segments[size_t(circle)]->points[0]->p[0], 2.5);
  EXPECT_DOUBLE_EQ(doc->editingSketch->segments[size_t(circle)]->radius, 0.75);
  auto a = ComPtr<host::ISketchArc>::QueryFrom(doc->GetSelectedObject(3, -1).Get());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->IsCircle(), 0);
  EXPECT_DOUBLE_EQ(a->GetEndPoint()->Y(), 1);
  auto s = ComPtr<host::ISketchSpline>::QueryFrom(doc->GetSelectedObject(4, -1).Get());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->GetPointCount(), 3);
  auto p = ComPtr<host::ISketchPoint>::QueryFrom(doc->GetSelectedObject(5, -1).Get());
  ASSERT_TRUE(p);
  EXPECT_DOUBLE_EQ(p->Y(), 8);
}

TEST_F(SketchHostTest, ScriptsMakeSelectAndCheckSketchEntities) {
  ScriptRunner runner(*app, tempDir());
  std::vector<std::string> said;
  // Called once per step with its text, so ten steps must give ten entries and the last one is the
  // sketch_info report.
  runner.onStep = [&](int, const std::string& what) { said.push_back(what); };
  runner.Run(nlohmann::json::parse(R"({"steps": [
    {"do": "sketch", "plane": "Top Plane"},
    {"do": "sketch_line", "from": [0, 0], "to": [3, 4]},
    {"do": "sketch_circle", "center": [1, 1], "radius": 2},
    {"do": "sketch_arc", "center": [0, 0], "start": [1, 0], "end": [0, 1]},
    {"do": "sketch_spline", "points": [[0, 0], [1, 2], [2, 0]]},
    {"do": "sketch_point", "at": [5, 5]},
    {"do": "select_sketch", "segment": 0},
    {"do": "select_sketch", "point": 0, "append": true},
    {"do": "expect_sketch_point", "segment": 0, "point": 1, "at": [3, 4, 0]},
    {"do": "sketch_info"}
  ]})"));
  ASSERT_EQ(said.size(), 10u);
  EXPECT_NE(said.back().find("2D sketch"), std::string::npos);
  EXPECT_NE(said.back().find("circle about (1, 1, 0), radius 2"), std::string::npos);
  EXPECT_NE(said.back().find(": (5, 5, 0)"), std::string::npos);  // the point on no segment
  // The segment was selected afresh and the point appended, which makes two.
  EXPECT_EQ(doc->selection.size(), 2u);
  // Point 0 of segment 0 is the line's start at (0, 0), so expecting (1, 1) must stop the script.
  EXPECT_THROW(runner.Run(nlohmann::json::parse(
                   R"({"steps": [{"do": "expect_sketch_point", "segment": 0, "point": 0, "at": [1, 1]}]})")),
               ScriptError);
  // One coordinate is too few for a sketch point; two are enough, as the steps above show.
  EXPECT_THROW(runner.Run(nlohmann::json::parse(R"({"steps": [{"do": "sketch_line", "from": [0], "to": [1, 1]}]})")),
               ScriptError);
}

}  // namespace
