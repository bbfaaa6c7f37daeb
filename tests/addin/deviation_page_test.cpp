// The Deviation command and its page through the simulated host: a scan of a box compared with
// the part's box body, the panels over the view, the report, and closing the page.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "addin/globals.h"
#include "analysis/deviation.h"
#include "analysis/deviation_colorbar.h"
#include "formats/format_router.h"
#include "framework/text.h"
#include "formats/image_file.h"
#include "import_helpers.h"
#include "pages/deviation_page.h"
#include "pages/page_host.h"
#include "support/length_text.h"
#include "platform/win32/dialogs.h"

using namespace kelvane::test;
namespace fs = std::filesystem;

namespace {

// The box of the part, in metres: centred on the origin.
constexpr LMX::Vec3 kHalf{0.05f, 0.03f, 0.02f};
// The scan's grid step on every face.
constexpr float kScanStep = 0.002f;
// Single-precision rounding of distances measured a box's size from the origin, in metres.
constexpr double kFloatSlack = 2e-8;
// The import page's "m - meter" item.
constexpr int kFileUnitMetres = 4;

// A scan of the box: every face a grid of kScanStep, wound outwards, with outward normals.
LMX::LMXMesh BoxScan() {
    LMX::LMXMesh m;
    for (int axis = 0; axis < 3; ++axis)
        for (int side = -1; side <= 1; side += 2) {
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            const float hu = (&kHalf.x)[u], hv = (&kHalf.x)[v];
            const int nu = int(std::lround(2 * hu / kScanStep)), nv = int(std::lround(2 * hv / kScanStep));
            const uint32_t base = uint32_t(m.vertices.size());
            for (int j = 0; j <= nv; ++j)
                for (int i = 0; i <= nu; ++i) {
                    LMX::Vec3 p{0, 0, 0}, n{0, 0, 0};
                    (&p.x)[axis] = float(side) * (&kHalf.x)[axis];
                    (&p.x)[u] = -hu + 2 * hu * float(i) / float(nu);
                    (&p.x)[v] = -hv + 2 * hv * float(j) / float(nv);
                    (&n.x)[axis] = float(side);
                    m.vertices.push_back(p);
                    m.normals.push_back(n);
                }
            for (int j = 0; j < nv; ++j)
                for (int i = 0; i < nu; ++i) {
                    const uint32_t a = base + uint32_t(j * (nu + 1) + i), b = a + 1, c = a + uint32_t(nu + 1), d = c + 1;
                    if (side > 0) {
                        m.faces.push_back({a, b, d});
                        m.faces.push_back({a, d, c});
                    } else {
                        m.faces.push_back({a, d, b});
                        m.faces.push_back({a, c, d});
                    }
                }
        }
    return m;
}

// Signed distance of p to the box moved by `offset` (negative inside), in double.
double BoxDistance(LMX::Vec3 p, LMX::Vec3 offset) {
    double q[3], outside = 0, inside = -1e300;
    for (int k = 0; k < 3; ++k) {
        q[k] = std::fabs(double((&p.x)[k]) - double((&offset.x)[k])) - double((&kHalf.x)[k]);
        outside += std::max(q[k], 0.0) * std::max(q[k], 0.0);
        inside = std::max(inside, q[k]);
    }
    return std::sqrt(outside) + std::min(inside, 0.0);
}

hostsim::Solid BoxSolid() {
    hostsim::Solid s;
    s.kind = hostsim::Solid::Box;
    s.center = {0, 0, 0};
    s.size = {2 * kHalf.x, 2 * kHalf.y, 2 * kHalf.z};
    return s;
}

// A face of a body as a grid of points at(i / nu, j / nv), i <= nu, j <= nv; normal: its outward
// normal at a point of it.
using Point = std::array<double, 3>;
struct Patch {
    std::function<Point(double, double)> at;
    std::function<Point(const Point&)> normal;
    int nu, nv;
};

// Grid cells per length: one a millimetre.
int Cells(double length) { return std::max(1, int(std::lround(length / 0.001))); }

// The faces of the box of these half sizes centred on the origin as 1 mm grids, the top (+z)
// left out when told.
std::vector<Patch> BoxPatches(const std::array<double, 3>& h, bool withTop = true) {
    std::vector<Patch> patches;
    for (int axis = 0; axis < 3; ++axis)
        for (const double side : {-1.0, 1.0}) {
            if (axis == 2 && side > 0 && !withTop) continue;
            const size_t a = size_t(axis), u = (a + 1) % 3, v = (a + 2) % 3;
            Point n{0, 0, 0};
            n[a] = side;
            patches.push_back({[=](double s, double t) {
                                   Point p{};
                                   p[a] = side * h[a];
                                   p[u] = h[u] * (2 * s - 1);
                                   p[v] = h[v] * (2 * t - 1);
                                   return p;
                               },
                               [=](const Point&) { return n; }, Cells(2 * h[u]), Cells(2 * h[v])});
        }
    return patches;
}

// A patch as triangles wound outwards, `fine` times finer than its grid: its points and the
// triangles of some area (rows of a patch that meet in one point give none).
void PatchTriangles(const Patch& patch, int fine, std::vector<Point>& points,
                    std::vector<std::array<uint32_t, 3>>& triangles) {
    points.clear();
    triangles.clear();
    const int nu = patch.nu * fine, nv = patch.nv * fine;
    for (int j = 0; j <= nv; ++j)
        for (int i = 0; i <= nu; ++i) points.push_back(patch.at(double(i) / nu, double(j) / nv));
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nu; ++i) {
            const uint32_t a = uint32_t(j * (nu + 1) + i), b = a + 1, c = a + uint32_t(nu + 1), d = c + 1;
            for (std::array<uint32_t, 3> t : {std::array<uint32_t, 3>{a, b, d}, std::array<uint32_t, 3>{a, d, c}}) {
                const Point &p = points[t[0]], &q = points[t[1]], &r = points[t[2]], n = patch.normal(p);
                const double u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]}, v[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
                const double along = (u[1] * v[2] - u[2] * v[1]) * n[0] + (u[2] * v[0] - u[0] * v[2]) * n[1] +
                                     (u[0] * v[1] - u[1] * v[0]) * n[2];
                if (std::fabs(along) < 1e-18) continue;
                if (along < 0) std::swap(t[1], t[2]);
                triangles.push_back(t);
            }
        }
}

