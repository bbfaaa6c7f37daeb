#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <fstream>

#include "hostsim/application.h"
#include "hostsim/script.h"
#include "platform/com/registry.h"
#include "platform/win32/window.h"
#include "support/temp_dir.h"

using namespace hostsim;
using com::ComPtr;

namespace {

const std::string kAddin = std::string(KELVANE_BINARY_DIR) + "/hostsim/libKelvaneTestAddin.so";

std::string AddinLog() {
  void* h = dlopen(kAddin.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return "";
  auto fn = reinterpret_cast<const char* (*)()>(dlsym(h, "TestAddinLog"));
  std::string s = fn ? fn() : "";
  dlclose(h);
  return s;
}
void ClearAddinLog() {
  void* h = dlopen(kAddin.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return;
  if (auto fn = reinterpret_cast<void (*)()>(dlsym(h, "TestAddinClearLog"))) fn();
  dlclose(h);
}

class HostTest : public kelvane::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    app = Application::Make();
  }
  void TearDown() override {
    app->UnloadAddin();
    app->CloseAll();
    app = nullptr;
    TempDirTest::TearDown();
  }
  ComPtr<Application> app;
};

Solid Box(Vec3 c, Vec3 size) {
  Solid s;
  s.kind = Solid::Box;
  s.center = c;
  s.size = size;
  return s;
}
Solid Cylinder(Vec3 c, double r, double h) {
  Solid s;
  s.kind = Solid::Cylinder;
  s.center = c;
  s.radius = r;
  s.height = h;
  return s;
}
Solid Sphere(Vec3 c, double r) {
  Solid s;
  s.kind = Solid::Sphere;
  s.center = c;
  s.radius = r;
  return s;
}

// Reads a body's whole tessellation through the host interfaces, as an add-in does.
struct Mesh {
  std::vector<Vec3> v, n;
  std::vector<std::array<int, 3>> tri;
};
Mesh Tessellate(host::IBody* body, double tol, const std::vector<host::IFace*>& faces = {}) {
  Mesh m;
  auto t = body->GetTessellation(faces);
  if (!t) return m;
  t->SetNeedFaceFacetMap(true);
  t->SetNeedVertexNormal(true);
  t->SetCurveChordTolerance(tol);
  t->SetSurfaceChordTolerance(tol);
  t->Tessellate();
  for (int i = 0; i < t->GetVertexCount(); ++i) {
    m.v.push_back(t->GetVertexPoint(i));
    m.n.push_back(t->GetVertexNormal(i));
  }
  for (auto f = body->GetFirstFace(); f; f = f->GetNextFace())
    for (int facet : t->GetFaceFacets(f.Get())) {
      auto fins = t->GetFacetFins(facet);
      std::array<int, 3> c{};
      for (int k = 0; k < 3; ++k) c[k] = t->GetFinVertices(fins[k])[0];
      m.tri.push_back(c);
    }
  return m;
}

// The area of a tessellation, each triangle expected to face out (its winding along its normal)
// and its centre handed to `check`.
double OutwardArea(const Mesh& m, const std::function<void(const Vec3&)>& check) {
  double area = 0;
  for (const auto& t : m.tri) {
    const Vec3 cross = Cross(Sub(m.v[t[1]], m.v[t[0]]), Sub(m.v[t[2]], m.v[t[0]]));
    area += 0.5 * std::sqrt(Dot(cross, cross));
    EXPECT_GT(Dot(cross, m.n[t[0]]), 0) << "outward";
    check(Mul(Add(Add(m.v[t[0]], m.v[t[1]]), m.v[t[2]]), 1.0 / 3));
  }
  return area;
}

}  // namespace

TEST_F(HostTest, TessellationOfEachSolidFollowsItsSurface) {
  Document* part = app->NewDocument(host::kDocPart, "P");
  Body* box = app->AddBody(part, "Box", {Box({1, 2, 3}, {2, 4, 6})});
  Body* cyl = app->AddBody(part, "Cyl", {Cylinder({0, 0, 0}, 2.0, 3.0)});
  Body* sph = app->AddBody(part, "Ball", {Sphere({5, 0, 0}, 1.5)});
  EXPECT_EQ(box->GetFaceCount(), 6);
  EXPECT_EQ(cyl->GetFaceCount(), 3);
  EXPECT_EQ(sph->GetFaceCount(), 1);

  Mesh b = Tessellate(box, 0.01);
  EXPECT_EQ(b.tri.size(), 12u);
  double area = 0;
  for (auto& t : b.tri) {
    Vec3 c = Cross(Sub(b.v[t[1]], b.v[t[0]]), Sub(b.v[t[2]], b.v[t[0]]));
    area += 0.5 * std::sqrt(Dot(c, c));
    // Outward: the face normal agrees with the vertex normals.
    EXPECT_GT(Dot(c, b.n[t[0]]), 0);
  }
  EXPECT_NEAR(area, 2 * (2 * 4 + 4 * 6 + 2 * 6), 1e-9);

  for (double tol : {0.1, 0.01}) {
    Mesh c = Tessellate(cyl, tol);
    for (auto& t : c.tri) {
      // Every chord midpoint of the side stays within the tolerance of the true surface.
      Vec3 mid = Mul(Add(c.v[t[0]], c.v[t[1]]), 0.5);
      double r = std::hypot(mid[0], mid[1]);
      if (std::fabs(std::fabs(mid[2]) - 1.5) > 1e-9) {
        EXPECT_LE(2.0 - r, tol + 1e-9);
      }
    }
  }
  Mesh coarse = Tessellate(cyl, 0.1), fine = Tessellate(cyl, 0.001);
  EXPECT_GT(fine.tri.size(), coarse.tri.size());

  Mesh s = Tessellate(sph, 0.01);
  for (std::size_t i = 0; i < s.v.size(); ++i) {
    Vec3 d = Sub(s.v[i], {5, 0, 0});
    EXPECT_NEAR(std::sqrt(Dot(d, d)), 1.5, 1e-9);
    EXPECT_NEAR(Dot(s.n[i], Mul(d, 1 / 1.5)), 1.0, 1e-9);
  }
  EXPECT_GT(s.tri.size(), 100u);

  // Two faces of the box only: their triangles alone.
  auto faces = box->GetFaces();
  Mesh two = Tessellate(box, 0.01, {faces[0].Get(), faces[5].Get()});
  EXPECT_EQ(two.tri.size(), 4u);
  EXPECT_EQ(faces[0]->GetTessTriangleCount(), 2);
  EXPECT_EQ(faces[0]->GetTessTriangles().size(), 18u);
}