// The statistics of a distance over a body's faces, each point weighing the surface about it
// (triangles twice as fine as the faces' grids, each taken at its centre), and the largest value
// at the grids' points; the area of each face.
struct SurfaceTruth {
    double mean = 0, stdDev = 0, max = -std::numeric_limits<double>::infinity(), area = 0;
    std::vector<double> faceAreas;
};
SurfaceTruth TruthOver(const std::vector<Patch>& patches, const std::function<double(const Point&)>& distance) {
    SurfaceTruth truth;
    std::vector<Point> points;
    std::vector<std::array<uint32_t, 3>> triangles;
    double sum = 0, squares = 0;
    for (const Patch& patch : patches) {
        PatchTriangles(patch, 2, points, triangles);
        for (const Point& p : points) truth.max = std::max(truth.max, distance(p));
        double faceArea = 0;
        for (const auto& t : triangles) {
            const Point &a = points[t[0]], &b = points[t[1]], &c = points[t[2]];
            const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
            const double area = 0.5 * std::hypot(u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]);
            const double d = distance({(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3, (a[2] + b[2] + c[2]) / 3});
            faceArea += area;
            sum += area * d;
            squares += area * d * d;
        }
        truth.faceAreas.push_back(faceArea);
        truth.area += faceArea;
    }
    truth.mean = sum / truth.area;
    truth.stdDev = std::sqrt(std::max(squares / truth.area - truth.mean * truth.mean, 0.0));
    return truth;
}

// The mean and spread of the box's distance to itself moved by `offset` at the vertices of a mesh
// of its surface, each vertex weighing a third of the faces about it.
SurfaceTruth BoxTruthAt(const LMX::LMXMesh& mesh, LMX::Vec3 offset) {
    std::vector<double> weight(mesh.vertices.size(), 0.0);
    for (const LMX::Face& f : mesh.faces) {
        const LMX::Vec3 a = mesh.vertices[f[0]], b = mesh.vertices[f[1]], c = mesh.vertices[f[2]];
        const double u[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
        const double v[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
        const double area = 0.5 * std::hypot(u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]);
        for (uint32_t i : f) weight[i] += area / 3;
    }
    SurfaceTruth truth;
    double sum = 0, squares = 0;
    for (size_t i = 0; i < weight.size(); ++i) {
        const double d = BoxDistance(mesh.vertices[i], offset);
        truth.area += weight[i];
        sum += weight[i] * d;
        squares += weight[i] * d * d;
    }
    truth.mean = sum / truth.area;
    truth.stdDev = std::sqrt(std::max(squares / truth.area - truth.mean * truth.mean, 0.0));
    return truth;
}

class DeviationPageTest : public ImportTest {
protected:
    // A part in the given unit with the body (the box unless told) and the imported scan (a file
    // in metres), selected.
    hostsim::Document* PartWithScan(int unit = host::kUnitMetre, const std::vector<hostsim::Solid>& solids = {BoxSolid()},
                                    const LMX::LMXMesh& scanMesh = BoxScan()) {
        Connect();
        hostsim::Document* part = NewPart("Block", unit);
        body = app->AddBody(part, "Block", solids);
        const std::string scanFile = tempFile("Scan.ply");
        EXPECT_TRUE(LMX::WriteMeshFile(scanFile, scanMesh));
        StartImport({scanFile});
        app->SelectComboItem("File Units", kFileUnitMetres);
        AcceptAndRun();
        scan = Mesh(part, "Scan");
        EXPECT_NE(scan, nullptr);
        app->SelectFeature(part, "Scan");
        return part;
    }
    void Launch() {
        app->PressButton("Launch Deviation");
        ASSERT_TRUE(app->RunFrame());
    }
    // The add-in's deviation state (inside the library).
    static const LMX::DeviationState& State() { return KLV::PageDeviationState(); }
    static bool Shown() {
        const LMX::DeviationState& s = State();
        return s.map != nullptr && !s.primary.empty() && s.displayed.size() == s.map->mesh.vertices.size();
    }
    static ImGuiWindow* Window(const char* name) {
        ImGui::SetCurrentContext(KLV::Globals().imguiContext);
        return ImGui::FindWindowByName(name);
    }
    // A left click at (x, y) over three frames: move, press, release.
    void ClickAt(float x, float y) {
        app->MouseMove(int(x), int(y));
        ASSERT_TRUE(app->RunFrame());
        app->MouseButton(0, true, int(x), int(y));
        ASSERT_TRUE(app->RunFrame());
        app->MouseButton(0, false, int(x), int(y));
        ASSERT_TRUE(app->RunFrame());
    }
    // The centre of a button of the panel's last row, after the buttons before it in that row.
    ImVec2 LastRowButton(const std::vector<const char*>& before, const char* label) {
        ImGuiWindow* w = Window("Deviation");
        const ImGuiStyle& style = ImGui::GetStyle();
        auto width = [&](const char* text) { return ImGui::CalcTextSize(text).x + 2 * style.FramePadding.x; };
        float x = w->Pos.x + style.WindowPadding.x;
        for (const char* b : before) x += width(b) + style.ItemSpacing.x;
        const float frame = ImGui::GetFontSize() + 2 * style.FramePadding.y;
        return ImVec2(x + width(label) / 2, w->Pos.y + w->Size.y - style.WindowPadding.y - frame / 2);
    }
    // Presses "Save Report" with the file dialog answering `report`.
    void SaveReport(const fs::path& report) {
        win32::sim::QueueFileDialogAnswer({report.string()});
        const ImVec2 save = LastRowButton({"Export meshes"}, "Save Report");
        ClickAt(save.x, save.y);
    }
    hostsim::Body* body = nullptr;
    LMX::LMXEntity* scan = nullptr;
};

// The text of the report's table cell after the cell holding `label`.
std::string ReportCell(const std::string& html, const std::string& label) {
    const std::string key = "<td>" + label + "</td><td>";
    const size_t at = html.find(key);
    if (at == std::string::npos) return {};
    const size_t from = at + key.size();
    return html.substr(from, html.find("</td>", from) - from);
}

}  // namespace