// A box with a boss on it (touching, or sunk into it) is one body: its tessellation holds the
// outside of the union only. The box top keeps the ring around the boss, the boss's bottom and the
// sunk part of its side are gone, and the area is that of the union's surface.
TEST_F(HostTest, ABodyOfTouchingSolidsIsTessellatedOnItsOutsideOnly) {
  Document* part = app->NewDocument(host::kDocPart, "P");
  struct Case {
    double bossCenterZ;  // the box spans z -0.01 to 0.01, the boss is 0.015 high
    double exposed;      // height of the boss's side above the box
  };
  for (double k : {1.0, 1000.0})  // metres and millimetres
    for (const Case& c : {Case{0.0175, 0.015}, Case{0.01, 0.0075}}) {
      SCOPED_TRACE(std::to_string(k) + " " + std::to_string(c.bossCenterZ));
      const double r = 0.015 * k, h = 0.015 * k, top = 0.01 * k, tol = 0.0005 * k;
      const Vec3 boxSize{0.12 * k, 0.08 * k, 0.02 * k};
      Body* body = app->AddBody(part, "Plate", {Box({0, 0, 0}, boxSize), Cylinder({0, 0, c.bossCenterZ * k}, r, h)});
      const Mesh m = Tessellate(body, tol);
      ASSERT_FALSE(m.tri.empty());

      const double eps = 1e-9 * k;
      const double bossLo = c.bossCenterZ * k - h / 2, bossHi = c.bossCenterZ * k + h / 2;
      for (const Vec3& p : m.v) {
        const bool inBox = std::fabs(p[0]) < boxSize[0] / 2 - eps && std::fabs(p[1]) < boxSize[1] / 2 - eps &&
                           std::fabs(p[2]) < top - eps;
        // The boss as tessellated: its chords lie up to the tolerance inside the true circle.
        const bool inBoss = std::hypot(p[0], p[1]) < r - tol && p[2] > bossLo + eps && p[2] < bossHi - eps;
        EXPECT_FALSE(inBox || inBoss) << p[0] << " " << p[1] << " " << p[2];
      }
      const double area = OutwardArea(m, [&](const Vec3& centre) {
        // Nothing lies on the box top under the boss, facing up or down.
        if (std::fabs(centre[2] - top) < eps) {
          EXPECT_GT(std::hypot(centre[0], centre[1]), r - tol);
        }
        // Nor on the boss's bottom.
        EXPECT_FALSE(std::fabs(centre[2] - bossLo) < eps && std::hypot(centre[0], centre[1]) < r - tol);
      });
      // The box's six faces, less the hole the boss's polygon cuts from its top, plus the boss's
      // exposed side and its top (the same polygon as the hole).
      const int n = CircleSegments(r, tol);
      const double perimeter = n * 2 * r * std::sin(M_PI / n);
      const double box = 2 * (boxSize[0] * boxSize[1] + boxSize[1] * boxSize[2] + boxSize[0] * boxSize[2]);
      EXPECT_NEAR(area, box + perimeter * c.exposed * k, 1e-9 * box);
    }

  // A body of one solid, or of solids apart, keeps every face whole.
  Body* apart = app->AddBody(part, "Apart", {Box({0, 0, 0}, {1, 1, 1}), Box({3, 0, 0}, {1, 1, 1})});
  EXPECT_EQ(Tessellate(apart, 0.01).tri.size(), 24u);
}