TEST_F(DeviationPageTest, AScanOfTheBoxPassesAndTheSameScanMovedFailsWithItsMean) {
    hostsim::Document* part = PartWithScan();
    ASSERT_EQ(app->CommandState("DeviationEnabled"), 1);
    ASSERT_EQ(app->RunCommand("DeviationAnalysis"), com::S_OK);
    hostsim::Page* page = app->OpenPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(com::Utf16ToUtf8(page->title), "Deviation Analysis");
    EXPECT_EQ(page->options, 261);
    hostsim::PageControl* resolution = app->FindControl("Deviation Resolution", host::kControlCombobox);
    ASSERT_NE(resolution, nullptr);
    EXPECT_EQ(resolution->selection, 1);

    LMX::DeviationChecks& checks = KLV::PageDeviationChecks();
    checks.count.enabled = true;
    checks.count.threshold = 10;
    LMX::DeviationSettings& settings = KLV::PageDeviationSettings();
    settings.AutoScale = false;
    settings.NominalMax = 0.0005f;
    settings.NominalMin = -0.0005f;
    settings.StepSize = 0.0005f;
    Launch();

    // The bodies became one entity; their display is off, the meshes are hidden, the panel is up.
    KLV::CSwDocument* tracked = Tracked(part);
    LMX::LMXEntity* bodies = Mesh(part, KLV::kBodiesEntityName);
    ASSERT_NE(bodies, nullptr);
    EXPECT_FALSE(body->Visible());
    EXPECT_FALSE(tracked->root->visible);
    EXPECT_TRUE(part->displaySwitch);
    EXPECT_TRUE(KLV::Globals().OverlayCallback != nullptr);
    EXPECT_NE(LogText().find("Building Deviation with facet width: "), std::string::npos);
    // Facets about 2.5 scan spacings wide: the map has values all over the faces.
    EXPECT_GT(bodies->mesh.vertices.size(), 500u);

    const LMX::DeviationState& state = State();
    ASSERT_TRUE(Shown());
    EXPECT_EQ(state.stats.count, bodies->mesh.vertices.size());
    EXPECT_LT(std::fabs(state.stats.mean), 1e-6f);
    EXPECT_LT(state.stats.max, 1e-6f);
    EXPECT_EQ(checks.count.percent, 0.0f);
    EXPECT_TRUE(checks.Passed());
    EXPECT_NE(Window("Deviation"), nullptr);
    EXPECT_NE(Window("Deviation Info"), nullptr);

    // The scan 2 mm off along x: the map's mean is the mean signed distance of its vertices to the
    // moved box, each weighing the surface about it, and too many values leave the band.
    const LMX::Vec3 offset{0.002f, 0, 0};
    scan->mesh.translation = offset;
    Launch();
    ASSERT_TRUE(Shown());
    const LMX::LMXMeshExt& map = state.map->mesh;
    EXPECT_NEAR(state.stats.mean, BoxTruthAt(map, offset).mean, 1e-6);
    EXPECT_NEAR(state.stats.max, 0.002f, 1e-6);
    EXPECT_NEAR(state.stats.min, -0.002f, 1e-6);
    EXPECT_GT(checks.count.percent, 10.0f);
    EXPECT_FALSE(checks.Passed());
    // Launching again replaced the bodies: they are not there twice.
    EXPECT_EQ(Mesh(part, KLV::kBodiesEntityName)->mesh.vertices.size(), map.vertices.size());

    // "Save Report" in the panel, the file dialog answered: the report with its pictures; the
    // map's picture shows the colours.
    const fs::path report = tempDir() / "out" / "Report.html";
    SaveReport(report);
    ASSERT_TRUE(fs::exists(report));
    EXPECT_NE(ReadFileText(report).find("Scan"), std::string::npos);
    LMX::LMXImage picture, bar;
    ASSERT_TRUE(LMX::LoadImageFile((report.parent_path() / "Images" / "Deviation.png").string(), picture));
    ASSERT_TRUE(LMX::LoadImageFile((report.parent_path() / "Images" / "DeviationColorbar.png").string(), bar));
    EXPECT_TRUE(fs::exists(report.parent_path() / "Images" / "Lumeno-Logo.svg"));
    int green = 0, warm = 0, cool = 0;
    const uint32_t channels = LMX::LMXImage::BytesPerPixel(picture.format);
    for (size_t i = 0; i + channels <= picture.pixels.size(); i += channels) {
        const int r = picture.pixels[i], g = picture.pixels[i + 1], b = picture.pixels[i + 2];
        if (r + g + b < 30) continue;
        green += g > 2 * r + 20 && g > 2 * b + 20;
        warm += r > 2 * b + 20 && r >= g;
        cool += b > 2 * r + 20;
    }
    EXPECT_GT(green, 100);
    EXPECT_GT(warm + cool, 100);

    // Closing the page shows the bodies and the meshes again and removes the bodies entity.
    app->ClosePage(false);
    ASSERT_TRUE(app->RunFrame());
    EXPECT_TRUE(body->Visible());
    EXPECT_TRUE(tracked->root->visible);
    EXPECT_FALSE(part->displaySwitch);
    EXPECT_EQ(Mesh(part, KLV::kBodiesEntityName), nullptr);
    EXPECT_EQ(State().reference, nullptr);
    EXPECT_FALSE(KLV::Globals().OverlayCallback);
}

TEST_F(DeviationPageTest, WithoutVisibleBodiesThePageSaysSoAndRestoresTheView) {
    hostsim::Document* part = PartWithScan();
    // The body hidden while the page is open (without a visible body the command is disabled).
    ASSERT_EQ(app->RunCommand("DeviationAnalysis"), com::S_OK);
    body->SetVisible(false);
    win32::sim::ClearRecords();
    Launch();
    ASSERT_FALSE(win32::sim::MessageBoxes().empty());
    EXPECT_EQ(win32::sim::MessageBoxes().back().text, "No visible SolidWorks geometry found");
    EXPECT_EQ(win32::sim::MessageBoxes().back().caption, "Error");
    EXPECT_FALSE(Shown());
    // The next frame finds no deviation and puts the view back.
    ASSERT_TRUE(app->RunFrame());
    EXPECT_TRUE(Tracked(part)->root->visible);
    EXPECT_FALSE(part->displaySwitch);
    EXPECT_FALSE(KLV::Globals().OverlayCallback);
}

TEST_F(DeviationPageTest, ResolutionSetsTheFacetWidthFromTheScansSpacing) {
    PartWithScan();
    ASSERT_EQ(app->RunCommand("DeviationAnalysis"), com::S_OK);
    auto* handler = dynamic_cast<KLV::PMPDeviationHandler*>(KLV::Globals().pageHost->handler);
    ASSERT_NE(handler, nullptr);
    const double spacing = scan->mesh.GetAveragePointDistance(400);
    struct Case {
        int item;
        double factor;
    };
    for (const Case c : {Case{0, 5.0}, Case{1, 2.5}, Case{2, 1.0}}) {
        app->SelectComboItem("Deviation Resolution", c.item);
        EXPECT_NEAR(handler->FacetWidth(), spacing * c.factor, 1e-9) << c.item;
    }
    // The scan deleted while the page is open: the launch leaves it alone.
    app->DeleteFeature(app->Active(), "Scan");
    app->PressButton("Launch Deviation");
    ASSERT_TRUE(app->RunFrame());
    EXPECT_FALSE(Shown());
    EXPECT_NE(LogText().find("the scan is no longer in the document"), std::string::npos);
}

TEST_F(DeviationPageTest, DisconnectEndsTheViewAndTheNextConnectStartsClean) {
    PartWithScan();
    ASSERT_EQ(app->RunCommand("DeviationAnalysis"), com::S_OK);
    Launch();
    ASSERT_TRUE(Shown());
    // Disconnect empties the projects, then saves the settings sections, which ends the view: the
    // state keeps no pointer to the entities that are gone. The library stays loaded.
    app->UnloadAddin();
    EXPECT_EQ(State().map, nullptr);
    EXPECT_EQ(State().reference, nullptr);
    EXPECT_EQ(State().target, nullptr);
    EXPECT_NE(ReadFileText(SettingsFile()).find("\"Deviation_Steps\""), std::string::npos);

    // The next connection compares again from scratch.
    PartWithScan();
    ASSERT_EQ(app->RunCommand("DeviationAnalysis"), com::S_OK);
    Launch();
    EXPECT_TRUE(Shown());
    app->ClosePage(true);
    ASSERT_TRUE(app->RunFrame());
    EXPECT_EQ(State().map, nullptr);
}

// A launch that the page's close overtakes (OK or Cancel before the next frame) changes nothing
// after the close: the document's meshes stay shown, nothing is computed and the picture is the
// one from before the page.
TEST_F(DeviationPageTest, ClosingBeforeTheLaunchHasRunLeavesTheDocumentAsBefore) {
    hostsim::Document* part = PartWithScan();
    auto picture = [&] {
        EXPECT_TRUE(app->RunFrame());
        int w = 0, h = 0;
        return app->ActiveViewOf()->ReadPixels(&w, &h);
    };
    // The first time the page only opens and closes: its picture is the one to keep.
    std::vector<std::uint8_t> before;
    for (const char* close : {"Cancel without a launch", "Cancel", "OK"}) {
        SCOPED_TRACE(close);
        const bool launch = before.size() > 0;
        app->SelectFeature(part, "Scan");
        ASSERT_EQ(app->RunCommand("DeviationAnalysis"), com::S_OK);
        if (launch) app->PressButton("Launch Deviation");
        app->ClosePage(std::string(close) == "OK");
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(app->RunFrame());
        EXPECT_TRUE(Tracked(part)->root->visible);
        EXPECT_EQ(Mesh(part, KLV::kBodiesEntityName), nullptr);
        EXPECT_EQ(State().map, nullptr);
        EXPECT_TRUE(body->Visible());
        EXPECT_FALSE(part->displaySwitch);
        EXPECT_FALSE(KLV::Globals().OverlayCallback);
        if (!launch) {
            before = picture();
            continue;
        }
        EXPECT_TRUE(picture() == before) << "the picture differs from the one before the launch";
    }
}

// Parts in metres, millimetres and inches. The scan exactly on the box, under the automatic scale:
// every value is nominal and a 1% check passes. The scan moved off by a third of a millimetre: the
// report's statistics, the colour bar's labels and a callout read the box's true distances
// (computed here) within their last digit, with the decimals that show a micrometre.
class DeviationUnitsTest : public DeviationPageTest, public ::testing::WithParamInterface<int> {};

namespace {

// A document unit as the report shows it.
struct Unit {
    int code;
    double metres;
    int decimals;
    const char* name;
};
Unit UnitOf(int code) {
    constexpr Unit kUnits[] = {{host::kUnitMetre, 1.0, 6, "m"},
                               {host::kUnitMillimetre, 0.001, 3, "mm"},
                               {host::kUnitInch, 0.0254, 5, "in"}};
    return *std::find_if(std::begin(kUnits), std::end(kUnits), [&](const Unit& x) { return x.code == code; });
}

}  // namespace