TEST_F(HostTest, DocumentsFeaturesAndSketches) {
  Document* part = app->NewDocument(host::kDocPart, "Bracket");
  auto names = [&] {
    std::vector<std::string> r;
    for (auto& f : part->GetFeatures(true)) r.push_back(com::Utf16ToUtf8(f->Name()));
    return r;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"Front Plane", "Top Plane", "Right Plane", "Origin"}));
  auto front = ComPtr<host::IRefPlane>::QueryFrom(part->FindFeature(u"Front Plane")->GetSpecificFeature().Get());
  ASSERT_TRUE(front);
  EXPECT_EQ(front->Normal()->ArrayData(), (std::array<double, 3>{0, 0, 1}));
  EXPECT_EQ(front->CornerPoints().size(), 4u);

  // Macro features: unique names, parameters, per-configuration suppression.
  host::MacroFeatureSpec request;
  request.baseName = u"Scan";
  request.progId = u"KLV.ComFeature";
  request.paramNames = {u"Kelvadd"};
  request.paramTypes = {2};
  request.paramValues = {u"1"};
  ComPtr<host::IFeature> a, b;
  ASSERT_EQ(part->InsertMacroFeature(request, a.Put()), com::S_OK);
  ASSERT_EQ(part->InsertMacroFeature(request, b.Put()), com::S_OK);
  EXPECT_EQ(a->Name(), u"Scan");
  EXPECT_EQ(b->Name(), u"Scan<1>");
  EXPECT_EQ(a->GetTypeName(), u"MacroFeature");
  int v = 0;
  EXPECT_TRUE(a->GetDefinition()->GetIntegerByName(u"Kelvadd", &v));
  EXPECT_EQ(v, 1);
  EXPECT_FALSE(a->GetDefinition()->GetIntegerByName(u"Other", &v));
  request.paramValues = {};
  EXPECT_EQ(part->InsertMacroFeature(request, b.Put()), com::E_INVALIDARG);
  part->configurations = {u"Default", u"Light"};
  auto states = a->SetSuppressionIn(0, host::kInSpecifiedConfigurations, {u"Light", u"Nope"});
  EXPECT_EQ(states, (std::vector<bool>{true, false}));
  EXPECT_FALSE(a->IsSuppressed());
  part->activeConfiguration = u"Light";
  EXPECT_TRUE(a->IsSuppressed());
  EXPECT_TRUE(part->ReorderFeature(u"Scan<1>", u"", 4));
  EXPECT_EQ(names()[4], "Scan<1>");

  // A 3D sketch with a point, a line and a spline; a reference axis from two sketch points.
  EXPECT_FALSE(part->ActiveSketch());
  ASSERT_EQ(part->Insert3DSketch(true), com::S_OK);
  auto sk = part->ActiveSketch();
  ASSERT_TRUE(sk && sk->Is3D());
  EXPECT_TRUE(part->CreatePoint(1, 2, 3));
  auto line = part->CreateLine(0, 0, 0, 1, 0, 0);
  auto ln = ComPtr<host::ISketchLine>::QueryFrom(line.Get());
  ASSERT_TRUE(ln);
  EXPECT_EQ(ln->GetEndPoint()->X(), 1);
  EXPECT_FALSE(ComPtr<host::ISketchArc>::QueryFrom(line.Get()));
  double pts[] = {0, 0, 0, 1, 1, 0, 2, 0, 1};
  auto spline = ComPtr<host::ISketchSpline>::QueryFrom(part->CreateSpline(3, pts, false).Get());
  ASSERT_TRUE(spline);
  std::vector<com::IDispatch*> sp;
  ASSERT_TRUE(com::ReadDispatchArray(spline->GetPoints(), sp));
  EXPECT_EQ(sp.size(), 3u);
  for (auto* d : sp) d->Release();
  EXPECT_EQ(sk->GetSketchSegments().size(), 2u);
  EXPECT_EQ(part->Insert3DSketch(true), com::S_OK);
  EXPECT_FALSE(part->ActiveSketch());
  EXPECT_FALSE(part->CreatePoint(0, 0, 0));  // no sketch open
  EXPECT_TRUE(part->SelectByID(u"", u"EXTSKETCHPOINT", 0, 0, 0, false, 0, nullptr, 0));
  EXPECT_TRUE(part->SelectByID(u"", u"EXTSKETCHPOINT", 1, 0, 0, true, 1, nullptr, 0));
  EXPECT_FALSE(part->SelectByID(u"", u"EXTSKETCHPOINT", 7, 7, 7, true, 1, nullptr, 0));
  EXPECT_EQ(part->GetSelectedObjectCount(-1), 2);
  EXPECT_EQ(part->GetSelectedObjectCount(1), 1);
  EXPECT_TRUE(part->InsertAxis(true));
  EXPECT_EQ(part->features.back()->typeName, u"RefAxis");

  // Offset plane from a selected plane; fixed plane through three points; coordinate system.
  EXPECT_TRUE(part->SelectByID(u"Top Plane", u"PLANE", 0, 0, 0, false, 0, nullptr, 0));
  auto off = part->InsertRefPlane(264, 0.5, 0, 0, 0, 0);
  ASSERT_TRUE(off);
  auto offPlane = ComPtr<host::IRefPlane>::QueryFrom(off->GetSpecificFeature().Get());
  EXPECT_NEAR(offPlane->Origin()->ArrayData()[1], -0.5, 1e-12);
  EXPECT_TRUE(part->CreatePlaneFixed({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, false));
  EXPECT_FALSE(part->CreatePlaneFixed({0, 0, 0}, {1, 0, 0}, {2, 0, 0}, false));
  auto cs = part->CreateCoordinateSystemUsingNumericalValues(true, 1, 2, 3, true, 0, 0, M_PI / 2);
  auto data = ComPtr<host::ICoordinateSystemFeatureData>::QueryFrom(cs->GetSpecificFeature().Get());
  auto t = data->Transform()->ArrayData();
  ASSERT_EQ(t.size(), 16u);
  EXPECT_NEAR(t[1], 1, 1e-12);  // x axis turned onto y (column-major values 1 to 3)
  EXPECT_EQ(t[9], 1);
  EXPECT_EQ(t[12], 1);  // scale

  // Storage streams, part and assembly interfaces.
  auto stream = part->OpenAddinStream(u"KLV_GUID");
  auto g = com::NewGuid().Bytes();
  ASSERT_EQ(com::IStream_Write(stream.Get(), g.data(), 16), com::S_OK);
  part->ReleaseAddinStream(u"KLV_GUID");
  EXPECT_EQ(*part->streams[u"KLV_GUID"], std::vector<std::uint8_t>(g.begin(), g.end()));
  EXPECT_TRUE(ComPtr<host::IPartDoc>::QueryFrom(static_cast<host::IModelDoc*>(part)));
  EXPECT_FALSE(ComPtr<host::IAssemblyDoc>::QueryFrom(static_cast<host::IModelDoc*>(part)));
}

TEST_F(HostTest, SaveAndOpenKeepTheDocument) {
  Document* part = app->NewDocument(host::kDocPart, "Part1");
  part->lengthUnit = host::kUnitInch;
  app->AddBody(part, "Block", {Box({0, 0, 0}, {1, 1, 1}), Cylinder({0, 0, 1}, 0.25, 1)});
  host::MacroFeatureSpec request;
  request.baseName = u"Scan";
  request.progId = u"KLV.ComFeature";
  request.paramNames = {u"Kelvadd"};
  request.paramTypes = {2};
  request.paramValues = {u"1"};
  request.dimTypes = {2, 2, 2};
  request.dimValues = {1, 2, 3};
  ComPtr<host::IFeature> f;
  part->InsertMacroFeature(request, f.Put());
  auto s = part->OpenAddinStream(u"KLV_GUID");
  com::IStream_Write(s.Get(), "0123456789abcdef", 16);
  auto partPath = tempDir() / "Part1.kdoc";
  app->SaveDocument(part, partPath);

  Document* assembly = app->NewDocument(host::kDocAssembly, "Assembly");
  Placement p;
  p.translation = {10, 0, 0};
  app->AddComponent(assembly, part, "Part1-1", p);
  auto asmPath = tempDir() / "sub dir" / "Asm.kdoc";
  std::filesystem::create_directories(asmPath.parent_path());
  app->SaveDocument(assembly, asmPath);
  app->CloseAll();
  EXPECT_TRUE(app->Documents().empty());

  Document* opened = app->OpenDocument(asmPath);
  ASSERT_EQ(opened->GetType(), host::kDocAssembly);
  ASSERT_EQ(app->Documents().size(), 2u);  // the part came with it
  auto comps = opened->GetComponents(true);
  ASSERT_EQ(comps.size(), 1u);
  EXPECT_EQ(comps[0]->Transform(true)->ArrayData()[9], 10);
  auto model = comps[0]->GetModelDoc();
  ASSERT_TRUE(model);
  auto* reopened = static_cast<Document*>(model.Get());
  EXPECT_EQ(reopened->GetLengthUnit(), host::kUnitInch);
  EXPECT_EQ(reopened->Bodies().size(), 1u);
  EXPECT_EQ(reopened->Bodies()[0]->GetFaceCount(), 9);
  auto scan = reopened->FindFeature(u"Scan");
  ASSERT_TRUE(scan && scan->macro);
  EXPECT_EQ(scan->macro->dimValues, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(reopened->streams[u"KLV_GUID"]->size(), 16u);
  EXPECT_EQ(std::string(reopened->streams[u"KLV_GUID"]->begin(), reopened->streams[u"KLV_GUID"]->end()), "0123456789abcdef");

  // Damaged and foreign files are refused with a reason, and nothing is opened.
  auto bad = tempDir() / "bad.kdoc";
  std::ofstream(bad) << "{\"format\":\"kelvane-host-document\",\"type\":1,\"features\":[{\"name\":\"x\",\"type\":\"Extrusion\",\"body\":{\"solids\":[{\"kind\":\"cone\"}]}}]}";
  EXPECT_THROW(app->OpenDocument(bad), HostError);
  std::ofstream(bad) << "not json";
  EXPECT_THROW(app->OpenDocument(bad), HostError);
  EXPECT_THROW(app->OpenDocument(tempDir() / "missing.kdoc"), HostError);
  EXPECT_EQ(app->Documents().size(), 2u);
}

TEST_F(HostTest, AddinConnectsThroughItsExportsAndSeesEventsInOrder) {
  app->LoadAddin(kAddin);
  ASSERT_TRUE(app->AddinConnected());
  EXPECT_NE(AddinLog().find("connect 31.2.0"), std::string::npos);
  // The command group and callbacks by name.
  ASSERT_EQ(app->Commands()->groups.size(), 1u);
  EXPECT_EQ(app->Commands()->groups[0]->items.size(), 3u);
  EXPECT_EQ(app->CommandState("DrawTriangleEnabled"), 3);
  EXPECT_EQ(app->RunCommand("ToggleTriangle"), com::S_OK);
  EXPECT_EQ(app->CommandState("DrawTriangleEnabled"), 1);
  EXPECT_EQ(app->RunCommand("NoSuchCommand"), com::DISP_E_UNKNOWNNAME);
  // A disabled item cannot be pressed: the host refuses it, naming the enable method, and the
  // add-in is not called.
  ClearAddinLog();
  try {
    app->RunCommand("Unavailable");
    ADD_FAILURE() << "a disabled command ran";
  } catch (const HostError& e) {
    EXPECT_STREQ(e.what(), "command 'Unavailable' is disabled (UnavailableEnabled answers 0)");
  }
  EXPECT_EQ(AddinLog().find("unavailable ran"), std::string::npos);
  EXPECT_EQ(win32::GetActiveWindow(), app->MainWindow());
  app->RunCommand("ToggleTriangle");

  ClearAddinLog();
  Document* part = app->NewDocument(host::kDocPart, "P");
  app->RunFrame();
  app->MouseMove(10, 20);
  app->Click(0, 10, 20);
  auto path = tempDir() / "P.kdoc";
  app->SaveDocument(part, path);
  app->RenameFeature(part, "Top Plane", "Upper Plane");
  app->DeleteFeature(part, "Upper Plane");
  app->SaveDocument(part);
  app->CloseDocument(part);
  app->OpenDocument(path);
  app->RunFrame();
  EXPECT_EQ(AddinLog(),
            "app 21\napp 4\napp 5\napp 12 \napp 22\n"    // new: the add-in tracks the document at 12
            "view 11\nview 5\n"                          // first frame: activate, then render
            "mouse 2 20\nmouse 3 20\nmouse 4 20\n"
            "doc 7 " + path.string() + "\n"             // the first save names the file: save as
            "doc 17 Top Plane\ndoc 41 Upper Plane\ndoc 9\n"
            "view 6\ndoc 2\napp 4\napp 5\n"              // close
            "app 26\napp 21\napp 4\napp 5\napp 28\ndoc 8\ndoc 20\napp 22\n"
            "view 11\nview 5\n");
  // Regeneration reaches the feature handler through the ProgID in the registry.
  ClearAddinLog();
  app->RunCommand("AddMeshFeature");
  app->Rebuild(app->Active());
  app->EditFeature(app->Active(), "Scan");
  std::string log = AddinLog();
  EXPECT_NE(log.find("inserted 0 Scan\n"), std::string::npos);
  EXPECT_NE(log.find("regen Scan\n"), std::string::npos);
  EXPECT_NE(log.find("doc 34\n"), std::string::npos);
  EXPECT_NE(log.find("edit Scan\n"), std::string::npos);
  app->DisconnectAddin();
  EXPECT_NE(AddinLog().find("disconnect"), std::string::npos);
}

TEST_F(HostTest, FrameDrawnByTheAddinReadsBackAsPixels) {
  app->LoadAddin(kAddin);
  Document* part = app->NewDocument(host::kDocPart, "P");
  app->AddBody(part, "Ball", {Sphere({0, 0, 0}, 1)});
  View* view = app->ActiveViewOf();
  ASSERT_TRUE(view);
  ASSERT_TRUE(app->RunFrame());
  int w = 0, h = 0;
  auto px = view->ReadPixels(&w, &h);
  ASSERT_EQ(px.size(), std::size_t(w) * h * 4);
  auto at = [&](int x, int y) { return &px[(std::size_t(y) * w + x) * 4]; };
  // The add-in's red triangle covers the centre; the corner shows the host's background.
  EXPECT_EQ(at(w / 2, h / 2)[0], 255);
  EXPECT_EQ(at(w / 2, h / 2)[1], 0);
  EXPECT_NEAR(at(2, 2)[0], 0.82 * 255, 2);
  // Without the triangle the host's shaded body shows: grey, not the background. The command
  // asks for a redraw, which the host's idle processing runs.
  app->RunCommand("ToggleTriangle");
  EXPECT_EQ(app->RunPendingRedraws(), 1);
  EXPECT_EQ(app->RunPendingRedraws(), 0);
  px = view->ReadPixels(&w, &h);
  auto* c = at(w / 2, h / 2);
  EXPECT_LT(std::abs(int(c[0]) - int(c[1])), 30);
  EXPECT_GT(std::abs(int(c[2]) - int(0.9 * 255)), 5);
  auto png = tempDir() / "view.png";
  EXPECT_TRUE(view->WritePng(png));
  std::ifstream in(png, std::ios::binary);
  char sig[8];
  in.read(sig, 8);
  EXPECT_EQ(std::string(sig + 1, 3), "PNG");
}

TEST_F(HostTest, PagesRecordControlsAndCallTheHandler) {
  app->LoadAddin(kAddin);
  app->NewDocument(host::kDocPart, "P");
  ClearAddinLog();
  app->RunCommand("OpenTestPage");
  Page* page = app->OpenPage();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->title, u"Test Page");
  ASSERT_EQ(page->controls.size(), 4u);
  EXPECT_EQ(page->controls[0]->group, u"Options");
  EXPECT_TRUE(page->controls[0]->checked);
  EXPECT_EQ(page->controls[2]->items, (std::vector<host::Text>{u"One", u"Two"}));
  EXPECT_EQ(page->controls[1]->rangeMax, 10);
  // Typed interfaces only for their own kind of control.
  EXPECT_FALSE(ComPtr<host::IPMPNumberbox>::QueryFrom(static_cast<host::IPMPControl*>(page->controls[0].Get())));

  app->SetCheckbox("Draw Triangle", false);
  app->SetNumber("Size", 2.5);
  app->SetNumber("Size", 99);  // kept in range
  app->SelectComboItem("Mode", 1);
  app->PressButton("Double");
  EXPECT_EQ(app->FindControl("Size")->value, 20);
  EXPECT_THROW(app->SelectComboItem("Mode", 5), HostError);
  EXPECT_THROW(app->PressButton("Missing"), HostError);
  EXPECT_EQ(app->PageHelp(), -1);
  EXPECT_EQ(app->CallHandlerPosition(7), com::E_NOTIMPL);
  app->ClosePage(true);
  EXPECT_FALSE(app->OpenPage());
  // A page made while another is open replaces it without calling the old handler again.
  app->RunCommand("OpenTestPage");
  app->RunCommand("OpenTestPage");
  ASSERT_TRUE(app->OpenPage());
  app->ClosePage(false);
  EXPECT_EQ(AddinLog(),
            "page 1\npage check 1 0\npage number 2 2.500000\npage number 2 10.000000\npage combo 3 1\n"
            "page button 4\npage close 1\npage afterclose\npage 1\npage 1\npage close 2\npage afterclose\n");
  EXPECT_THROW(app->ClosePage(false), HostError);
}