TEST_P(DeviationUnitsTest, APerfectScanPassesAndEveryNumberShownIsTheTrueDistance) {
    const Unit u = UnitOf(GetParam());
    PartWithScan(u.code);
    ASSERT_EQ(app->RunCommand("DeviationAnalysis"), com::S_OK);
    LMX::DeviationChecks& checks = KLV::PageDeviationChecks();
    checks.count.enabled = true;
    checks.count.threshold = 1;
    ASSERT_TRUE(KLV::PageDeviationSettings().AutoScale);
    Launch();
    ASSERT_TRUE(Shown());
    const LMX::DeviationState& state = State();
    EXPECT_EQ(checks.count.percent, 0.0f);
    EXPECT_TRUE(checks.Passed());
    for (const LMX::Color4& c : state.map->mesh.colours) ASSERT_EQ(c, (LMX::Color4{255, 0, 255, 0}));

    const LMX::Vec3 offset{0.00032f, 0, 0.00011f};
    scan->mesh.translation = offset;
    Launch();
    ASSERT_TRUE(Shown());
    const LMX::LMXMeshExt& map = state.map->mesh;
    // Mean and spread weigh each vertex by the surface about it; the extremes and the callout are
    // the vertices'.
    const SurfaceTruth surface = BoxTruthAt(map, offset);
    std::vector<double> truth;
    for (const LMX::Vec3& v : map.vertices) truth.push_back(BoxDistance(v, offset));
    const auto [lo, hi] = std::minmax_element(truth.begin(), truth.end());
    // The truth has a spread worth reading: a third of a millimetre each way.
    ASSERT_GT(*hi, 3e-4);
    ASSERT_LT(*lo, -3e-4);

    // A callout on the vertex farthest out, then the report.
    const uint32_t far = uint32_t(hi - truth.begin());
    const LMX::Vec3 p = map.vertices[far];
    KLV::PageDeviationState().callouts = {{p.x, p.y, p.z, far, 0}};
    const fs::path report = tempDir() / "Report.html";
    SaveReport(report);
    const std::string html = ReadFileText(report);
    EXPECT_EQ(ReportCell(html, "Unit"), u.name);
    ExpectShowsLength(ReportCell(html, "Mean"), surface.mean, u.metres, u.decimals, kFloatSlack);
    ExpectShowsLength(ReportCell(html, "Std"), surface.stdDev, u.metres, u.decimals, kFloatSlack);
    ExpectShowsLength(ReportCell(html, "Max"), *hi, u.metres, u.decimals, kFloatSlack);
    ExpectShowsLength(ReportCell(html, "Min"), *lo, u.metres, u.decimals, kFloatSlack);
    const LMX::DeviationSettings& s = KLV::PageDeviationSettings();
    ExpectShowsLength(ReportCell(html, "Step Size"), s.StepSize, u.metres, u.decimals, kFloatSlack);
    ExpectShowsLength(ReportCell(html, "Nominal Max"), s.NominalMax, u.metres, u.decimals, kFloatSlack);
    const std::string csvLine = "\n0,";
    const size_t at = html.find(csvLine);
    ASSERT_NE(at, std::string::npos);
    std::vector<std::string> cells;
    LMX::SplitString(html.substr(at + 1, html.find('\n', at + 1) - at - 1), ",", cells);
    ASSERT_EQ(cells.size(), 5u);
    ExpectShowsLength(cells[1], p.x, u.metres, u.decimals, kFloatSlack);
    ExpectShowsLength(cells[3], p.z, u.metres, u.decimals, kFloatSlack);
    ExpectShowsLength(cells[4], *hi, u.metres, u.decimals, kFloatSlack);

    // The colour bar: every label its own number, from the scale's top down, and each one ends
    // inside the "Deviation Info" window, however long the unit's decimals make it.
    ASSERT_EQ(state.colorbarLabels.size(), size_t(2 * s.Steps + 1));
    for (int k = 0; k <= 2 * s.Steps; ++k) {
        ExpectShowsLength(state.colorbarLabels[size_t(k)], double(s.Steps - k) * s.StepSize, u.metres, u.decimals,
                          kFloatSlack);
        if (k > 0) {
            EXPECT_NE(state.colorbarLabels[size_t(k)], state.colorbarLabels[size_t(k - 1)]);
        }
    }
    ImGuiWindow* info = Window("Deviation Info");
    ASSERT_NE(info, nullptr);
    ImGuiWindow* content = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::string(w->Name).rfind("Deviation Info/ColorbarContent", 0) == 0) content = w;
    ASSERT_NE(content, nullptr);
    const LMX::ColorbarLayout layout = LMX::ComputeColorbarLayout(s, content->Pos.x, content->Pos.y, content->Size.x,
                                                                  content->Size.y, ImGui::GetFontSize());
    const float labelEnd = layout.barRight + ImGui::GetStyle().ItemInnerSpacing.x +
                           ImGui::CalcTextSize(state.colorbarLabels.back().c_str()).x;
    EXPECT_LE(labelEnd, info->Pos.x + info->Size.x - ImGui::GetStyle().WindowPadding.x);
}

INSTANTIATE_TEST_SUITE_P(Units, DeviationUnitsTest,
                         ::testing::Values(host::kUnitMetre, host::kUnitMillimetre, host::kUnitInch));