// A page belongs to the document active when it opened: closing that document closes the page as
// a cancel before the document's destroy event; closing another leaves it open. At disconnect the
// host takes the page away without calling its handler.
TEST_F(HostTest, ClosingItsDocumentClosesThePageAsACancel) {
  app->LoadAddin(kAddin);
  Document* part = app->NewDocument(host::kDocPart, "P");
  Document* other = app->NewDocument(host::kDocPart, "Q");
  app->Activate(part);
  app->RunCommand("OpenTestPage");
  ASSERT_TRUE(app->OpenPage());
  app->CloseDocument(other);
  ASSERT_TRUE(app->OpenPage());
  ClearAddinLog();
  app->CloseDocument(part);
  EXPECT_FALSE(app->OpenPage());
  const std::string log = AddinLog();
  const size_t closed = log.find("page close 2\npage afterclose\n"), destroyed = log.find("doc 2\n");
  EXPECT_NE(closed, std::string::npos) << log;
  EXPECT_LT(closed, destroyed) << log;
  EXPECT_THROW(app->ClosePage(true), HostError);

  app->NewDocument(host::kDocPart, "R");
  app->RunCommand("OpenTestPage");
  ASSERT_TRUE(app->OpenPage());
  ClearAddinLog();
  app->DisconnectAddin();
  EXPECT_FALSE(app->OpenPage());
  EXPECT_EQ(AddinLog().find("page close"), std::string::npos);
}

TEST_F(HostTest, ScriptsRunAndNameTheFailingStep) {
  auto script = tempDir() / "demo.json";
  std::ofstream(script) << R"({"steps": [
    {"do": "load_addin", "path": ")" << kAddin << R"("},
    {"do": "new", "type": "part", "title": "Demo"},
    {"do": "add_body", "name": "Block", "solids": [{"kind": "box", "size": [2, 1, 1]}, {"kind": "sphere", "center": [1, 0, 0], "radius": 0.7}]},
    {"do": "expect_state", "name": "DrawTriangleEnabled", "state": 3},
    {"do": "command", "name": "OpenTestPage"},
    {"do": "expect_page", "title": "Test Page"},
    {"do": "set_number", "control": "Size", "value": 3},
    {"do": "accept"},
    {"do": "expect_no_page"},
    {"do": "frame", "count": 2},
    {"do": "click", "button": "left", "x": 5, "y": 5},
    {"do": "write_png", "path": "out/view.png"},
    {"do": "save", "path": "Demo.kdoc"},
    {"do": "close"},
    {"do": "open", "path": "Demo.kdoc"},
    {"do": "expect_feature", "name": "Block"}
  ]})";
  std::filesystem::create_directories(tempDir() / "out");
  ScriptRunner runner(*app, tempDir());
  std::vector<int> steps;
  runner.onStep = [&](int i, const std::string&) { steps.push_back(i); };
  runner.RunFile(script);
  EXPECT_EQ(steps.size(), 16u);
  EXPECT_TRUE(std::filesystem::exists(tempDir() / "out" / "view.png"));

  auto fails = [&](const char* text) -> std::string {
    try {
      ScriptRunner r(*app, tempDir());
      r.Run(nlohmann::json::parse(text));
    } catch (const ScriptError& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(fails(R"({"steps": [{"do": "new"}, {"do": "comand", "name": "x"}]})"),
            "step 2 (\"comand\"): unknown action \"comand\"");
  EXPECT_EQ(fails(R"({"steps": [{"do": "frame", "count": "two"}]})"),
            "step 1 (\"frame\"): \"count\" must be a number");
  EXPECT_EQ(fails(R"({"steps": [{"do": "new", "type": "sketch"}]})"),
            "step 1 (\"new\"): unknown document type \"sketch\" (part, assembly or drawing)");
  EXPECT_EQ(fails(R"({"steps": [{"do": "new"}, 5]})"), "step 2: a step is an object with \"do\"");
  EXPECT_EQ(fails(R"({"steps": [{"do": "set_check", "control": "Flag"}]})"), "step 1 (\"set_check\"): no page is open");
  EXPECT_EQ(fails(R"({"steps": [{"do": "command", "name": "Unavailable"}]})"),
            "step 1 (\"command\"): command 'Unavailable' is disabled (UnavailableEnabled answers 0)");
  EXPECT_EQ(fails(R"({"stops": []})"), "step 0: a script is an object with a \"steps\" list");
}

TEST_F(HostTest, AssembliesComponentsAndTheirEvents) {
  app->LoadAddin(kAddin);
  Document* part = app->NewDocument(host::kDocPart, "Pin");
  app->AddBody(part, "Pin", {Cylinder({0, 0, 0}, 1, 4)});
  host::MacroFeatureSpec request;
  request.baseName = u"Scan";
  request.progId = u"KLV.ComFeature";
  ComPtr<host::IFeature> f;
  part->InsertMacroFeature(request, f.Put());
  Document* sub = app->NewDocument(host::kDocAssembly, "Sub");
  Document* top = app->NewDocument(host::kDocAssembly, "Top");
  ClearAddinLog();
  Placement p;
  p.translation = {100, 0, 0};
  app->AddComponent(top, sub, "Sub-1", p);
  app->AddComponent(top, part, "Pin-1", Placement{}, "Sub-1");  // nested: named by its path
  EXPECT_THROW(app->AddComponent(top, part, "Pin-1", Placement{}, "Sub-1"), HostError);
  EXPECT_THROW(app->AddComponent(part, sub, "X", Placement{}), HostError);
  auto asmDoc = ComPtr<host::IAssemblyDoc>::QueryFrom(static_cast<host::IModelDoc*>(top));
  ASSERT_TRUE(asmDoc);
  EXPECT_EQ(asmDoc->GetComponents(true).size(), 1u);
  ASSERT_EQ(asmDoc->GetComponents(false).size(), 2u);
  EXPECT_EQ(asmDoc->GetComponents(false)[1]->Name(), u"Sub-1/Pin-1");
  EXPECT_TRUE(asmDoc->GetComponentByName(u"Sub-1/Pin-1")->GetModelDoc());

  p.translation = {0, 5, 0};
  app->MoveComponent(top, "Sub-1/Pin-1", p);
  app->SetComponentHidden(top, "Sub-1", true);
  EXPECT_EQ(asmDoc->GetComponentByName(u"Sub-1")->IsHidden(true), 1);
  app->SelectFeature(top, "Sub-1/Pin-1/Scan");
  EXPECT_EQ(top->GetSelectedObjectsComponent(1, -1)->Name(), u"Sub-1/Pin-1");
  EXPECT_EQ(ComPtr<host::IFeature>::QueryFrom(top->GetSelectedObject(1, -1).Get())->Name(), u"Scan");
  app->DeleteFeature(top, "Sub-1");
  EXPECT_TRUE(asmDoc->GetComponents(false).empty());
  EXPECT_EQ(AddinLog(), "doc 18 Sub-1\ndoc 44\ndoc 81\ndoc 36\ndoc 52 Sub-1\n");

  // The document box covers placed components; a zoom reaches every view of the document.
  app->AddComponent(top, part, "Pin-2", p);
  ComPtr<host::IMathPoint> lo, hi;
  ASSERT_TRUE(top->GetBox(&lo, &hi));
  EXPECT_NEAR(lo->ArrayData()[1], 4, 1e-9);
  EXPECT_NEAR(hi->ArrayData()[2], 2, 1e-9);
  EXPECT_TRUE(top->ViewZoomToBox(lo.Get(), hi.Get()));
  EXPECT_NEAR(app->ActiveViewOf(top)->camera.target[1], 5, 1e-9);
}

TEST_F(HostTest, CommandTabsNotificationsSectionViewsAndViewWindows) {
  // Command tabs: a separator splits the box before the command.
  auto cm = app->GetCommandManager(1);
  auto tab = cm->AddCommandTab(host::kDocPart, u"Tools");
  auto box = tab->AddCommandTabBox();
  std::int32_t ids[] = {10, 11, 12, 13}, styles[] = {2, 4, 4, 2};
  EXPECT_TRUE(box->AddCommands(4, ids, styles));
  auto second = tab->AddSeparator(box.Get(), 12);
  ASSERT_TRUE(second);
  auto* t = static_cast<CommandTab*>(tab.Get());
  ASSERT_EQ(t->boxes.size(), 2u);
  EXPECT_EQ(t->boxes[0]->commands.size(), 2u);
  EXPECT_EQ(t->boxes[1]->commands.front().first, 12);
  EXPECT_TRUE(cm->GetCommandTab(host::kDocPart, u"Tools"));
  EXPECT_TRUE(cm->RemoveCommandTab(tab.Get()));
  EXPECT_FALSE(cm->GetCommandTab(host::kDocPart, u"Tools"));

  // A notification is shown through the active document's extension.
  Document* part = app->NewDocument(host::kDocPart, "P");
  auto obj = app->DefineUserNotification(u"KLV+GlobalNotification");
  auto note = ComPtr<host::IUserNotification>::QueryFrom(obj.Get());
  ASSERT_TRUE(note);
  note->SetTitle(u"Auto-Align");
  note->SetMessage(u"RMSE: 0.1");
  note->SetSeverity(1);
  note->SetFlag(false);
  int value = 5;
  EXPECT_EQ(part->ShowNotification(note.Get(), nullptr, &value), com::S_OK);
  ASSERT_EQ(app->Notifications().size(), 1u);
  EXPECT_EQ(app->Notifications()[0].severity, 1);
  EXPECT_FALSE(app->Notifications()[0].flag);

  // Section views: none until the view has planes.
  EXPECT_FALSE(part->GetSectionViewData(u""));
  app->ActiveViewOf()->sectionPlanes = {{{0, 0, 1}, {0, 0, -1}}};
  auto sec = part->GetSectionViewData(u"");
  ASSERT_TRUE(sec);
  EXPECT_EQ(sec->PlanePoint(1)->ArrayData()[2], 1);
  EXPECT_FALSE(sec->PlanePoint(2));
  auto asPlane = ComPtr<host::IRefPlane>::QueryFrom(sec.Get());
  ASSERT_TRUE(asPlane);
  EXPECT_EQ(asPlane->Normal()->ArrayData()[2], -1);

  // The view window is a platform window whose procedure an add-in can subclass.
  auto hwnd = reinterpret_cast<win32::HWND>(app->ActiveViewOf()->GetViewHWND());
  ASSERT_TRUE(win32::IsWindow(hwnd));
  static int wheel = 0;
  static win32::WNDPROC previous = nullptr;
  previous = reinterpret_cast<win32::WNDPROC>(win32::SetWindowLongPtrW(
      hwnd, win32::GWLP_WNDPROC, reinterpret_cast<win32::LONG_PTR>(+[](win32::HWND h, win32::UINT m, win32::WPARAM w, win32::LPARAM l) -> win32::LRESULT {
        if (m == win32::WM_MOUSEWHEEL) {
          wheel += win32::GET_WHEEL_DELTA_WPARAM(w);
          return 0;
        }
        return win32::CallWindowProcW(previous, h, m, w, l);
      })));
  app->SendViewMessage(win32::WM_MOUSEWHEEL, win32::WPARAM(120) << 16, 0);
  EXPECT_EQ(wheel, 120);
  win32::RECT r;
  win32::GetClientRect(hwnd, &r);
  EXPECT_EQ(r.right, app->viewWidth);
  app->CloseDocument(part);
  EXPECT_FALSE(win32::IsWindow(hwnd));
}

TEST_F(HostTest, AddinRegistrationAndRefusedConnections) {
  app->refuseCallbackInfo = true;
  app->LoadAddin(kAddin);
  EXPECT_FALSE(app->AddinConnected());
  EXPECT_EQ(app->ConnectResult(), com::S_FALSE);
  EXPECT_TRUE(com::Registry::KeyExists(com::RegRoot::ClassesRoot, "KLVTest.Feature"));
  EXPECT_THROW(app->LoadAddin(kAddin), HostError);  // one at a time
  app->UnloadAddin();
  void* lib = dlopen(kAddin.c_str(), RTLD_NOW);
  auto unreg = reinterpret_cast<com::DllUnregisterServerFn>(dlsym(lib, "DllUnregisterServer"));
  ASSERT_TRUE(unreg);
  EXPECT_EQ(unreg(), com::S_OK);
  EXPECT_FALSE(com::Registry::KeyExists(com::RegRoot::ClassesRoot, "KLVTest.Feature"));
  EXPECT_TRUE(com::Registry::KeyExists(com::RegRoot::LocalMachine, "SOFTWARE\\TestHost\\AddIns"));
  dlclose(lib);
  // Without registration the host finds no add-in class of the library, and gives it back.
  auto message = [&](const std::filesystem::path& lib, bool reg) -> std::string {
    try {
      app->LoadAddin(lib, reg);
    } catch (const HostError& e) {
      return e.what();
    }
    return "loaded";
  };
  EXPECT_EQ(message(kAddin, false), "no add-in class of this library is registered");
  EXPECT_EQ(message(tempDir() / "missing.so", true).rfind("cannot load the add-in", 0), 0u);
  EXPECT_EQ(message(kAddin, true), "loaded");
  EXPECT_TRUE(app->AddinConnected() == false);  // the host still refuses the callbacks
}

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {
// Runs kelvane-host on a script; answers its exit code and what it wrote to stderr.
int RunHostProgram(const std::filesystem::path& script, const std::filesystem::path& errFile) {
  std::string program = std::string(KELVANE_BINARY_DIR) + "/hostsim/kelvane-host";
  std::string quiet = "-q", arg = script.string();
  char* argv[] = {program.data(), quiet.data(), arg.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

TEST_F(HostTest, TheProgramRunsAScriptAndReportsTheFailingStep) {
  auto good = tempDir() / "good.json";
  std::ofstream(good) << R"({"steps": [{"do": "new", "type": "part"},
    {"do": "add_body", "name": "B", "solids": [{"kind": "cylinder", "radius": 1, "height": 2}]},
    {"do": "frame"}, {"do": "write_png", "path": "b.png"}, {"do": "save", "path": "b.kdoc"}]})";
  auto err = tempDir() / "err.txt";
  EXPECT_EQ(RunHostProgram(good, err), 0);
  EXPECT_TRUE(std::filesystem::exists(tempDir() / "b.png"));
  EXPECT_TRUE(std::filesystem::exists(tempDir() / "b.kdoc"));
  auto bad = tempDir() / "bad.json";
  std::ofstream(bad) << R"({"steps": [{"do": "new"}, {"do": "add_body", "name": "B", "solids": [{"kind": "cone"}]}]})";
  EXPECT_EQ(RunHostProgram(bad, err), 1);
  std::ifstream in(err);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "kelvane-host: step 2 (\"add_body\"): unknown solid kind 'cone'\n");
}