// The deviation's page belongs to its part: closed while another part is active, it restores its
// own part's view (display switch, bodies, meshes) and leaves the other part as it was.
TEST_F(DeviationPageTest, ClosedWhileAnotherPartIsActiveItRestoresItsOwnPart) {
    hostsim::Document* part = PartWithScan();
    hostsim::Document* other = NewPart("Other");
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "OK" : "Cancel");
        app->Activate(part);
        app->SelectFeature(part, "Scan");
        ASSERT_EQ(app->RunCommand("DeviationAnalysis"), com::S_OK);
        Launch();
        ASSERT_TRUE(part->displaySwitch);
        app->Activate(other);
        app->ClosePage(accept);
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(app->RunFrame());
        EXPECT_FALSE(part->displaySwitch);
        EXPECT_FALSE(other->displaySwitch);
        EXPECT_TRUE(body->Visible());
        EXPECT_TRUE(Tracked(part)->root->visible);
        EXPECT_EQ(Mesh(part, KLV::kBodiesEntityName), nullptr);
        EXPECT_TRUE(Meshes(other).empty());
    }
}

namespace {

// A plate 120 x 80 x 20 mm centred on the origin with a round boss on its top face, in metres: the
// plate's half sizes, the boss's radius and the height of its top.
constexpr double kPlateHalf[3] = {0.06, 0.04, 0.01};
constexpr double kBossRadius = 0.015, kBossTop = 0.025;

std::vector<hostsim::Solid> PlateWithBoss() {
    hostsim::Solid plate;
    plate.kind = hostsim::Solid::Box;
    plate.size = {2 * kPlateHalf[0], 2 * kPlateHalf[1], 2 * kPlateHalf[2]};
    hostsim::Solid boss;
    boss.kind = hostsim::Solid::Cylinder;
    boss.center = {0, 0, (kPlateHalf[2] + kBossTop) / 2};
    boss.radius = kBossRadius;
    boss.height = kBossTop - kPlateHalf[2];
    return {plate, boss};
}

// The exact signed distance of p to the plate with its boss (negative inside): to the nearest of
// its faces, the plate's top being the plate's rectangle less the boss's foot.
double PlateDistance(const Point& p) {
    const double* h = kPlateHalf;
    const double r = std::hypot(p[0], p[1]);
    double nearest = std::numeric_limits<double>::infinity();
    for (int axis = 0; axis < 3; ++axis)
        for (const double side : {-1.0, 1.0}) {
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            // From p's foot in the face's plane to the nearest point of the face.
            double across = std::hypot(std::max(std::fabs(p[u]) - h[u], 0.0), std::max(std::fabs(p[v]) - h[v], 0.0));
            if (axis == 2 && side > 0 && r < kBossRadius) across = kBossRadius - r;
            nearest = std::min(nearest, std::hypot(p[axis] - side * h[axis], across));
        }
    const double along = std::max({h[2] - p[2], p[2] - kBossTop, 0.0});
    nearest = std::min(nearest, std::hypot(r - kBossRadius, along));                       // the boss's side
    nearest = std::min(nearest, std::hypot(p[2] - kBossTop, std::max(r - kBossRadius, 0.0)));  // its top
    const bool inPlate = std::fabs(p[0]) <= h[0] && std::fabs(p[1]) <= h[1] && std::fabs(p[2]) <= h[2];
    const bool inBoss = r <= kBossRadius && p[2] >= h[2] && p[2] <= kBossTop;
    return inPlate || inBoss ? -nearest : nearest;
}

// The plate's faces: its bottom and sides, its top less the boss's foot (from the plate's edge,
// corners included, straight in to the boss's rim), the boss's side and its top.
std::vector<Patch> PlatePatches() {
    const double* h = kPlateHalf;
    std::vector<Patch> patches = BoxPatches({h[0], h[1], h[2]}, false);
    const auto up = [](const Point&) { return Point{0, 0, 1}; };
    // The top: from the rectangle's edge at s of its perimeter (counter-clockwise from a corner).
    const double perimeter = 4 * (h[0] + h[1]);
    patches.push_back({[=](double s, double t) {
                           double d = s * perimeter, x, y;
                           if (d <= 2 * h[0]) x = -h[0] + d, y = -h[1];
                           else if ((d -= 2 * h[0]) <= 2 * h[1]) x = h[0], y = -h[1] + d;
                           else if ((d -= 2 * h[1]) <= 2 * h[0]) x = h[0] - d, y = h[1];
                           else d -= 2 * h[0], x = -h[0], y = h[1] - d;
                           const double k = kBossRadius / std::hypot(x, y);
                           return Point{x + (k * x - x) * t, y + (k * y - y) * t, h[2]};
                       },
                       up, 2 * Cells(perimeter), Cells(h[0] - kBossRadius)});
    const int around = 2 * Cells(2 * M_PI * kBossRadius);
    patches.push_back({[=](double s, double t) {
                           const double a = 2 * M_PI * s;
                           return Point{kBossRadius * std::cos(a), kBossRadius * std::sin(a), h[2] + (kBossTop - h[2]) * t};
                       },
                       [](const Point& p) {
                           const double r = std::hypot(p[0], p[1]);
                           return Point{p[0] / r, p[1] / r, 0};
                       },
                       around, Cells(kBossTop - h[2])});
    patches.push_back({[=](double s, double t) {
                           const double a = 2 * M_PI * s, r = kBossRadius * (1 - t);
                           return Point{r * std::cos(a), r * std::sin(a), kBossTop};
                       },
                       up, around, Cells(kBossRadius)});
    return patches;
}
// Where the boss's side is in PlatePatches.
constexpr size_t kBossSidePatch = 6;

// A scan of the whole plate moved by `offset`: every face's grid, wound outwards, with normals.
LMX::LMXMesh PlateScan(const Point& offset) {
    LMX::LMXMesh m;
    std::vector<Point> points;
    std::vector<std::array<uint32_t, 3>> triangles;
    for (const Patch& patch : PlatePatches()) {
        PatchTriangles(patch, 1, points, triangles);
        const uint32_t base = uint32_t(m.vertices.size());
        for (const Point& p : points) {
            const Point n = patch.normal(p);
            m.vertices.push_back({float(p[0] + offset[0]), float(p[1] + offset[1]), float(p[2] + offset[2])});
            m.normals.push_back({float(n[0]), float(n[1]), float(n[2])});
        }
        for (const auto& t : triangles) m.faces.push_back({base + t[0], base + t[1], base + t[2]});
    }
    return m;
}

class DeviationPlateTest : public DeviationPageTest, public ::testing::WithParamInterface<int> {};

}  // namespace