TEST_F(HostTest, ReferencePlanesFromScriptsAndHowTheAddinsPlanesWereMade) {
  auto script = tempDir() / "planes.json";
  std::ofstream(script) << R"({"steps": [
    {"do": "new", "type": "part", "title": "Datum"},
    {"do": "ref_plane", "name": "Raised", "origin": [0, 0, 2], "normal": [0, 0, 3], "size": 4},
    {"do": "expect_ref_plane", "name": "Raised", "normal": [0, 0, 1], "through": [5, -5, 2]}
  ]})";
  ScriptRunner(*app, tempDir()).RunFile(script);
  Document* part = app->Active();
  RefPlane* raised = app->FindRefPlane(part, "Raised");
  ASSERT_NE(raised, nullptr);
  EXPECT_EQ(raised->CornerPoints().size(), 4u);
  EXPECT_NEAR(Dot(raised->xAxis, raised->normal), 0.0, 1e-12);
  EXPECT_EQ(app->FindRefPlane(part, "Origin"), nullptr);
  EXPECT_THROW(app->AddRefPlane(part, "Flat", {0, 0, 0}, {0, 0, 1}, {0, 0, 2}, 1), HostError);
  auto fails = [&](const char* text) -> std::string {
    try {
      ScriptRunner(*app, tempDir()).Run(nlohmann::json::parse(text));
    } catch (const ScriptError& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(fails(R"({"steps": [{"do": "expect_ref_plane", "name": "Raised", "through": [0, 0, 3]}]})"),
            "step 1 (\"expect_ref_plane\"): the plane lies 1.000000 from the point");
  EXPECT_EQ(fails(R"({"steps": [{"do": "expect_ref_plane", "name": "Nope"}]})"),
            "step 1 (\"expect_ref_plane\"): no reference plane \"Nope\"");

  // The add-in's three ways: offset from a selected plane, fixed, on three selected sketch points.
  auto planeOf = [](const ComPtr<host::IFeature>& f) {
    auto p = f ? ComPtr<host::IRefPlane>::QueryFrom(f->GetSpecificFeature().Get()) : nullptr;
    return p ? static_cast<RefPlane*>(p.Get()) : nullptr;
  };
  ASSERT_TRUE(part->SelectByID(u"", u"PLANE", 1, 1, 2, false, 0, nullptr, 0));
  RefPlane* offset = planeOf(part->InsertRefPlane(8, 0.5, 0, 0, 0, 0));
  ASSERT_NE(offset, nullptr);
  EXPECT_EQ(offset->madeBy, "offset");
  EXPECT_NEAR(offset->origin[2], 2.5, 1e-12);
  EXPECT_EQ(planeOf(part->CreatePlaneFixed({0, 0, 1}, {1, 0, 1}, {0, 1, 1}, false))->madeBy, "fixed");
  ASSERT_EQ(part->Insert3DSketch(true), com::S_OK);
  for (double x : {0.0, 1.0, 2.0}) EXPECT_TRUE(part->CreatePoint(x, x * x, 7));
  part->Insert3DSketch(false);
  part->ClearSelection(false);
  for (double x : {0.0, 1.0, 2.0}) EXPECT_TRUE(part->SelectByID(u"", u"EXTSKETCHPOINT", x, x * x, 7, true, 0, nullptr, 0));
  RefPlane* onPoints = planeOf(part->InsertRefPlane(4, 0, 4, 0, 4, 0));
  ASSERT_NE(onPoints, nullptr);
  EXPECT_EQ(onPoints->madeBy, "points");
  EXPECT_NEAR(std::fabs(onPoints->normal[2]), 1.0, 1e-12);

  // Tests can make the host refuse sketch points and planes.
  part->refuseRefPlanes = true;
  EXPECT_FALSE(part->CreatePlaneFixed({0, 0, 1}, {1, 0, 1}, {0, 1, 1}, false));
  EXPECT_FALSE(part->InsertRefPlane(4, 0, 4, 0, 4, 0));
  part->refuseSketchPoints = true;
  ASSERT_EQ(part->Insert3DSketch(true), com::S_OK);
  EXPECT_FALSE(part->CreatePoint(0, 0, 0));
}

namespace {
// The triangles of a tessellation whose corners all pass `in`, each as its three corners in order
// from the least, the whole sorted: comparable between two tessellations of a region.
std::vector<std::array<Vec3, 3>> TrianglesWithin(const Mesh& m, const std::function<bool(const Vec3&)>& in) {
  std::vector<std::array<Vec3, 3>> out;
  for (const auto& t : m.tri) {
    std::array<Vec3, 3> c{m.v[t[0]], m.v[t[1]], m.v[t[2]]};
    if (!in(c[0]) || !in(c[1]) || !in(c[2])) continue;
    std::rotate(c.begin(), std::min_element(c.begin(), c.end()), c.end());
    out.push_back(c);
  }
  std::sort(out.begin(), out.end());
  return out;
}
}  // namespace

// A solid cuts the faces of its body only where its box reaches them: a boss on a plate leaves the
// plate's top as it was away from the boss, though the planes of its sides run on across it.
TEST_F(HostTest, ASolidCutsTheFacesOfItsBodyOnlyWhereItsBoxReachesThem) {
  Document* part = app->NewDocument(host::kDocPart, "P");
  // A plate (its top at z = 5) with a tall block on it, so that the plate's top is cut into pieces.
  const Solid plate = Box({0, 0, 0}, {100, 100, 10}), tall = Box({-30, -30, 15}, {10, 10, 20});
  // Each far boss stands around (30, -30); the region compared lies across the lines of its sides
  // (x 20 to 40), 20 away from it (y above 0).
  Solid pin = Cylinder({30, -30, 7}, 5, 4);
  pin.axis = {0, 0.2, 1};
  for (const Solid& boss : {Box({30, -30, 7}, {10, 10, 4}), pin}) {
    SCOPED_TRACE(boss.kind);
    const Mesh without = Tessellate(app->AddBody(part, "Without", {plate, tall}), 0.5);
    const Mesh with = Tessellate(app->AddBody(part, "With", {plate, tall, boss}), 0.5);
    auto far = [](const Vec3& p) { return std::fabs(p[2] - 5) < 1e-9 && p[0] > 20 && p[0] < 40 && p[1] > 0; };
    const auto before = TrianglesWithin(without, far), after = TrianglesWithin(with, far);
    EXPECT_GT(before.size(), 20u);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_TRUE(after == before);
  }
}

// A plate with 32 bosses on its top (sunk 1 into it) and 32 pins through it, each apart from the
// others: the tessellation holds the union's outside only, with the area of its surface, every
// triangle facing out.
TEST_F(HostTest, ABodyOfManySolidsIsTessellatedOnItsOutsideWithTheAreaOfTheUnion) {
  Document* part = app->NewDocument(host::kDocPart, "P");
  const double tol = 0.05, side = 6, bossHeight = 4, sunk = 1, radius = 2.5, pinHeight = 16;
  std::vector<Solid> solids{Box({0, 0, 0}, {100, 100, 10})};
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      const double x = -42 + 12 * i, y = -42 + 12 * j;
      if ((i + j) % 2) solids.push_back(Box({x, y, 5 - sunk + bossHeight / 2}, {side, side, bossHeight}));
      else solids.push_back(Cylinder({x, y, 0}, radius, pinHeight));
    }
  const Mesh m = Tessellate(app->AddBody(part, "Plate", solids), tol);
  ASSERT_FALSE(m.tri.empty());

  const double eps = 1e-9;
  auto inside = [&](const Vec3& p) {
    for (const Solid& s : solids) {
      if (s.kind == Solid::Box) {
        bool in = true;
        for (int k = 0; k < 3; ++k) in = in && std::fabs(p[k] - s.center[k]) < s.size[k] / 2 - eps;
        if (in) return true;
      } else if (std::hypot(p[0] - s.center[0], p[1] - s.center[1]) < s.radius - tol &&
                 std::fabs(p[2] - s.center[2]) < s.height / 2 - eps) {
        return true;  // within the pin as tessellated: its chords lie inside the true circle
      }
    }
    return false;
  };
  const double area = OutwardArea(m, [&](const Vec3& centre) {
    EXPECT_FALSE(inside(centre)) << centre[0] << " " << centre[1] << " " << centre[2];
  });
  // The plate's faces; each boss adds its sides above the plate (its top takes the place of the
  // square it covers); each pin its side out of the plate (its ends those of the holes).
  const int n = CircleSegments(radius, tol);
  const double perimeter = n * 2 * radius * std::sin(M_PI / n);
  const double expected = 2 * (100 * 100 + 2 * 100 * 10) + 32 * 4 * side * (bossHeight - sunk) + 32 * perimeter * (pinHeight - 10);
  EXPECT_NEAR(area, expected, 1e-9 * expected);
}