// A plate with a round boss, its scan moved off by a third of a millimetre. The report's mean,
// standard deviation and largest value are those of the distances of the plate's surface to the
// scan, taken exactly (the boss a cylinder) and weighed by the surface, whatever triangles the host
// made of the plate's top where the boss cuts it: within the share of the surface that the boss's
// side holds of the chord tolerance its facets keep to.
TEST_P(DeviationPlateTest, TheReportReadsTheStatisticsOfTheSurfaceAgainstTheExactSolids) {
    const Unit u = UnitOf(GetParam());
    const Point offset{0.00032, 0, 0.00011};
    PartWithScan(u.code, PlateWithBoss(), PlateScan(offset));
    ASSERT_EQ(app->RunCommand("DeviationAnalysis"), com::S_OK);
    Launch();
    ASSERT_TRUE(Shown());
    const SurfaceTruth truth = TruthOver(PlatePatches(), [&](const Point& p) {
        return PlateDistance({p[0] - offset[0], p[1] - offset[1], p[2] - offset[2]});
    });
    const double* h = kPlateHalf;
    EXPECT_NEAR(truth.area, 8 * (h[0] * h[1] + h[0] * h[2] + h[1] * h[2]) + 2 * M_PI * kBossRadius * (kBossTop - h[2]), 1e-7);
    // How far the boss's facets lie inside its side.
    double chord = 0;
    for (const LMX::Vec3& v : State().map->mesh.vertices) {
        const double r = std::hypot(double(v.x), double(v.y));
        if (v.z > h[2] + 1e-6 && v.z < kBossTop - 1e-6) chord = std::max(chord, kBossRadius - r);
    }
    ASSERT_GT(chord, 0.0);
    ASSERT_LT(chord, 1e-4);
    const double share = truth.faceAreas[kBossSidePatch] / truth.area;

    // Show Reference colours the other mesh; the report's figures stay those of the surface.
    for (const bool showReference : {false, true}) {
        SCOPED_TRACE(showReference ? "Show Reference on" : "Show Reference off");
        if (showReference) {
            KLV::PageDeviationState().renderOnReference = true;
            Launch();
            ASSERT_TRUE(Shown());
        }
        ASSERT_TRUE(app->RunFrame());
        const fs::path report = tempDir() / (showReference ? "Reference.html" : "Report.html");
        SaveReport(report);
        const std::string html = ReadFileText(report);
        EXPECT_EQ(ReportCell(html, "Unit"), u.name);
        ExpectShowsLength(ReportCell(html, "Mean"), truth.mean, u.metres, u.decimals, chord * share + kFloatSlack);
        ExpectShowsLength(ReportCell(html, "Std"), truth.stdDev, u.metres, u.decimals,
                          chord * std::sqrt(share) + kFloatSlack);
        // The largest value is the coloured mesh's: the target's own only while it is coloured.
        if (!showReference) ExpectShowsLength(ReportCell(html, "Max"), truth.max, u.metres, u.decimals, kFloatSlack);
        EXPECT_NE(html.find("Mean and Std weigh each value by the area"), std::string::npos);
    }
    KLV::PageDeviationState().renderOnReference = false;
}

INSTANTIATE_TEST_SUITE_P(Units, DeviationPlateTest, ::testing::Values(host::kUnitMetre, host::kUnitMillimetre));
