// Align to Solids through the simulated host: scans of a box body, moved off it, come back onto
// it and the notification reports the fit of what was applied.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <regex>

#include "../analysis/align_test_data.h"
#include "addin/commands.h"
#include "analysis/surface_fit.h"
#include "framework/text.h"
#include "hostsim/script.h"
#include "mesh_page_helpers.h"
#include "pages/import_page.h"

using namespace kelvane::test;

namespace {

constexpr float kSize = 0.1f;  // the box body: 100 x 70 x 40 mm

hostsim::Solid Box() {
    hostsim::Solid s;
    s.kind = hostsim::Solid::Box;
    s.center = {0, 0, 0};
    s.size = {kSize, 0.7 * kSize, 0.4 * kSize};
    return s;
}

// The host's solids of a union of blocks.
std::vector<hostsim::Solid> Solids(const std::vector<test::Block>& blocks) {
    std::vector<hostsim::Solid> solids;
    for (const test::Block& b : blocks) {
        hostsim::Solid s;
        s.kind = hostsim::Solid::Box;
        s.center = {b.centre.x, b.centre.y, b.centre.z};
        s.size = {b.sides[0], b.sides[1], b.sides[2]};
        solids.push_back(s);
    }
    return solids;
}

// The host's solids of a union of upright rounds.
std::vector<hostsim::Solid> Solids(const std::vector<test::Round>& rounds) {
    std::vector<hostsim::Solid> solids;
    for (const test::Round& r : rounds) {
        hostsim::Solid s;
        s.kind = hostsim::Solid::Cylinder;
        s.center = {r.base.x, r.base.y, r.base.z + r.height / 2.0};
        s.axis = {0, 0, 1};
        s.radius = r.radius;
        s.height = r.height;
        solids.push_back(s);
    }
    return solids;
}

// A scan of the body's surface in the scanner's frame: the points moved by `away`.
LMX::LMXMesh ScanAt(const LMX::Mat4& away, float step, unsigned seed) {
    LMX::LMXMeshExt scan = test::BoxScan(kSize, step, 0.0001f, 0.3f, seed);
    LMX::TransformPointsAndNormals(scan.vertices, scan.normals, away);
    return scan;
}

class AlignMeshTest : public MeshPageTest {
protected:
    hostsim::Document* PartWithBody() {
        hostsim::Document* part = NewPart("Part", host::kUnitMetre);
        app->AddBody(part, "Block", {Box()});
        return part;
    }
    // The farthest the entity's placement puts one of its vertices from the body's own point: with
    // `before` its placement after the import, `away` ^-1 x `before` is where it belongs.
    static float PlacementError(const LMX::LMXEntity& entity, const LMX::Mat4& before, const LMX::Mat4& away) {
        LMX::Mat4 back, target;
        LMX::Mat4Inverse(away, back);
        LMX::Mat4Multiply(back, target, before);
        const LMX::Mat4 model = entity.mesh.GetModelMatrix();
        float worst = 0;
        for (size_t i = 0; i < entity.mesh.vertices.size(); i += 97) {
            const LMX::Vec3 v = entity.mesh.vertices[i];
            worst = std::max(worst, LMX::Length(LMX::Mat4TransformPoint(model, v) - LMX::Mat4TransformPoint(target, v)));
        }
        return worst;
    }
    double ReportedRmse() const {
        const std::string text = LastMessage();
        double value = -1;
        if (text.rfind("RMSE: ", 0) == 0) LMX::ParseNumberPrefix(std::string_view(text).substr(6), value);
        return value;
    }
    // Adds a scan from a file read with the given File Units (metres per unit of its numbers),
    // whatever the document's unit.
    LMX::LMXEntity* AddScanIn(double fileUnit, hostsim::Document* doc, const std::string& name,
                              const LMX::LMXMesh& mesh) {
        app->Activate(doc);
        const std::string path = tempFile(name + ".ply");
        EXPECT_TRUE(LMX::WriteMeshFile(path, mesh));
        StartImport({path});
        for (size_t i = 0; i < std::size(KLV::kFileUnits); ++i)
            if (KLV::kFileUnits[i].metres == fileUnit) app->SelectComboItem("File Units", static_cast<int>(i));
        AcceptAndRun();
        return Mesh(doc, name);
    }
    LMX::LMXEntity* AddScanInMetres(hostsim::Document* doc, const std::string& name, const LMX::LMXMesh& mesh) {
        return AddScanIn(1.0, doc, name, mesh);
    }
    // Adds "Scan", the points (metres) moved by `away` as in a scanner's frame, to the part,
    // selects it alone and runs Align to Solids; before: its model matrix before the run.
    LMX::LMXEntity* AlignMovedScan(hostsim::Document* part, LMX::LMXMeshExt scan, const LMX::Mat4& away,
                                   LMX::Mat4& before) {
        LMX::TransformPointsAndNormals(scan.vertices, scan.normals, away);
        LMX::LMXEntity* entity = AddScanInMetres(part, "Scan", scan);
        if (!entity) return nullptr;
        before = entity->mesh.GetModelMatrix();
        app->ClearSelection(part);
        app->SelectFeature(part, "Scan");
        EXPECT_EQ(app->RunCommand("AlignMesh"), com::S_OK);
        return entity;
    }
    // Imports a scan from "<name>.ply" with positions in double precision, as other tools write
    // scans far from the origin: the mesh's points (metres) moved by `out` (metres), written in
    // the file unit (metres per number) and read with that File Units setting.
    LMX::LMXEntity* AddFarScan(double fileUnit, hostsim::Document* doc, const std::string& name,
                               const LMX::LMXMesh& mesh, const double out[3]) {
        app->Activate(doc);
        const std::string path = tempFile(name + ".ply");
        {
            std::ofstream file(path);
            file << "ply\nformat ascii 1.0\nelement vertex " << mesh.vertices.size()
                 << "\nproperty double x\nproperty double y\nproperty double z\nproperty float nx\nproperty float ny\n"
                    "property float nz\nend_header\n";
            file.precision(17);
            for (size_t i = 0; i < mesh.vertices.size(); ++i) {
                const LMX::Vec3 v = mesh.vertices[i], n = mesh.normals[i];
                file << (v.x + out[0]) / fileUnit << ' ' << (v.y + out[1]) / fileUnit << ' ' << (v.z + out[2]) / fileUnit
                     << ' ' << n.x << ' ' << n.y << ' ' << n.z << '\n';
            }
        }
        StartImport({path});
        for (size_t i = 0; i < std::size(KLV::kFileUnits); ++i)
            if (KLV::kFileUnits[i].metres == fileUnit) app->SelectComboItem("File Units", static_cast<int>(i));
        AcceptAndRun();
        return Mesh(doc, name);
    }
    // The parts of the fit message: "RMSE: <rmse> <unit> (<share>% of points within <band> <unit>)",
    // possibly followed by more; false when the text does not read so.
    struct Fit {
        double rmse = 0, share = 0, band = 0;
        std::string unit, rmseText, bandText;
    };
    bool ReportedFit(Fit& fit) const {
        static const std::regex pattern(R"(^RMSE: ([0-9.]+) (\S+) \(([0-9.]+)% of points within ([0-9.]+) (\S+)\).*$)");
        std::smatch m;
        const std::string text = LastMessage();
        if (!std::regex_match(text, m, pattern) || m[2] != m[5]) return false;
        fit.rmseText = m[1];
        fit.bandText = m[4];
        fit.unit = m[2];
        return LMX::ParseNumber(fit.rmseText, fit.rmse) && LMX::ParseNumber(std::string(m[3]), fit.share) &&
               LMX::ParseNumber(fit.bandText, fit.band);
    }
    // Significant digits of a number's text ("0.0520" has three).
    // Aligns the scan as AlignMovedScan does and expects it told as a fit, back within `tolerance`
    // (metres) of its place, with more than `share` percent of its points within the band; the fit.
    Fit ExpectAlignedInPlace(hostsim::Document* part, const LMX::LMXMeshExt& scan, const LMX::Mat4& away,
                             float tolerance, double share) {
        Fit fit;
        LMX::Mat4 before;
        const LMX::LMXEntity* entity = AlignMovedScan(part, scan, away, before);
        if (!entity) {
            ADD_FAILURE() << "the scan was not added";
            return fit;
        }
        EXPECT_EQ(LastSeverity(), KLV::kSeveritySuccess) << LastMessage();
        EXPECT_LT(PlacementError(*entity, before, away), tolerance) << LastMessage();
        if (!ReportedFit(fit)) {
            ADD_FAILURE() << "no fit reported: " << LastMessage();
            return fit;
        }
        EXPECT_GT(fit.share, share) << LastMessage();
        return fit;
    }
    // After AlignMovedScan (the scan stood at `before`, moved by `away`): where `refusable`, a
    // refusal leaves the scan where it stood (and names `refusal`, where given); else the scan is
    // told as a fit, its first `own` points (0: all) back within `tolerance` (metres) of their place.
    // The fit told; none for a refusal.
    std::optional<Fit> ExpectRefusedOrInPlace(const LMX::LMXEntity& entity, const LMX::Mat4& away,
                                              const LMX::Mat4& before, bool refusable, float tolerance,
                                              const char* refusal = nullptr, size_t own = 0) {
        if (refusable && LastMessage().rfind("No mesh was aligned: 'Scan': ", 0) == 0) {
            const LMX::Mat4 after = entity.mesh.GetModelMatrix();
            EXPECT_EQ(std::memcmp(&before, &after, sizeof(LMX::Mat4)), 0);
            if (refusal) {
                EXPECT_NE(LastMessage().find(refusal), std::string::npos) << LastMessage();
            }
            return std::nullopt;
        }
        EXPECT_EQ(LastSeverity(), KLV::kSeveritySuccess) << LastMessage();
        LMX::Mat4 back, target;
        LMX::Mat4Inverse(away, back);
        LMX::Mat4Multiply(back, target, before);
        const std::vector<LMX::Vec3> points(entity.mesh.vertices.begin(),
                                            entity.mesh.vertices.begin() + (own ? own : entity.mesh.vertices.size()));
        EXPECT_LT(test::PointsError(points, entity.mesh.GetModelMatrix(), target), tolerance) << LastMessage();
        Fit fit;
        if (!ReportedFit(fit)) {
            ADD_FAILURE() << "no fit reported: " << LastMessage();
            return std::nullopt;
        }
        return fit;
    }
    static int SignificantDigits(const std::string& text) {
        const size_t first = text.find_first_of("123456789");
        if (first == std::string::npos) return 0;
        int digits = 0;
        for (size_t i = first; i < text.size(); ++i) digits += text[i] >= '0' && text[i] <= '9';
        return digits;
    }
};

}  // namespace

TEST_F(AlignMeshTest, AScanMovedOffTheBodyIsPutBackAndTheFitReported) {
    Connect();
    hostsim::Document* part = PartWithBody();
    const LMX::Mat4 away = test::RigidMotion(12, {1, 2, 3}, {0.008f, -0.005f, 0.003f});
    LMX::LMXEntity* scan = AddMesh(part, "Scan", ScanAt(away, 0.0008f, 9));
    ASSERT_NE(scan, nullptr);
    const LMX::Mat4 before = scan->mesh.GetModelMatrix();
    ASSERT_GT(PlacementError(*scan, before, away), 0.005f);

    app->SelectFeature(part, "Scan");
    EXPECT_EQ(app->CommandState("AlignMeshEnabled"), KLV::eEnabled);
    ASSERT_EQ(app->RunCommand("AlignMesh"), com::S_OK);

    // The scan's own frame is turned against the body, so the coarse pass's cells cut its edges
    // differently from the body's: still within 0.2% of such a cell (ten voxel sizes).
    EXPECT_LT(PlacementError(*scan, before, away), 0.016e-3f);
    ASSERT_EQ(app->Notifications().size(), 1u);
    const hostsim::ShownNotification& shown = app->Notifications().back();
    EXPECT_EQ(com::Utf16ToUtf8(shown.title), "Auto-Align Meshes to Solids");
    EXPECT_EQ(shown.severity, KLV::kSeveritySuccess);
    EXPECT_FALSE(shown.flag);
    // The fit of the scan's own points to the body: the noise of the scan, not ICP's residual of
    // averaged points.
    const double truth = test::TrueFitRms(test::BoxBlocks(kSize), scan->mesh, scan->mesh.GetModelMatrix());
    EXPECT_GT(ReportedRmse(), 0.5 * truth);
    EXPECT_LT(ReportedRmse(), 2.0 * truth);
    const std::string log = LogText();
    EXPECT_TRUE(InOrder(log, {"AlignMesh called.", "Tessellation took ", "Alignment took ",
                              "Auto-Align Meshes to Solids: RMSE: "}));
    EXPECT_FALSE(KLV::Globals().progressWindow.Stop());  // the busy window is closed again
}

TEST_F(AlignMeshTest, TwoScansAreAlignedInOneRunAndTheFitIsTheirs) {
    Connect();
    hostsim::Document* part = PartWithBody();
    const LMX::Mat4 awayA = test::RigidMotion(8, {0, 0, 1}, {0.004f, 0.0f, 0.002f});
    const LMX::Mat4 awayB = test::RigidMotion(-6, {1, 0, 0}, {0.0f, 0.006f, -0.002f});
    LMX::LMXEntity* a = AddMesh(part, "A", ScanAt(awayA, 0.001f, 3));
    LMX::LMXEntity* b = AddMesh(part, "B", ScanAt(awayB, 0.001f, 4));
    ASSERT_TRUE(a && b);
    const LMX::Mat4 beforeA = a->mesh.GetModelMatrix(), beforeB = b->mesh.GetModelMatrix();
    app->SelectFeature(part, "A");
    app->SelectFeature(part, "B", true);
    ASSERT_EQ(app->RunCommand("AlignMesh"), com::S_OK);
    EXPECT_LT(PlacementError(*a, beforeA, awayA), 0.02e-3f);
    EXPECT_LT(PlacementError(*b, beforeB, awayB), 0.02e-3f);
    EXPECT_EQ(LastSeverity(), KLV::kSeveritySuccess);
    const double truth = std::hypot(test::TrueFitRms(test::BoxBlocks(kSize), a->mesh, a->mesh.GetModelMatrix()),
                                    test::TrueFitRms(test::BoxBlocks(kSize), b->mesh, b->mesh.GetModelMatrix())) /
                         std::sqrt(2.0);  // the scans have about as many points each
    EXPECT_GT(ReportedRmse(), 0.5 * truth);
    EXPECT_LT(ReportedRmse(), 2.0 * truth);
}

// An L-shaped bracket body of three boxes and scans of its outside turned 90 to 180 degrees:
// each ends at the right pose, its fit reported, or is refused where it was, never reported as a
// fit at a wrong pose.
TEST_F(AlignMeshTest, AScanTurnedFarEndsRightOrIsRefused) {
    Connect();
    const float size = 0.2f;
    const std::vector<test::Block> blocks = test::BracketBlocks(size);
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    app->AddBody(part, "Bracket", Solids(blocks));
    struct Case {
        float degrees;
        LMX::Vec3 axis;
    } cases[] = {{90, {0, 0, 1}}, {180, {0, 1, 0}}, {135, {1, 1, 0}}};
    int placed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        const std::string name = "Scan" + std::to_string(static_cast<int>(c.degrees));
        const LMX::Mat4 away = test::RigidMotion(c.degrees, c.axis, {0.06f, -0.04f, 0.02f});
        LMX::LMXMeshExt scan = test::BracketScan(size, 0.0015f, 0.0002f, 0.5f, 3, true);
        LMX::TransformPointsAndNormals(scan.vertices, scan.normals, away);
        LMX::LMXEntity* entity = AddMesh(part, name, scan);
        ASSERT_NE(entity, nullptr);
        const LMX::Mat4 before = entity->mesh.GetModelMatrix();
        app->ClearSelection(part);
        app->SelectFeature(part, name);
        const size_t shown = app->Notifications().size();
        ASSERT_EQ(app->RunCommand("AlignMesh"), com::S_OK);
        ASSERT_EQ(app->Notifications().size(), shown + 1);
        if (LastMessage().rfind("No mesh was aligned: ", 0) == 0) {
            const LMX::Mat4 after = entity->mesh.GetModelMatrix();
            EXPECT_EQ(std::memcmp(&before, &after, sizeof(LMX::Mat4)), 0);
            continue;
        }
        ++placed;
        EXPECT_LT(PlacementError(*entity, before, away), 0.1e-3f);
        const double truth = test::TrueFitRms(blocks, entity->mesh, entity->mesh.GetModelMatrix());
        EXPECT_GT(ReportedRmse(), 0.5 * truth);
        EXPECT_LT(ReportedRmse(), 2.0 * truth);
    }
    EXPECT_GE(placed, 2);
}

// Selected meshes without usable points (all points coincident, or none) neither set the run's
// sizes nor count as aligned, whether selected first or second.
TEST_F(AlignMeshTest, MeshesWithoutUsablePointsAreLeftOut) {
    Connect();
    hostsim::Document* part = PartWithBody();
    LMX::LMXEntity* dot = AddMesh(part, "Dot", Cloud(20));
    LMX::LMXEntity* empty = AddMesh(part, "Empty", Cloud(20));
    ASSERT_TRUE(dot && empty);
    dot->mesh.vertices.assign(dot->mesh.vertices.size(), {0.01f, 0.02f, 0.0f});
    dot->mesh.UpdateBoundingBox();
    empty->mesh.vertices.clear();
    empty->mesh.normals.clear();
    empty->mesh.UpdateBoundingBox();

    // Alone: nothing to align.
    for (const char* name : {"Dot", "Empty"}) {
        SCOPED_TRACE(name);
        app->ClearSelection(part);
        app->SelectFeature(part, name);
        ASSERT_EQ(app->RunCommand("AlignMesh"), com::S_OK);
        EXPECT_EQ(LastMessage(), std::string("No mesh was aligned: '") + name + "' has no usable points.");
    }
    // With a scan, first or second: the scan is aligned and the fit is the scan's alone.
    struct Case {
        const char* bad;
        bool first;
    } cases[] = {{"Dot", true}, {"Empty", true}, {"Dot", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bad << (c.first ? " first" : " second"));
        const std::string name = std::string("Scan") + c.bad + (c.first ? "1" : "2");
        const LMX::Mat4 away = test::RigidMotion(12, {1, 2, 3}, {0.008f, -0.005f, 0.003f});
        LMX::LMXEntity* scan = AddMesh(part, name, ScanAt(away, 0.001f, 9));
        ASSERT_NE(scan, nullptr);
        const LMX::Mat4 before = scan->mesh.GetModelMatrix();
        const LMX::Mat4 dotBefore = dot->mesh.GetModelMatrix();
        app->ClearSelection(part);
        app->SelectFeature(part, c.first ? c.bad : name);
        app->SelectFeature(part, c.first ? name : c.bad, true);
        ASSERT_EQ(app->RunCommand("AlignMesh"), com::S_OK);
        EXPECT_LT(PlacementError(*scan, before, away), 0.02e-3f);
        const LMX::Mat4 dotAfter = dot->mesh.GetModelMatrix();
        EXPECT_EQ(std::memcmp(&dotBefore, &dotAfter, sizeof(LMX::Mat4)), 0);
        const double truth = test::TrueFitRms(test::BoxBlocks(kSize), scan->mesh, scan->mesh.GetModelMatrix());
        EXPECT_GT(ReportedRmse(), 0.5 * truth);
        EXPECT_LT(ReportedRmse(), 2.0 * truth);
        EXPECT_NE(LastMessage().find("(1 of 2 meshes aligned: '" + name + "')"), std::string::npos) << LastMessage();
    }
    EXPECT_NE(LogText().find("'Dot' has no usable points"), std::string::npos);
}

TEST_F(AlignMeshTest, NothingAlignedIsAWarningAndMovesNothing) {
    Connect();
    hostsim::Document* part = PartWithBody();
    // A ball about as large as the box: no pose fits it within the acceptance limit.
    LMX::LMXMeshExt ball;
    ball.MakeSphere(0.05f);
    LMX::LMXEntity* scan = AddMesh(part, "Ball", ball);
    ASSERT_NE(scan, nullptr);
    const LMX::Mat4 before = scan->mesh.GetModelMatrix();
    app->SelectFeature(part, "Ball");
    ASSERT_EQ(app->RunCommand("AlignMesh"), com::S_OK);
    const LMX::Mat4 after = scan->mesh.GetModelMatrix();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof(LMX::Mat4)), 0);
    // Why: what the best pose left off the part, against the scan's noise.
    EXPECT_EQ(LastMessage().rfind("No mesh was aligned: 'Ball': its best pose left ", 0), 0u) << LastMessage();
    EXPECT_NE(LastMessage().find(" times its noise of "), std::string::npos) << LastMessage();
    EXPECT_EQ(LastSeverity(), KLV::kSeverityWarning);
}

// A scan read with the wrong File Units is a thousand times smaller or larger than the part: it
// is refused, told so with a pointer to File Units, and stays where it was; the host's memory is
// never asked for a reference sampled at the scan's scale. A scan beside it of the right size is
// aligned as usual.
TEST_F(AlignMeshTest, AScanOrdersOfMagnitudeOffThePartsSizeIsRefusedPointingAtFileUnits) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMillimetre);
    // A 120 x 84 x 12 mm plate; its scan of 20,000 points with numbers in metres.
    const std::vector<test::Block> blocks{{{0, 0, 0}, {0.12f, 0.084f, 0.012f}}};
    app->AddBody(part, "Plate", Solids(blocks));
    LMX::LMXMeshExt plate = test::BlocksScan(blocks, 0.12f, 0.0011f, 0.00002f, 0.5f, 3, true);
    ASSERT_GT(plate.vertices.size(), 15000u);
    LMX::LMXMeshExt millimetres = plate;
    for (LMX::Vec3& v : millimetres.vertices) v = v * 1000.0f;
    // A scan a twentieth (or a twelfth) of the part's size is refused as well: its shape cannot
    // place it on the part reliably (a flat patch lies on any flat face); its units are right (no
    // unit the page offers is 20 or 12 times a millimetre), and it is told so.
    LMX::LMXMeshExt twentieth = plate, twelfth = plate;
    for (LMX::Vec3& v : twentieth.vertices) v = v * 0.05f;
    for (LMX::Vec3& v : twelfth.vertices) v = v / 12.0f;
    LMX::LMXMeshExt inches = plate;  // numbers in inches, read as millimetres
    for (LMX::Vec3& v : inches.vertices) v = v / 0.0254f;
    struct Case {
        const char* name;
        double fileUnit;
        const LMX::LMXMeshExt* mesh;
        const char* said;
    } cases[] = {{"Small", 0.001, &plate, "'Small' is 1000 times smaller than the part: check the File Units it was imported with"},
                 {"Large", 1.0, &millimetres, "'Large' is 1000 times larger than the part: check the File Units it was imported with"},
                 {"Inches", 0.001, &inches, "'Inches' is 25 times smaller than the part: check the File Units it was imported with"},
                 {"Twentieth", 1.0, &twentieth, "'Twentieth' is 20 times smaller than the part: a scan under a tenth of the part's size cannot be placed on it"},
                 {"Twelfth", 1.0, &twelfth, "'Twelfth' is 12 times smaller than the part: a scan under a tenth of the part's size cannot be placed on it"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LMX::LMXEntity* scan = AddScanIn(c.fileUnit, part, c.name, *c.mesh);
        ASSERT_NE(scan, nullptr);
        const LMX::Mat4 before = scan->mesh.GetModelMatrix();
        app->ClearSelection(part);
        app->SelectFeature(part, c.name);
        ASSERT_EQ(app->RunCommand("AlignMesh"), com::S_OK);
        EXPECT_EQ(LastMessage(), std::string("No mesh was aligned: ") + c.said + ".");
        EXPECT_EQ(LastSeverity(), KLV::kSeverityWarning);
        const LMX::Mat4 after = scan->mesh.GetModelMatrix();
        EXPECT_EQ(std::memcmp(&before, &after, sizeof(LMX::Mat4)), 0);
    }
    // With a scan of the right size: that one is aligned, the other named.
    LMX::LMXEntity* right = AddScanInMetres(part, "Right", plate);
    ASSERT_NE(right, nullptr);
    app->ClearSelection(part);
    app->SelectFeature(part, "Right");
    app->SelectFeature(part, "Small", true);
    ASSERT_EQ(app->RunCommand("AlignMesh"), com::S_OK);
    EXPECT_EQ(LastMessage().rfind("RMSE: ", 0), 0u) << LastMessage();
    EXPECT_NE(LastMessage().find("(1 of 2 meshes aligned: 'Right'). 'Small' is 1000 times smaller than the part: check the File Units"),
              std::string::npos)
        << LastMessage();
    // The fit is told within the band of the scan that is aligned, whatever scan of the wrong size
    // is selected beside it (the bodies' chord tolerance follows the aligned scans).
    auto band = [this] {
        const std::string m = LastMessage();
        const size_t at = m.find(" within ");
        return at == std::string::npos ? std::string() : m.substr(at, m.find(')', at) - at);
    };
    app->ClearSelection(part);
    app->SelectFeature(part, "Right");
    ASSERT_EQ(app->RunCommand("AlignMesh"), com::S_OK);
    const std::string alone = band();
    ASSERT_FALSE(alone.empty()) << LastMessage();
    app->SelectFeature(part, "Large", true);
    ASSERT_EQ(app->RunCommand("AlignMesh"), com::S_OK);
    EXPECT_EQ(band(), alone) << LastMessage();
}

TEST_F(AlignMeshTest, WithoutSelectionOrBodiesNothingHappens) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    AddMesh(part, "Scan", ScanAt(LMX::Mat4Identity(), 0.004f, 1));
    // No body: the command is disabled; run past the host, it tessellates nothing and stops.
    app->SelectFeature(part, "Scan");
    EXPECT_EQ(app->CommandState("AlignMeshEnabled"), KLV::eDisabled);
    ASSERT_EQ(RunDisabledCommand("AlignMesh"), com::S_OK);
    EXPECT_NE(LogText().find("Tessellation took "), std::string::npos);
    EXPECT_EQ(LogText().find("Alignment took "), std::string::npos);
    // A body but no selected mesh: nothing at all.
    app->AddBody(part, "Block", {Box()});
    app->ClearSelection(part);
    EXPECT_EQ(app->CommandState("AlignMeshEnabled"), KLV::eDisabled);
    ASSERT_EQ(RunDisabledCommand("AlignMesh"), com::S_OK);
    EXPECT_TRUE(app->Notifications().empty());
}

// The fit is told in the document's unit, named, with three significant digits, beside the share
// of the scan's points within the band: the same scan in a metre, a millimetre and an inch
// document reads the same length.
TEST_F(AlignMeshTest, TheFitIsToldInTheDocumentsUnit) {
    Connect();
    struct Case {
        int unit;
        double metres;  // per document unit
        const char* name;
    } cases[] = {{host::kUnitMetre, 1.0, "m"}, {host::kUnitMillimetre, 0.001, "mm"}, {host::kUnitInch, 0.0254, "in"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hostsim::Document* part = NewPart(std::string("Part ") + c.name, c.unit);
        app->AddBody(part, "Block", {Box()});
        const LMX::Mat4 away = test::RigidMotion(12, {1, 2, 3}, {0.008f, -0.005f, 0.003f});
        LMX::LMXEntity* entity = AddScanInMetres(part, "Scan", ScanAt(away, 0.001f, 9));
        ASSERT_NE(entity, nullptr);
        app->SelectFeature(part, "Scan");
        ASSERT_EQ(app->RunCommand("AlignMesh"), com::S_OK);
        Fit fit;
        ASSERT_TRUE(ReportedFit(fit)) << LastMessage();
        EXPECT_EQ(fit.unit, c.name);
        EXPECT_GE(SignificantDigits(fit.rmseText), 3) << fit.rmseText;
        EXPECT_GE(SignificantDigits(fit.bandText), 3) << fit.bandText;
        EXPECT_EQ(fit.share, 100.0);
        const double truth = test::TrueFitRms(test::BoxBlocks(kSize), entity->mesh, entity->mesh.GetModelMatrix());
        EXPECT_LT(fit.rmse * c.metres, 1.2 * truth);
        EXPECT_GT(fit.rmse * c.metres, truth / 1.2);
        EXPECT_GT(fit.band * c.metres, 2 * truth);
        EXPECT_EQ(LastSeverity(), KLV::kSeveritySuccess);
    }
}

// Scans turned 90 to 180 degrees about seeded random axes, through the host in a metre and a
// millimetre document: a box with a small boss (whole and in part) and a box on a table (40 % of
// the points). Each ends at the right pose (for the plain box, one its symmetry makes equal), its
// fit told within 1.2 times the truth and the share of points on the part stated; or it is
// refused where it was. Never a wrong pose told as a fit.
TEST_F(AlignMeshTest, TurnedScansEndRightOrAreRefusedInEveryUnit) {
    Connect();
    const float size = 0.2f;  // 200 x 140 x 80 mm
    struct Case {
        const char* what;
        bool boss, partial;
        float table;  // share of the points on a table under the part
        unsigned seed;
    } cases[] = {{"box with a boss", true, false, 0, 21},
                 {"box with a boss", true, false, 0, 22},
                 {"box with a boss, partial", true, true, 0, 23},
                 {"box on a table", false, false, 0.4f, 24}};
    int placed = 0, runs = 0;
    for (auto [unit, metres] : {std::pair{host::kUnitMetre, 1.0}, std::pair{host::kUnitMillimetre, 0.001}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.what << ", seed " << c.seed << ", metres per unit " << metres);
            hostsim::Document* part = NewPart("Part" + std::to_string(unit) + "-" + std::to_string(c.seed), unit);
            const std::vector<test::Block> blocks = c.boss ? test::BossBlocks(size) : test::BoxBlocks(size);
            app->AddBody(part, "Body", Solids(blocks));
            const float low = -0.2f * size, eps = 1e-3f * size;
            auto hidden = [&](LMX::Vec3 p) {
                return (c.partial || c.table > 0) && (p.z < low + eps || (c.partial && p.y < -0.35f * size + eps));
            };
            LMX::LMXMeshExt scan = test::BlocksScan(blocks, size, 0.012f * size, 0.001f * size, 0.5f, c.seed, true, hidden);
            const size_t own = scan.vertices.size();
            if (c.table > 0) {
                const float step = std::sqrt(4 * 0.7f * size * size * (1 - c.table) / (c.table * own));
                for (float x = -size; x < size; x += step)
                    for (float y = -0.7f * size; y < 0.7f * size; y += step) {
                        if (std::fabs(x) < 0.5f * size && std::fabs(y) < 0.35f * size) continue;
                        scan.vertices.push_back({x, y, low});
                        scan.normals.push_back({0, 0, 1});
                    }
            }
            std::mt19937 gen(c.seed);
            std::uniform_real_distribution<float> one(-1.0f, 1.0f), angle(90.0f, 180.0f);
            const LMX::Vec3 axis{one(gen), one(gen), one(gen)};
            const float degrees = angle(gen);
            const LMX::Mat4 away = test::RigidMotion(degrees, axis, LMX::Vec3{one(gen), one(gen), one(gen)} * size);
            LMX::TransformPointsAndNormals(scan.vertices, scan.normals, away);
            const std::string name = "Scan" + std::to_string(c.seed);
            LMX::LMXEntity* entity = AddScanInMetres(part, name, scan);
            ASSERT_NE(entity, nullptr);
            const LMX::Mat4 before = entity->mesh.GetModelMatrix();
            app->ClearSelection(part);
            app->SelectFeature(part, name);
            ASSERT_EQ(app->RunCommand("AlignMesh"), com::S_OK);
            ++runs;
            if (LastMessage().rfind("No mesh was aligned: ", 0) == 0) {
                const LMX::Mat4 after = entity->mesh.GetModelMatrix();
                EXPECT_EQ(std::memcmp(&before, &after, sizeof(LMX::Mat4)), 0);
                continue;
            }
            ++placed;
            float error = INFINITY;
            const std::vector<LMX::Mat4> symmetries = c.boss ? std::vector{LMX::Mat4Identity()} : test::BoxSymmetries();
            for (const LMX::Mat4& symmetry : symmetries) {
                LMX::Mat4 turned;
                LMX::Mat4Multiply(away, turned, symmetry);  // the body's pose that the symmetry makes equal
                error = std::min(error, PlacementError(*entity, before, turned));
            }
            EXPECT_LT(error, (c.table > 0 ? 0.005f : 0.002f) * size) << degrees << " degrees";
            Fit fit;
            ASSERT_TRUE(ReportedFit(fit)) << LastMessage();
            // The RMS of the points within the band: the table's beyond it are told by the share.
            const double truth =
                test::TrueFitRms(blocks, entity->mesh, entity->mesh.GetModelMatrix(), fit.band * metres);
            EXPECT_LT(fit.rmse * metres, 1.2 * truth);
            EXPECT_GT(fit.rmse * metres, truth / 1.2);
            EXPECT_NEAR(fit.share, 100.0 * own / scan.vertices.size(), 3.0);
        }
    }
    EXPECT_EQ(placed, runs);
}

// A part near the origin and a scan of it written far out in a PLY of double positions, imported
// with the default options (the reader keeps the float-exact part of its first point as the
// entity's translation), started 5 degrees off its place: 1, 100 and 600 km out, in a metre and a
// millimetre document (and 1 km out in millimetres, where the reader keeps an offset too), the
// scan is put on the part within its noise and its fit told. Where the part lies 100 km out as
// well, its faces come in single precision, 7.8 mm apart: nothing moves and the notice says why;
// 1 km out it is aligned.
TEST_F(AlignMeshTest, AScanFarFromTheOriginIsAlignedAndAFarPartRefusedWithTheReason) {
    Connect();
    const float size = 0.2f, noise = 0.00005f;
    const std::vector<test::Block> blocks = test::BossBlocks(size);
    LMX::LMXMeshExt near = test::BlocksScan(blocks, size, 0.004f, noise, 0.5f, 3, true);
    const LMX::Mat4 away = test::RigidMotion(5, {1, 2, 3}, LMX::Vec3{0.01f, -0.02f, 0.01f} * size);
    LMX::TransformPointsAndNormals(near.vertices, near.normals, away);
    LMX::Mat4 back;
    LMX::Mat4Inverse(away, back);
    struct Case {
        double km;
        double fileUnit;
        bool partOut;
    } cases[] = {{1, 1.0, false}, {100, 1.0, false}, {600, 1.0, false}, {1, 0.001, false}, {100, 1.0, true}, {1, 1.0, true}};
    int run = 0;
    for (auto [unit, metres, unitName] : {std::tuple{host::kUnitMetre, 1.0, "0.00781 m"},
                                          std::tuple{host::kUnitMillimetre, 0.001, "7.81 mm"}})
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.km << " km, file unit " << c.fileUnit << (c.partOut ? ", part out too" : "")
                                              << ", metres per document unit " << metres);
            const double out[3] = {c.km * 1000, -0.4 * c.km * 1000, 0.1 * c.km * 1000};
            const std::string id = std::to_string(++run);
            hostsim::Document* part = NewPart("Part" + id, unit);
            std::vector<hostsim::Solid> solids = Solids(blocks);
            if (c.partOut)
                for (hostsim::Solid& s : solids)
                    for (int k = 0; k < 3; ++k) s.center[k] += out[k];
            app->AddBody(part, "Body", solids);
            LMX::LMXEntity* scan = AddFarScan(c.fileUnit, part, "Scan" + id, near, out);
            ASSERT_NE(scan, nullptr);
            if (c.km * 1000 / c.fileUnit > 10000) {
                EXPECT_FALSE(scan->mesh.translation == LMX::Vec3({0, 0, 0}));
            }
            const LMX::Mat4 before = scan->mesh.GetModelMatrix();
            app->ClearSelection(part);
            app->SelectFeature(part, "Scan" + id);
            ASSERT_EQ(app->RunCommand("AlignMesh"), com::S_OK);
            if (c.partOut && c.km == 100) {
                EXPECT_EQ(LastMessage(), std::string("No mesh was aligned: the part lies too far from the origin for its faces "
                                                     "to be measured to the scan's precision (its coordinates there are ") +
                                             unitName + " apart).");
                EXPECT_EQ(LastSeverity(), KLV::kSeverityWarning);
                const LMX::Mat4 after = scan->mesh.GetModelMatrix();
                EXPECT_EQ(std::memcmp(&before, &after, sizeof(LMX::Mat4)), 0);
                continue;
            }
            Fit fit;
            if (!ReportedFit(fit)) {
                ADD_FAILURE() << LastMessage();
                continue;
            }
            EXPECT_EQ(LastSeverity(), KLV::kSeveritySuccess);
            EXPECT_LT(fit.rmse * metres, 1.5 * noise);
            EXPECT_EQ(fit.share, 100.0);
            // Within the noise, and the rounding of coordinates 1 km out (61 micrometres apart).
            const double none[3] = {0, 0, 0};
            EXPECT_LT(test::FarthestMiss(scan->mesh, scan->mesh.GetModelMatrix(), near, back, c.partOut ? out : none),
                      3 * noise + (c.km == 1 && c.fileUnit == 1.0 ? 0.000061 : 0.0));
        }
}

// A disk with an off-centre boss scanned coarsely (points 2.9 mm apart, 0.05 mm noise) in the
// scanner's frame, 94 and 16 degrees off, in a millimetre and an inch document: it ends at its
// place, its fit told within the scan's noise and the bodies' chord tolerance, or it is refused
// where it was, saying why. Never upside down as a fit.
TEST_F(AlignMeshTest, ACoarseScanOfANearlySymmetricPartEndsRightOrIsRefusedSayingWhy) {
    Connect();
    const std::vector<test::Round> rounds = test::BossedDisk(0.001f);
    const float noise = 0.00005f;
    const LMX::LMXMeshExt made = test::RoundsScan(rounds, 0.0029f, noise, 7);
    struct Case {
        float degrees;
        LMX::Vec3 axis;
    } cases[] = {{94, {1, 0.3f, 0.2f}}, {16, {0.3f, 1, 0.2f}}};
    int placed = 0, runs = 0;
    for (auto [unit, metres] : {std::pair{host::kUnitMillimetre, 0.001}, std::pair{host::kUnitInch, 0.0254}})
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.degrees << " degrees, metres per unit " << metres);
            hostsim::Document* part = NewPart("Disk" + std::to_string(unit) + "-" + std::to_string(runs), unit);
            app->AddBody(part, "Disk", Solids(rounds));
            const LMX::Mat4 away = test::RigidMotion(c.degrees, c.axis, {0.024f, 0.0f, 0.0f});
            LMX::Mat4 before;
            LMX::LMXEntity* entity = AlignMovedScan(part, made, away, before);
            ASSERT_NE(entity, nullptr);
            ++runs;
            if (LastMessage().rfind("No mesh was aligned: 'Scan': its best pose left ", 0) == 0) {
                const LMX::Mat4 after = entity->mesh.GetModelMatrix();
                EXPECT_EQ(std::memcmp(&before, &after, sizeof(LMX::Mat4)), 0);
                continue;
            }
            ++placed;
            const float chord = 0.005f * entity->mesh.GetDiagonal();
            EXPECT_LT(PlacementError(*entity, before, away), chord) << LastMessage();
            Fit fit;
            ASSERT_TRUE(ReportedFit(fit)) << LastMessage();
            EXPECT_LT(fit.rmse * metres, noise + chord);
            EXPECT_GT(fit.share, 99.0);
        }
    EXPECT_GE(placed, 2);
}

// Coarse scans (a sixtieth and a thirtieth of the part's size apart, 0.02 mm noise, normals as a
// scanner's software estimates them) of a flange with one key and of a bar with one small block,
// placed near their place and turned far from it, in millimetre and inch documents: each ends
// where it belongs (the key's points on the key), told with its noise and every point within the
// band; the noise read is the scan's.
TEST_F(AlignMeshTest, CoarseScansOfPartsWithOneSmallFeatureEndOnTheirFaces) {
    Connect();
    const float mm = 0.001f, noise = 0.02f * mm;
    const std::vector<test::Round> flange = test::FlangeRounds(mm);
    const std::vector<test::Block> key = test::FlangeKey(mm);
    const std::vector<test::Block> bar{{{0, 0, 0}, {100 * mm, 12 * mm, 8 * mm}}, {{40 * mm, 2 * mm, 7 * mm}, {6 * mm, 6 * mm, 6 * mm}}};
    LMX::LMXMeshExt flangeScan = test::RoundsAndBlocksScan(flange, key, 1.9f * mm, noise, 21);
    LMX::LMXMeshExt barScan = test::BlocksScan(bar, 100 * mm, 100.0f / 30 * mm, noise, 0.5f, 5, true);
    test::EstimateNormals(flangeScan, 10);
    test::EstimateNormals(barScan, 10);
    struct Case {
        const char* what;
        bool isFlange;
        float degrees, offset;  // offset in mm
    } cases[] = {{"flange near", true, 2, 2}, {"flange turned", true, 120, 10}, {"bar near", false, 3, 2}};
    int runs = 0;
    for (auto [unit, metres] : {std::pair{host::kUnitMillimetre, 0.001}, std::pair{host::kUnitInch, 0.0254}})
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.what << ", metres per unit " << metres);
            hostsim::Document* part = NewPart("Part" + std::to_string(runs++), unit);
            std::vector<hostsim::Solid> solids = c.isFlange ? Solids(flange) : Solids(bar);
            if (c.isFlange)
                for (const hostsim::Solid& s : Solids(key)) solids.push_back(s);
            app->AddBody(part, "Part", solids);
            const LMX::Mat4 away = test::RigidMotion(c.degrees, {1, 0.4f, 0.3f}, LMX::Vec3{0.6f, -0.5f, 0.6f} * c.offset * mm);
            const Fit fit = ExpectAlignedInPlace(part, c.isFlange ? flangeScan : barScan, away, 4 * noise, 99.9);
            // The bar's faces are flat: its fit is its noise; the flange's round faces add their chord.
            if (!c.isFlange) {
                EXPECT_LT(fit.rmse * metres, 1.2 * noise) << LastMessage();
            }
        }
}

// Parts told from their near-symmetric poses only by a few points, scanned in the scanner's frame
// and aligned through the host in millimetre and inch documents: a flange whose 1.5 x 1.5 x 2 mm
// key holds under a thousandth of the scan's points (turned about its axis, and near its place:
// tilted, or turned about its axis, which only the key's points hold), a
// hub whose two pins trade places when it is turned 70 degrees about its axis, and a U channel
// whose legs (30 and 32 mm) trade places when it is flipped (coarse scans, normals estimated,
// started at the near-symmetric pose and turned far). Each ends where it belongs, told with every
// point within the band, or is refused where it was, saying why; never at the near-symmetric pose
// told as a fit.
// Each row runs as a test of its own (a process of its own under CTest), in a millimetre and an
// inch document.
namespace {

struct NearSymmetricCase {
    const char* what;
    test::NearSymmetric part;
    float step, noise;  // mm
    unsigned seed;
    float degrees;   // 0: seeded
    LMX::Vec3 axis;  // 0: seeded
    float offset;    // mm
    bool mustPlace;  // refusal is no answer
};
// The scanner's frame: turned about an axis through the origin and moved up to `offset` mm each
// way, the axis, the angle (30 to 180 degrees) and the move seeded; a case may fix the axis and the
// angle.
const NearSymmetricCase kNearSymmetricCases[] = {
    {"flange, small key, turned about its axis", test::NearSymmetric::Flange, 0.6f, 0.02f, 4, 120, {0, 0, 1}, 20, true},
    {"flange, small key, turned about its axis", test::NearSymmetric::Flange, 0.6f, 0.02f, 8, 240, {0, 0, 1}, 20, true},
    {"flange, small key, near", test::NearSymmetric::Flange, 0.6f, 0.02f, 1, 2, {1, 0.4f, 0.3f}, 2, true},
    {"flange, small key, near, turned about its axis", test::NearSymmetric::Flange, 0.6f, 0.02f, 3, 2, {0, 0, 1}, 2, true},
    {"hub at the other pin's place", test::NearSymmetric::Hub, 2.0f, 0.1f, 1, 70, {0, 0, 1}, 1, false},
    {"hub turned", test::NearSymmetric::Hub, 2.0f, 0.1f, 12, 0, {0, 0, 0}, 20, false},
    {"channel flipped", test::NearSymmetric::Channel, 1.5f, 0.1f, 1, 180, {0, 0, 1}, 1, false},
    {"channel turned", test::NearSymmetric::Channel, 1.5f, 0.1f, 3, 0, {0, 0, 0}, 20, false},
};

class NearlySymmetricParts : public AlignMeshTest, public ::testing::WithParamInterface<std::tuple<size_t, int>> {};

}  // namespace

TEST_P(NearlySymmetricParts, EndRightOrAreRefusedSayingWhy) {
    Connect();
    const float mm = 0.001f;
    const NearSymmetricCase& c = kNearSymmetricCases[std::get<0>(GetParam())];
    const int unit = std::get<1>(GetParam());
    SCOPED_TRACE(::testing::Message() << c.what << (unit == host::kUnitInch ? ", inches" : ", mm"));
    const float noise = c.noise * mm;
    auto [rounds, blocks, scan] = test::NearSymmetricScan(c.part, mm, c.step * mm, noise);
    if (c.part != test::NearSymmetric::Flange) test::EstimateNormals(scan, 10);
    hostsim::Document* part = NewPart("Part", unit);
    std::vector<hostsim::Solid> solids = Solids(rounds);
    for (const hostsim::Solid& s : Solids(blocks)) solids.push_back(s);
    app->AddBody(part, "Part", solids);
    std::mt19937 gen(c.seed);
    std::uniform_real_distribution<float> one(-1.0f, 1.0f), angle(30.0f, 180.0f);
    LMX::Vec3 axis{one(gen), one(gen), one(gen)};
    float degrees = angle(gen);
    if (c.degrees != 0) axis = c.axis, degrees = c.degrees;
    const LMX::Mat4 away = test::RigidMotion(degrees, axis, LMX::Vec3{one(gen), one(gen), one(gen)} * c.offset * mm);
    LMX::Mat4 before;
    LMX::LMXEntity* entity = AlignMovedScan(part, scan, away, before);
    ASSERT_NE(entity, nullptr);
    if (LastMessage().rfind("No mesh was aligned: 'Scan': its best pose left ", 0) == 0) {
        EXPECT_FALSE(c.mustPlace) << LastMessage();
        const LMX::Mat4 after = entity->mesh.GetModelMatrix();
        EXPECT_EQ(std::memcmp(&before, &after, sizeof(LMX::Mat4)), 0);
        return;
    }
    EXPECT_EQ(LastSeverity(), KLV::kSeveritySuccess) << LastMessage();
    EXPECT_LT(PlacementError(*entity, before, away), 4 * noise) << LastMessage();
    Fit fit;
    ASSERT_TRUE(ReportedFit(fit)) << LastMessage();
    EXPECT_GT(fit.share, 99.9) << LastMessage();
}

INSTANTIATE_TEST_SUITE_P(AlignMeshTest, NearlySymmetricParts,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kNearSymmetricCases)),
                                            ::testing::Values(host::kUnitMillimetre, host::kUnitInch)));

// Two scans in one command, each judged with its own spacing and noise: a flange's scan (its
// 1.5 x 1.5 x 2 mm key under a thousandth of its points) moved off its place, and a copy of it
// shrunk to 0.13 (read with the wrong File Units, yet within the sizes the run takes), selected
// in either order. The scan is put in place; the copy fits nowhere within its own noise and the
// faces' tolerance at its size, so it is refused where it was; the message names the scan that
// was aligned and says why the copy was not.
TEST_F(AlignMeshTest, EachScanOfACommandIsJudgedOnItsOwn) {
    Connect();
    const float mm = 0.001f, noise = 0.02f * mm;
    auto [rounds, blocks, made] = test::NearSymmetricScan(test::NearSymmetric::Flange, mm, 0.6f * mm, noise);
    hostsim::Document* part = NewPart("Part", host::kUnitMillimetre);
    std::vector<hostsim::Solid> solids = Solids(rounds);
    for (const hostsim::Solid& s : Solids(blocks)) solids.push_back(s);
    app->AddBody(part, "Part", solids);
    const LMX::Mat4 away = test::RigidMotion(5, {1, 0.5f, 0.2f}, LMX::Vec3{2, -1, 1} * mm);
    LMX::LMXMeshExt full = made, copy = made;
    LMX::TransformPointsAndNormals(full.vertices, full.normals, away);
    for (LMX::Vec3& v : copy.vertices) v = v * 0.13f;
    LMX::TransformPointsAndNormals(copy.vertices, copy.normals, test::RigidMotion(30, {0, 1, 1}, LMX::Vec3{5, 5, 5} * mm));
    LMX::LMXEntity* scan = AddScanInMetres(part, "Flange", full);
    LMX::LMXEntity* shrunk = AddScanInMetres(part, "Shrunk", copy);
    ASSERT_TRUE(scan && shrunk);
    const LMX::Mat4 before = scan->mesh.GetModelMatrix(), shrunkBefore = shrunk->mesh.GetModelMatrix();
    for (bool fullFirst : {true, false}) {
        SCOPED_TRACE(fullFirst ? "the scan first" : "the copy first");
        scan->mesh.SetModelMatrix(before);
        app->ClearSelection(part);
        app->SelectFeature(part, fullFirst ? "Flange" : "Shrunk");
        app->SelectFeature(part, fullFirst ? "Shrunk" : "Flange", true);
        ASSERT_EQ(app->RunCommand("AlignMesh"), com::S_OK);
        EXPECT_LT(PlacementError(*scan, before, away), 4 * noise) << LastMessage();
        const LMX::Mat4 after = shrunk->mesh.GetModelMatrix();
        EXPECT_EQ(std::memcmp(&shrunkBefore, &after, sizeof(LMX::Mat4)), 0) << LastMessage();
        EXPECT_EQ(LastSeverity(), KLV::kSeverityWarning);
        EXPECT_NE(LastMessage().find("(1 of 2 meshes aligned: 'Flange'). 'Shrunk': its best pose left "), std::string::npos)
            << LastMessage();
        Fit fit;
        ASSERT_TRUE(ReportedFit(fit)) << LastMessage();
        EXPECT_GT(fit.share, 99.9) << LastMessage();
    }
}

// Hubs round but for their pins (three at 0, 100 and 230 degrees, three at 0, 90 and 270, two at
// 0 and 70), scanned coarsely (a thirtieth of their size apart, 9 points a pin, 0.05 and 0.1 mm
// noise, normals estimated) in the scanner's frame, from seeded medium, large and upside-down
// starts lifted up to 20 mm, through the host in millimetre and inch documents: each ends in place,
// every pin on its pin, told with every point within the band; or it is refused where it was,
// saying why. Never turned or upside down told as a fit. Each unit a test of its own.
namespace {

class CoarseScansOfHubsWithPins : public AlignMeshTest, public ::testing::WithParamInterface<int> {};

}  // namespace

TEST_P(CoarseScansOfHubsWithPins, EndInPlaceFromFarStarts) {
    Connect();
    const float mm = 0.001f;
    const int unit = GetParam();
    const double metres = unit == host::kUnitInch ? 0.0254 : 0.001;
    struct Case {
        const char* what;
        std::vector<test::Round> rounds;
        float noise;  // mm
        unsigned seed;
    } cases[] = {{"three pins at 0, 100, 230", test::PinnedHub(mm, {0, 100, 230}), 0.05f, 11},
                 {"three pins at 0, 90, 270", test::PinnedHub(mm, {0, 90, 270}), 0.1f, 12},
                 {"two pins at 0, 70", test::PinnedHub(mm, {0, 70}), 0.1f, 13}};
    int runs = 0, placed = 0;
    for (const Case& c : cases) {
        const float noise = c.noise * mm;
        LMX::LMXMeshExt made = test::RoundsScan(c.rounds, 88.0f / 30 * mm, noise, 30 + c.seed);
        test::EstimateNormals(made, 10);
        for (const LMX::Mat4& away : test::SeededStarts(c.seed, 1, 20 * mm)) {
            SCOPED_TRACE(::testing::Message() << c.what << ", metres per unit " << metres << ", run " << runs);
            hostsim::Document* part = NewPart("Part" + std::to_string(runs++), unit);
            app->AddBody(part, "Part", Solids(c.rounds));
            LMX::Mat4 before;
            LMX::LMXEntity* entity = AlignMovedScan(part, made, away, before);
            ASSERT_NE(entity, nullptr);
            if (LastMessage().rfind("No mesh was aligned: 'Scan': its best pose left ", 0) == 0) {
                const LMX::Mat4 after = entity->mesh.GetModelMatrix();
                EXPECT_EQ(std::memcmp(&before, &after, sizeof(LMX::Mat4)), 0);
                continue;
            }
            ++placed;
            EXPECT_EQ(LastSeverity(), KLV::kSeveritySuccess) << LastMessage();
            EXPECT_LT(PlacementError(*entity, before, away), 0.2f * mm) << LastMessage();
            Fit fit;
            ASSERT_TRUE(ReportedFit(fit)) << LastMessage();
            EXPECT_GT(fit.share, 99.9) << LastMessage();
        }
    }
    EXPECT_GE(placed, runs * 3 / 4);
}

INSTANTIATE_TEST_SUITE_P(AlignMeshTest, CoarseScansOfHubsWithPins,
                         ::testing::Values(host::kUnitMillimetre, host::kUnitInch));

// A flange scan with strays, as real scans hold them (mixed pixels, dust, a fixture), aligned
// through the host in millimetre and inch documents: its 1.5 x 1.5 x 2 mm key holds 57 of its
// 36,755 points, it is turned 120 degrees about its axis in the scanner's frame and moved up to
// 20 mm (seeded), and 20 or 60 strays lie 0.5 to 3 mm or 20 to 30 mm above its top face. The
// strays decide nothing: it ends in place, the key on the key, its fit told with the strays
// counted off the band.
// Each row a test of its own.
namespace {

struct StraysCase {
    int unit;
    unsigned seed;  // of the move and the strays
    size_t count;
    float from, to;  // mm above the top face
};
const StraysCase kStraysCases[] = {{host::kUnitMillimetre, 1, 60, 0.5f, 3}, {host::kUnitMillimetre, 3, 60, 20, 30},
                                   {host::kUnitMillimetre, 3, 20, 0.5f, 3}, {host::kUnitInch, 4, 60, 0.5f, 3},
                                   {host::kUnitInch, 1, 60, 20, 30}};

class StraysBesideARoundPart : public AlignMeshTest, public ::testing::WithParamInterface<size_t> {};

}  // namespace

TEST_P(StraysBesideARoundPart, DoNotSwayItsTurn) {
    Connect();
    const float mm = 0.001f, noise = 0.02f * mm;
    auto [rounds, blocks, made] = test::NearSymmetricScan(test::NearSymmetric::Flange, mm, 0.6f * mm, noise);
    std::vector<hostsim::Solid> solids = Solids(rounds);
    for (const hostsim::Solid& s : Solids(blocks)) solids.push_back(s);
    const StraysCase& c = kStraysCases[GetParam()];
    SCOPED_TRACE(::testing::Message() << c.count << " strays " << c.from << " to " << c.to << " mm above, seed " << c.seed
                                      << (c.unit == host::kUnitInch ? ", inches" : ", mm"));
    std::mt19937 gen(c.seed);
    std::uniform_real_distribution<float> one(-1.0f, 1.0f);
    const float x = one(gen), y = one(gen), z = one(gen);
    const LMX::Mat4 away = test::RigidMotion(120, {0, 0, 1}, LMX::Vec3{x, y, z} * 20 * mm);
    hostsim::Document* part = NewPart("Part", c.unit);
    app->AddBody(part, "Part", solids);
    LMX::LMXMeshExt scan = made;
    test::AddStrays(scan, c.count, c.from, c.to, mm, c.seed);
    ExpectAlignedInPlace(part, scan, away, 4 * noise, 99.7);
}

INSTANTIATE_TEST_SUITE_P(AlignMeshTest, StraysBesideARoundPart, ::testing::Range<size_t>(0, std::size(kStraysCases)));

// Parts round but for keys, scanned coarsely in the scanner's frame near one of their turned
// poses and aligned through the host in millimetre and inch documents: a hub 60 mm across with
// three square keys on its top at 0, 100 and 230 degrees (a thirtieth and a twentieth of its size
// apart, 0.05 mm noise; on a grid, or thinned from a fine scan to one point of each cube of the
// scanner's frame; turned 130 degrees two keys lie on keys), and a shaft 80 mm long with a collar
// and one key standing out of its side (a thirtieth, 0.05 and 0.1 mm noise; at 0.1 mm, turned about
// 11 degrees, the key's points lie beside the key yet within the band; thinned a twentieth apart). Each ends in place, every
// key on its key, told with every point within the band; never turned about its axis told as a fit.
// Each row a test of its own, in a millimetre and an inch document.
namespace {

struct KeyedCase {
    const char* what;
    std::vector<test::Round> (*rounds)(float mm);
    std::vector<test::Block> (*keys)(float mm);
    float step, noise;  // mm
    float turn;         // the scanner's frame (test::NearTurnedPose)
    unsigned seed;
    unsigned thinned = 0;  // the seed of a scan thinned to cubes of `step` (test::ThinnedScan); 0: on a grid
};
std::vector<test::Block> ThreeHubKeys(float mm) { return test::HubKeys(mm, {0, 100, 230}); }
const float kKeyedHub = std::sqrt(7776.0f);  // the keyed hub's diagonal, mm
const KeyedCase kKeyedCases[] = {
    {"hub, three keys", test::KeyedHubRounds, ThreeHubKeys, 88.0f / 30, 0.05f, 130, 1},
    {"hub, three keys", test::KeyedHubRounds, ThreeHubKeys, 88.0f / 20, 0.05f, 130, 2},
    {"hub, three keys, thinned", test::KeyedHubRounds, ThreeHubKeys, kKeyedHub / 30, 0.05f, 130, 2611, 261},
    {"hub, three keys, thinned", test::KeyedHubRounds, ThreeHubKeys, kKeyedHub / 20, 0.05f, 130, 4010, 388},
    {"hub, three keys, thinned", test::KeyedHubRounds, ThreeHubKeys, kKeyedHub / 20, 0.05f, 130, 3920, 379},
    {"hub, three keys, thinned", test::KeyedHubRounds, ThreeHubKeys, kKeyedHub / 20, 0.05f, 100, 4430, 433},
    {"shaft, one key", test::KeyedShaftRounds, test::ShaftKey, 89.0f / 30, 0.05f, 230, 2},
    {"shaft, one key", test::KeyedShaftRounds, test::ShaftKey, 89.0f / 30, 0.05f, 230, 4},
    // Thinned a twentieth apart: turned about 8 degrees the key's few points still lie on its
    // top; only its sides' points, beside the round faces, tell the turn.
    {"shaft, one key, thinned", test::KeyedShaftRounds, test::ShaftKey, 89.0f / 20, 0.05f, 100, 3190, 309},
    {"shaft, one key, thinned", test::KeyedShaftRounds, test::ShaftKey, 89.0f / 20, 0.05f, 230, 3400, 317},
    // 0.1 mm noise: turned about 11 degrees, every point of the key lies within the band.
    {"shaft, one key", test::KeyedShaftRounds, test::ShaftKey, 89.0f / 30, 0.1f, 100, 5},
    {"shaft, one key", test::KeyedShaftRounds, test::ShaftKey, 89.0f / 30, 0.1f, 230, 6},
};

class KeyedRoundParts : public AlignMeshTest, public ::testing::WithParamInterface<std::tuple<size_t, int>> {};

}  // namespace

TEST_P(KeyedRoundParts, EndInPlaceFromNearTheirTurnedPoses) {
    Connect();
    const float mm = 0.001f;
    const KeyedCase& c = kKeyedCases[std::get<0>(GetParam())];
    const int unit = std::get<1>(GetParam());
    SCOPED_TRACE(::testing::Message() << c.what << ", " << c.step << " mm apart, noise " << c.noise << " mm, turned "
                                      << c.turn << ", seed " << c.seed << (unit == host::kUnitInch ? ", inches" : ", mm"));
    const std::vector<test::Round> rounds = c.rounds(mm);
    const std::vector<test::Block> keys = c.keys(mm);
    const float noise = c.noise * mm;
    const LMX::Mat4 away = test::NearTurnedPose(c.turn, c.seed, mm);
    const LMX::LMXMeshExt made = c.thinned ? test::ThinnedScan(rounds, keys, 0.3f * mm, c.step * mm, noise, c.thinned, away)
                                           : test::RoundsAndBlocksScan(rounds, keys, c.step * mm, noise, 3);
    hostsim::Document* part = NewPart("Part", unit);
    std::vector<hostsim::Solid> solids = Solids(rounds);
    for (const hostsim::Solid& s : Solids(keys)) solids.push_back(s);
    app->AddBody(part, "Part", solids);
    ExpectAlignedInPlace(part, made, away, 4 * noise, 99.9);
}

INSTANTIATE_TEST_SUITE_P(AlignMeshTest, KeyedRoundParts,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kKeyedCases)),
                                            ::testing::Values(host::kUnitMillimetre, host::kUnitInch)));

// The hub with three keys scanned a twentieth of its size apart (0.05 mm noise, about 9 points on
// its keys), its normals estimated as a scanner's software does over 50 neighbours (blended across
// every edge: the hub is 20 mm high, the points 4.4 mm apart), in the scanner's frame near its
// poses turned 130 degrees either way about its axis (two keys on keys) and from large starts, in
// millimetre and inch documents: it ends in place, told within the band its noise and the faces'
// tolerance make (that band read from blended normals was 3.1 mm, wider than a key is high, so
// that a key's points far off lay within it).
TEST_F(AlignMeshTest, AScanWithBlendedNormalsIsJudgedWithinItsOwnNoise) {
    Connect();
    const float mm = 0.001f, noise = 0.05f * mm;
    const std::vector<test::Round> rounds = test::KeyedHubRounds(mm);
    const std::vector<test::Block> keys = test::HubKeys(mm, {0, 100, 230});
    LMX::LMXMeshExt made = test::RoundsAndBlocksScan(rounds, keys, 88.0f / 20 * mm, noise, 3);
    test::EstimateNormals(made, 50);
    std::vector<hostsim::Solid> solids = Solids(rounds);
    for (const hostsim::Solid& s : Solids(keys)) solids.push_back(s);
    const std::vector<LMX::Mat4> seeded = test::SeededStarts(7, 2, 20 * mm);
    const LMX::Mat4 starts[] = {test::NearTurnedPose(130, 1, mm), test::NearTurnedPose(230, 2, mm), seeded[1], seeded[4]};
    int runs = 0;
    for (auto [unit, metres] : {std::pair{host::kUnitMillimetre, 0.001}, std::pair{host::kUnitInch, 0.0254}})
        for (const LMX::Mat4& away : starts) {
            SCOPED_TRACE(::testing::Message() << "start " << runs % std::size(starts) << ", metres per unit " << metres);
            hostsim::Document* part = NewPart("Part" + std::to_string(runs++), unit);
            app->AddBody(part, "Part", solids);
            const Fit fit = ExpectAlignedInPlace(part, made, away, 4 * noise, 99.9);
            // The command's chord tolerance follows the scan's diagonal in its own frame.
            LMX::LMXMeshExt moved = made;
            LMX::TransformPointsAndNormals(moved.vertices, moved.normals, away);
            moved.UpdateBoundingBox();
            const double tolerance = 0.005 * moved.GetDiagonal();
            EXPECT_LT(fit.band * metres, 2 * (2 * 1.3 * noise + tolerance)) << LastMessage();
        }
}

// A scan of another part (a keyed shaft's, on a flange's solids) fits nowhere: it is refused where
// it was, and the figures the refusal gives are those of the best pose tried, where it stood
// included: its RMS is never above that of its points at the user's start (measured here against
// the solids' own faces), in millimetre and inch documents.
TEST_F(AlignMeshTest, ARefusalTellsTheBestPoseTriedWhereTheScanStoodIncluded) {
    Connect();
    const float mm = 0.001f;
    const std::vector<test::Round> flange = test::FlangeRounds(mm);
    const std::vector<test::Block> key = test::FlangeKey(mm);
    const LMX::LMXMeshExt made = test::RoundsAndBlocksScan(test::KeyedShaftRounds(mm), test::ShaftKey(mm), 89.0f / 30 * mm,
                                                           0.05f * mm, 3);
    const LMX::LMXMeshExt faces = test::JoinedBodies({test::RoundsBody(flange, 0.001f * mm), test::BlocksBody(key)});
    const LMX::SurfaceFitMeter meter({&faces});
    struct Case {
        float degrees;
        LMX::Vec3 axis, offset;  // mm
    } cases[] = {{90, {1, 0, 0}, {0, 0, 45}}, {30, {0, 1, 0.3f}, {50, 0, 10}}, {0, {0, 0, 1}, {0, 0, 0}}};
    int runs = 0;
    for (auto [unit, metres] : {std::pair{host::kUnitMillimetre, 0.001}, std::pair{host::kUnitInch, 0.0254}})
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.degrees << " degrees, moved " << c.offset.x << " " << c.offset.y << " "
                                              << c.offset.z << " mm, metres per unit " << metres);
            hostsim::Document* part = NewPart("Flange" + std::to_string(runs++), unit);
            std::vector<hostsim::Solid> solids = Solids(flange);
            for (const hostsim::Solid& s : Solids(key)) solids.push_back(s);
            app->AddBody(part, "Flange", solids);
            const LMX::Mat4 away = test::RigidMotion(c.degrees, c.axis, c.offset * mm);
            LMX::LMXMeshExt moved = made;
            LMX::TransformPointsAndNormals(moved.vertices, moved.normals, away);
            const double atStart = meter.Measure(moved.vertices, LMX::Mat4Identity(), 0.0f, 0, true).rmsAll;
            LMX::Mat4 before;
            LMX::LMXEntity* entity = AlignMovedScan(part, made, away, before);
            ASSERT_NE(entity, nullptr);
            const std::string text = LastMessage();
            ASSERT_EQ(text.rfind("No mesh was aligned: 'Scan': its best pose left ", 0), 0u) << text;
            const LMX::Mat4 after = entity->mesh.GetModelMatrix();
            EXPECT_EQ(std::memcmp(&before, &after, sizeof(LMX::Mat4)), 0);
            static const std::regex rms(R"(, RMS ([0-9.]+) (\S+),)");
            std::smatch m;
            ASSERT_TRUE(std::regex_search(text, m, rms)) << text;
            double told = 0;
            ASSERT_TRUE(LMX::ParseNumber(std::string(m[1]), told)) << text;
            EXPECT_LE(told * metres, 1.01 * atStart) << text << " (" << atStart / mm << " mm at the start)";
        }
}

// Parts of many faces whose floors, tops and ledges face the same way a few millimetres apart (a
// pocketed plate 180 x 120 mm with a ledge and an ear, the same plate without them, a stepped
// bracket), scanned coarsely (a twentieth of their diagonal apart, thinned from a fine scan in the
// scanner's frame, 0.05 mm noise) with points off the part beside them (a fixture's patch 2 mm
// below the underside, a table's plane 10 to 30 mm beside the part, points scattered about it),
// from small, medium, large and upside-down starts, in millimetre and inch documents: each ends in
// place, where the scan without those points ends, or is refused where it stood, saying why;
// never turned or moved beyond its noise told as a fit. The scan's noise, not the heights between
// its surfaces, sets the band it is judged in.
// Each part, kind of points off it and unit a test of its own.
namespace {

enum class ManyFaced { Plate, PlainPlate, Bracket };
test::PocketedPlate ManyFacedSolids(ManyFaced part, float mm) {
    if (part == ManyFaced::Bracket) return test::SteppedBracketSolids(mm);
    return test::PocketedPlateSolids(mm, part == ManyFaced::Plate);
}
std::vector<hostsim::Solid> Solids(const test::PocketedPlate& p) {
    std::vector<hostsim::Solid> solids = Solids(p.blocks);
    for (const hostsim::Solid& s : Solids(p.rounds)) solids.push_back(s);
    return solids;
}
// A coarse scan of the part: a twentieth of its diagonal apart, 0.05 mm noise.
LMX::LMXMeshExt CoarseScan(const test::PocketedPlate& p, float mm, unsigned seed, const LMX::Mat4& away) {
    return test::CoarseScanOf(p, mm, 20, 0.05f * mm, seed, away);
}

struct BenchStraysCase {
    const char* what;
    ManyFaced part;
    test::Strays strays;
    float share;
};
const BenchStraysCase kBenchStraysCases[] = {
    {"pocketed plate, 3 % fixture", ManyFaced::Plate, test::Strays::Fixture, 0.03f},
    {"pocketed plate, 20 % table", ManyFaced::Plate, test::Strays::Table, 0.2f},
    {"pocketed plate, 2 % scattered", ManyFaced::Plate, test::Strays::Scattered, 0.02f},
    {"plain pocketed plate, 10 % table", ManyFaced::PlainPlate, test::Strays::Table, 0.1f},
    {"plain pocketed plate, 3 % fixture", ManyFaced::PlainPlate, test::Strays::Fixture, 0.03f},
    {"stepped bracket, 3 % fixture", ManyFaced::Bracket, test::Strays::Fixture, 0.03f},
    {"stepped bracket, 10 % table", ManyFaced::Bracket, test::Strays::Table, 0.1f},
};

class CoarseScansOnABench : public AlignMeshTest, public ::testing::WithParamInterface<std::tuple<size_t, int>> {};

}  // namespace

TEST_P(CoarseScansOnABench, EndInPlaceOrAreRefused) {
    Connect();
    const float mm = 0.001f, noise = 0.05f * mm;
    const BenchStraysCase& c = kBenchStraysCases[std::get<0>(GetParam())];
    const int unit = std::get<1>(GetParam());
    const test::PocketedPlate solids = ManyFacedSolids(c.part, mm);
    const std::vector<LMX::Mat4> seeded = test::SeededStarts(7 + std::get<0>(GetParam()), 1, 20 * mm);
    const LMX::Mat4 starts[] = {test::RigidMotion(2, {1, 2, 0.5f}, LMX::Vec3{1, -1, 0.5f} * mm), seeded[0], seeded[1],
                                seeded[2]};
    const char* kinds[] = {"small", "medium", "large", "upside down"};
    int runs = 0, placed = 0;
    for (const LMX::Mat4& away : starts) {
        SCOPED_TRACE(::testing::Message() << c.what << ", " << kinds[runs] << " start"
                                          << (unit == host::kUnitInch ? ", inches" : ", mm"));
        hostsim::Document* part = NewPart("Part" + std::to_string(runs++), unit);
        app->AddBody(part, "Part", Solids(solids));
        const LMX::LMXMeshExt clean = CoarseScan(solids, mm, 11 + runs, away);
        LMX::LMXMeshExt scan = clean;
        test::AddBenchStrays(scan, c.strays, c.share, mm, 5 + runs);
        LMX::Mat4 before;
        LMX::LMXEntity* entity = AlignMovedScan(part, scan, away, before);
        ASSERT_NE(entity, nullptr);
        if (LastMessage().rfind("No mesh was aligned: ", 0) == 0) {
            const LMX::Mat4 after = entity->mesh.GetModelMatrix();
            EXPECT_EQ(std::memcmp(&before, &after, sizeof(LMX::Mat4)), 0);
            continue;
        }
        ++placed;
        EXPECT_EQ(LastSeverity(), KLV::kSeveritySuccess) << LastMessage();
        // The part's own points (those of the clean scan, listed first) where they belong.
        LMX::Mat4 back, target;
        LMX::Mat4Inverse(away, back);
        LMX::Mat4Multiply(back, target, before);
        const LMX::Mat4 model = entity->mesh.GetModelMatrix();
        float worst = 0;
        for (size_t i = 0; i < clean.vertices.size(); ++i) {
            const LMX::Vec3 v = entity->mesh.vertices[i];
            worst = std::max(worst, LMX::Length(LMX::Mat4TransformPoint(model, v) - LMX::Mat4TransformPoint(target, v)));
        }
        EXPECT_LT(worst, 4 * noise) << LastMessage();
        Fit fit;
        EXPECT_TRUE(ReportedFit(fit)) << LastMessage();
    }
    EXPECT_GE(2 * placed, runs);
}

INSTANTIATE_TEST_SUITE_P(AlignMeshTest, CoarseScansOnABench,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kBenchStraysCases)),
                                            ::testing::Values(host::kUnitMillimetre, host::kUnitInch)));

// The pocketed plate's coarse scan aligned to a plain block of the plate's size, from near the
// block's place and from a turned start: its pockets' floors lie 12 mm inside the block, far
// beyond the band. A known limit: a scan is refused only where more than half of its points lie
// off the body, and the plate's underside, sides and tops hold a little more than half of them,
// so it may be told as a fit; but never as a good one: where it is not refused (and left where it
// stood), the share within the band that it is told with shows close to half of its points off.
TEST_F(AlignMeshTest, ACoarseScanOfAPocketedPlateOnAPlainBlockIsNeverToldAsAGoodFit) {
    Connect();
    const float mm = 0.001f;
    const test::PocketedPlate plate = test::PocketedPlateSolids(mm, true);
    const std::vector<test::Block> block{{LMX::Vec3{0, 0, 8} * mm, {180 * mm, 120 * mm, 16 * mm}}};
    int runs = 0;
    for (const LMX::Mat4& away : {test::RigidMotion(2, {1, 2, 0.5f}, LMX::Vec3{1, -1, 0.5f} * mm),
                                  test::RigidMotion(150, {0.3f, 1, 0.2f}, LMX::Vec3{5, 2, -3} * mm)}) {
        SCOPED_TRACE(runs);
        hostsim::Document* part = NewPart("Block" + std::to_string(runs++), host::kUnitMillimetre);
        app->AddBody(part, "Block", Solids(block));
        LMX::Mat4 before;
        LMX::LMXEntity* entity = AlignMovedScan(part, CoarseScan(plate, mm, 3, away), away, before);
        ASSERT_NE(entity, nullptr);
        if (LastMessage().rfind("No mesh was aligned: 'Scan': ", 0) == 0) {
            const LMX::Mat4 after = entity->mesh.GetModelMatrix();
            EXPECT_EQ(std::memcmp(&before, &after, sizeof(LMX::Mat4)), 0);
            continue;
        }
        Fit fit;
        ASSERT_TRUE(ReportedFit(fit)) << LastMessage();
        EXPECT_LT(fit.share, 60) << LastMessage();
        // The band follows the scan's noise and the bodies' tolerance, not the heights between
        // the plate's floors and tops.
        EXPECT_LT(fit.band, 4) << LastMessage();
    }
}

// Sets of probed points (test::ProbedPoints: a few points on each face the part shows, the faces
// it stands on and a quarter of the others not probed, 0.005 to 0.02 mm noise, the surface's
// normals), 30 and 100 of them, with and without three points on the table beside the part, on
// the pocketed plate, the stepped bracket, the hub with three keys, a plate with pads and a plate
// with a tall boss, from small, medium, large
// and upside-down starts, in millimetre and inch documents: each ends in place or is refused where
// it stood, saying why; never told as a fit where the part's own points lie off it beyond their
// noise. A set of 300 points is told in place. Each part and unit a test of its own.
namespace {

enum class Probed { Plate, Bracket, Hub, PadPlate, TallBoss };
const char* const kProbedNames[] = {"pocketed plate", "stepped bracket", "hub with three keys", "plate with five pads",
                                    "plate with a tall boss"};
test::PocketedPlate ProbedSolids(Probed part, float mm) {
    if (part == Probed::Plate) return test::PocketedPlateSolids(mm, true);
    if (part == Probed::Bracket) return test::SteppedBracketSolids(mm);
    if (part == Probed::Hub) return {test::KeyedHubRounds(mm), test::HubKeys(mm, {0, 100, 230})};
    test::PocketedPlate p;
    if (part == Probed::PadPlate) {
        // A 150 x 100 x 6 plate, 10 x 10 x 4 pads at five of the six places of a 2 x 3 grid.
        p.blocks.push_back({LMX::Vec3{0, 0, 3} * mm, {150 * mm, 100 * mm, 6 * mm}});
        for (const auto& [x, y] : {std::pair{-50, -25}, {0, -25}, {50, -25}, {-50, 25}, {0, 25}})
            p.blocks.push_back({LMX::Vec3{float(x), float(y), 8} * mm, {10 * mm, 10 * mm, 4 * mm}});
    } else {
        // A 120 x 80 x 10 plate, a boss 12 in radius standing 25 above it off its centre.
        p.blocks.push_back({LMX::Vec3{60, 40, 5} * mm, {120 * mm, 80 * mm, 10 * mm}});
        p.rounds.push_back({LMX::Vec3{40, 45, 10} * mm, 12 * mm, 25 * mm});
    }
    return p;
}

class ProbedPointSets : public AlignMeshTest, public ::testing::WithParamInterface<std::tuple<int, int, size_t>> {
protected:
    // Aligns the set moved by `away` in a new part; true when it was told as a fit, and then its
    // part's points (all but the table's `extra`) within `tolerance` of their place; refused, it
    // stays where it stood and the reason names the scan.
    bool AlignInPlaceOrRefused(const test::PocketedPlate& solids, const LMX::LMXMeshExt& set, size_t extra,
                               const LMX::Mat4& away, int unit, float tolerance) {
        hostsim::Document* part = NewPart("Part" + std::to_string(parts++), unit);
        app->AddBody(part, "Part", Solids(solids));
        LMX::Mat4 before;
        LMX::LMXEntity* entity = AlignMovedScan(part, set, away, before);
        if (!entity) {
            ADD_FAILURE() << "the set was not added";
            return false;
        }
        if (LastMessage().rfind("No mesh was aligned: 'Scan': ", 0) == 0) {
            const LMX::Mat4 after = entity->mesh.GetModelMatrix();
            EXPECT_EQ(std::memcmp(&before, &after, sizeof(LMX::Mat4)), 0);
            return false;
        }
        EXPECT_EQ(LastSeverity(), KLV::kSeveritySuccess) << LastMessage();
        LMX::Mat4 back, target;
        LMX::Mat4Inverse(away, back);
        LMX::Mat4Multiply(back, target, before);
        const LMX::Mat4 model = entity->mesh.GetModelMatrix();
        const std::vector<LMX::Vec3> own(entity->mesh.vertices.begin(), entity->mesh.vertices.end() - extra);
        EXPECT_LT(test::PointsError(own, model, target), tolerance) << LastMessage();
        Fit fit;
        EXPECT_TRUE(ReportedFit(fit)) << LastMessage();
        return true;
    }
    int parts = 0;
};

}  // namespace

TEST_P(ProbedPointSets, EndInPlaceOrAreRefused) {
    Connect();
    const float mm = 0.001f;
    const Probed which = static_cast<Probed>(std::get<0>(GetParam()));
    const int unit = std::get<1>(GetParam());
    const test::PocketedPlate solids = ProbedSolids(which, mm);
    const std::vector<LMX::Mat4> seeded = test::SeededStarts(31 + std::get<0>(GetParam()), 1, 20 * mm);
    const LMX::Mat4 starts[] = {test::RigidMotion(2, {1, 2, 0.5f}, LMX::Vec3{1, -1, 0.5f} * mm), seeded[0], seeded[1],
                                seeded[2]};
    const char* kinds[] = {"small", "medium", "large", "upside down"};
    const float noises[] = {0.005f, 0.01f, 0.02f};
    const size_t count = std::get<2>(GetParam());
    int told = 0;
    for (bool table : {false, true})
        for (size_t s = 0; s < std::size(starts); ++s) {
            // The seeds and noises each count was drawn with when both ran in one test.
            const unsigned seed = (count == 30 ? 1 : 9) + (table ? 4 : 0) + static_cast<unsigned>(s);
            const float noise = noises[(seed - 1) % std::size(noises)] * mm;
            SCOPED_TRACE(::testing::Message() << kProbedNames[std::get<0>(GetParam())] << ", " << count << " points"
                                              << (table ? " and three on the table" : "") << ", noise " << noise / mm
                                              << " mm, " << kinds[s] << " start"
                                              << (unit == host::kUnitInch ? ", inches" : ", mm"));
            const LMX::LMXMeshExt set = test::ProbedPoints(solids.rounds, solids.blocks, count, noise, table, mm, seed);
            told += AlignInPlaceOrRefused(solids, set, table ? 3 : 0, starts[s], unit, 10 * noise);
        }
    // Where the points fix the pose, the search brings the set onto its place: of the eight sets of
    // each count, at least these are told in place (30 points, 100 points); the others are refused
    // (30 points on the hub may hold its turn so weakly, a few on the keys, that a pose turned by
    // more than their noise tells lays them as well: that turn is named).
    const int least[][2] = {{6, 8}, {7, 8}, {7, 8}, {6, 8}, {6, 8}};
    EXPECT_GE(told, least[std::get<0>(GetParam())][count == 30 ? 0 : 1]);
    // A set of 300 points lies on enough faces to fix its pose.
    if (count != 100) return;
    for (size_t s : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << kProbedNames[std::get<0>(GetParam())] << ", 300 points, " << kinds[s]
                                          << " start" << (unit == host::kUnitInch ? ", inches" : ", mm"));
        const LMX::LMXMeshExt set = test::ProbedPoints(solids.rounds, solids.blocks, 300, 0.01f * mm, false, mm, 90 + s);
        EXPECT_TRUE(AlignInPlaceOrRefused(solids, set, 0, starts[s], unit, 0.1f * mm)) << LastMessage();
    }
}

INSTANTIATE_TEST_SUITE_P(AlignMeshTest, ProbedPointSets,
                         ::testing::Combine(::testing::Range(0, 5),
                                            ::testing::Values(host::kUnitMillimetre, host::kUnitInch),
                                            ::testing::Values(size_t{30}, size_t{100})));

// The pocketed plate's coarse scan (a twentieth of its diagonal apart) at 0.1 mm noise, no points
// off the part, from a small start and six seeded ones (medium, large, upside down): each ends in
// place or is refused where it stood; its noise, not the heights between its levels, sets the
// band.
TEST_F(AlignMeshTest, ANoisyCoarseScanOfThePocketedPlateEndsInPlaceOrIsRefusedFromEveryStart) {
    Connect();
    const float mm = 0.001f, noise = 0.1f * mm;
    const test::PocketedPlate plate = test::PocketedPlateSolids(mm, true);
    std::vector<LMX::Mat4> starts{test::RigidMotion(2, {1, 2, 0.5f}, LMX::Vec3{1, -1, 0.5f} * mm)};
    for (const LMX::Mat4& s : test::SeededStarts(7, 2, 20 * mm)) starts.push_back(s);
    int runs = 0, placed = 0;
    for (const LMX::Mat4& away : starts) {
        SCOPED_TRACE(::testing::Message() << "start " << runs);
        hostsim::Document* part = NewPart("Part" + std::to_string(runs++), host::kUnitMillimetre);
        app->AddBody(part, "Part", Solids(plate));
        const LMX::LMXMeshExt scan = test::CoarseScanOf(plate, mm, 20, noise, 11 + runs, away);
        LMX::Mat4 before;
        LMX::LMXEntity* entity = AlignMovedScan(part, scan, away, before);
        ASSERT_NE(entity, nullptr);
        if (LastMessage().rfind("No mesh was aligned: 'Scan': ", 0) == 0) {
            const LMX::Mat4 after = entity->mesh.GetModelMatrix();
            EXPECT_EQ(std::memcmp(&before, &after, sizeof(LMX::Mat4)), 0);
            continue;
        }
        ++placed;
        EXPECT_LT(PlacementError(*entity, before, away), 4 * noise) << LastMessage();
        Fit fit;
        ASSERT_TRUE(ReportedFit(fit)) << LastMessage();
        EXPECT_LT(fit.band, 4) << LastMessage();
    }
    EXPECT_GE(2 * placed, runs);
}

// Coarse scans (a twentieth of the diagonal apart, 0.1 mm noise) of the pocketed plate and the
// stepped bracket, from a small, a large and an upside-down start: with every normal turned inward
// each ends as it does with its normals outward (in place, or refused where it stood both ways).
TEST_F(AlignMeshTest, CoarseScansWhoseNormalsFaceInwardEndAsWithOutwardOnes) {
    Connect();
    const float mm = 0.001f, noise = 0.1f * mm;
    const std::vector<LMX::Mat4> seeded = test::SeededStarts(41, 1, 20 * mm);
    const LMX::Mat4 starts[] = {test::RigidMotion(2, {1, 2, 0.5f}, LMX::Vec3{1, -1, 0.5f} * mm), seeded[1], seeded[2]};
    int runs = 0;
    for (const auto& [name, solids] : {std::pair{"pocketed plate", test::PocketedPlateSolids(mm, true)},
                                       std::pair{"stepped bracket", test::SteppedBracketSolids(mm)}}) {
        const LMX::LMXMeshExt outward = test::CoarseScanOf(solids, mm, 20, noise, 17);
        LMX::LMXMeshExt turned = outward;
        for (LMX::Vec3& n : turned.normals) n = n * -1.0f;
        const LMX::LMXMeshExt& inward = turned;
        for (size_t s = 0; s < std::size(starts); ++s) {
            bool placed[2] = {false, false};
            for (const LMX::LMXMeshExt* scan : {&outward, &inward}) {
                SCOPED_TRACE(::testing::Message() << name << ", start " << s << (scan == &inward ? ", inward" : ", outward"));
                hostsim::Document* part = NewPart("Part" + std::to_string(runs++), host::kUnitMillimetre);
                app->AddBody(part, "Part", Solids(solids));
                LMX::Mat4 before;
                LMX::LMXEntity* entity = AlignMovedScan(part, *scan, starts[s], before);
                ASSERT_NE(entity, nullptr);
                placed[scan == &inward] = ExpectRefusedOrInPlace(*entity, starts[s], before, true, 4 * noise).has_value();
            }
            EXPECT_EQ(placed[0], placed[1]) << name << ", start " << s;
        }
    }
}

// A partial scan of a flange with six bosses on a bolt circle and a key (three fifths of its
// surface, 0.05 mm noise) with a fixture's flat patch 10 to 30 mm beside its rim: it ends where
// the same scan without the patch ends (both in place), from a small and a medium start, in
// millimetres and inches.
TEST_F(AlignMeshTest, APartialScanWithAFixturePatchBesideItEndsWhereTheScanWithoutItEnds) {
    Connect();
    const float mm = 0.001f, noise = 0.05f * mm;
    std::vector<test::Round> rounds = test::FlangeRounds(mm);
    for (int i = 0; i < 6; ++i) {
        const float a = static_cast<float>(M_PI / 3 * i + 0.3);
        rounds.push_back({LMX::Vec3{32 * std::cos(a), 32 * std::sin(a), 4} * mm, 4 * mm, 5 * mm});
    }
    const std::vector<test::Block> key = test::FlangeKey(mm);
    std::vector<hostsim::Solid> solids = Solids(rounds);
    for (const hostsim::Solid& s : Solids(key)) solids.push_back(s);
    const LMX::LMXMeshExt whole = test::RoundsAndBlocksScan(rounds, key, 1.5f * mm, noise, 23);
    LMX::LMXMeshExt partial;
    partial.name = "Scan";
    for (size_t i = 0; i < whole.vertices.size(); ++i)
        if (whole.vertices[i].y > -8 * mm && whole.normals[i].z > -0.5f) {
            partial.vertices.push_back(whole.vertices[i]);
            partial.normals.push_back(whole.normals[i]);
        }
    const size_t own = partial.vertices.size();
    LMX::LMXMeshExt patched = partial;
    std::mt19937 gen(5);
    std::normal_distribution<float> jitter(0.0f, 1.0f);
    for (float x = 50; x <= 70; x += 1.5f)
        for (float y = 0; y <= 20; y += 1.5f) {
            patched.vertices.push_back(LMX::Vec3{x, y, -8 + jitter(gen) * 0.05f} * mm);
            patched.normals.push_back({0, 0, 1});
        }
    const LMX::Mat4 starts[] = {test::RigidMotion(2, {1, 2, 0.5f}, LMX::Vec3{1, -1, 0.5f} * mm),
                                test::SeededStarts(3, 1, 20 * mm)[0]};
    int runs = 0;
    for (auto [unit, name] : {std::pair{host::kUnitMillimetre, "mm"}, std::pair{host::kUnitInch, "inch"}})
        for (const LMX::Mat4& away : starts) {
            LMX::Mat4 ends[2];
            for (int withPatch = 0; withPatch < 2; ++withPatch) {
                SCOPED_TRACE(::testing::Message() << name << ", start " << runs % 2 << (withPatch ? ", with" : ", without")
                                                  << " the patch");
                hostsim::Document* part = NewPart("Part" + std::to_string(runs * 2 + withPatch), unit);
                app->AddBody(part, "Part", solids);
                LMX::Mat4 before;
                LMX::LMXEntity* entity = AlignMovedScan(part, withPatch ? patched : partial, away, before);
                ASSERT_NE(entity, nullptr);
                const std::vector<LMX::Vec3> points(entity->mesh.vertices.begin(), entity->mesh.vertices.begin() + own);
                LMX::Mat4 back, target;
                LMX::Mat4Inverse(away, back);
                LMX::Mat4Multiply(back, target, before);
                ends[withPatch] = entity->mesh.GetModelMatrix();
                EXPECT_EQ(LastSeverity(), KLV::kSeveritySuccess) << LastMessage();
                EXPECT_LT(test::PointsError(points, ends[withPatch], target), 4 * noise) << LastMessage();
                if (withPatch) {
                    EXPECT_LT(test::PointsError(points, ends[1], ends[0]), 2 * noise) << LastMessage();
                }
            }
            ++runs;
        }
}

// Scans whose fit rests on which points are the part's and on the noise they really have, and
// probed sets whose every point counts, each a row aligned through the host in millimetre and inch
// documents from the starts it names; each ends in place (its own points within `tolerance` of
// where they belong, told as a fit), or, where `refusable`, is refused where it stood:
// - parts on a table, 30 to 45 % of the scan's points on the table around them up to their outline,
//   their undersides unseen, 0.05 mm noise, from their true place and from small to large starts
//   (a plate with a rib, an L-bracket, a cross, and a keyed shaft standing on its end, whose table
//   points meet its round side all the way about it);
// - a stepped block scanned densely, its noise several times its spacing (a third of its size at
//   0.05 mm apart; and the whole block, 948,472 points 0.05 mm apart in grid rows with 0.2 mm noise
//   along the normals, started 5 degrees and 1.2 mm off), and coarser (0.1 mm apart at 0.3 mm
//   noise, 0.25 mm apart at 0.2 mm), told with an RMSE of about its noise; and with its normals
//   estimated from 30 neighbours, as point-cloud tools give them (0.05 mm apart at 0.2 and 0.3 mm
//   noise, 0.1 mm apart at 0.5 mm), where they point anywhere;
// - a slotted L-bracket in a scanner's rows of rays (0.1 mm apart at 0.1 mm noise, 0.2 mm at 0.3 mm,
//   along the surface's normal, normals from 30 neighbours), from its place and small and large
//   starts: in place, told with an RMSE of about its noise;
// - 30 points probed on a grid plate at 0.001 mm noise, with and without three on the table: in
//   place within ten times their noise, or refused;
// - 100 points probed on the hub's three keys alone (4 to 15 a face), from its place and small to
//   large starts;
// - 30 points probed on a plate with ribs at a pitch, started one pitch off, where only one of its
//   points (on a boss) lies off the part there;
// - a housing's scan of three fifths of its surface, with and without a fixture's patch under its
//   flange (a few of whose points lie within the band it is judged in): in place either way;
// - 30 points probed on the housing, none on its keyway slot, from a large start, and with three
//   more on the table beside it from near its half turn: in place, or refused as lying on it as
//   well turned a half turn (the table's points, off the part in both poses, never hide that);
// - 30 points probed on the stepped bracket at 0.005 mm noise, from its place and a medium and a
//   large start: read as a scan (balls that span its faces at a few points a face), its noise is
//   millimetres; held to its own, it is never told as a fit off its place;
// - 30 points probed on the housing about one a face, none on its keyway slot, three on the table
//   beside it, from a large start and near its half turn: neither its faces' planes nor pairs on
//   one face give its noise, and the scan's own reading, over balls as wide as the set, read 1.6 mm,
//   within which a pose turned half round and shifted 2 mm to lay two table points on the flange
//   was told as a fit; never held to that reading, it is refused saying its noise cannot be read.
namespace {

// A plate 150 x 60 x 6 mm with four ribs 4 x 60 x 6 mm across its top 30 mm apart and a boss
// 8 x 8 x 4 mm on the second rib: shifted by the ribs' pitch it lies on itself but for the boss and
// its ends.
std::vector<test::Block> RibbedPlate(float mm) {
    std::vector<test::Block> blocks{{LMX::Vec3{0, 0, 3} * mm, {150 * mm, 60 * mm, 6 * mm}}};
    for (float x : {-45.0f, -15.0f, 15.0f, 45.0f}) blocks.push_back({LMX::Vec3{x, 0, 9} * mm, {4 * mm, 60 * mm, 6 * mm}});
    blocks.push_back({LMX::Vec3{-15, 10, 14} * mm, {8 * mm, 8 * mm, 4 * mm}});
    return blocks;
}
constexpr float kRibPitch = 30.0f;

// A grid plate: a plate 120 x 80 x 6 mm with ribs 3 mm wide and 5 mm high on its top, two along
// its length and three across it, off its middle so that no turn lays it on itself.
std::vector<test::Block> GridPlate(float mm) {
    std::vector<test::Block> blocks{{LMX::Vec3{0, 0, 3} * mm, {120 * mm, 80 * mm, 6 * mm}}};
    for (float y : {-20.0f, 25.0f}) blocks.push_back({LMX::Vec3{0, y, 8.5f} * mm, {120 * mm, 3 * mm, 5 * mm}});
    for (float x : {-40.0f, 5.0f, 45.0f}) blocks.push_back({LMX::Vec3{x, 0, 8.5f} * mm, {3 * mm, 80 * mm, 5 * mm}});
    return blocks;
}

// 30 points probed on the ribbed plate (0.02 mm noise) whose every point but one, on the boss, lies
// on the plate shifted by the pitch as well.
LMX::LMXMeshExt PitchSet(float mm, unsigned seed) {
    const std::vector<test::Block> blocks = RibbedPlate(mm);
    const LMX::LMXMeshExt many = test::ProbedPoints({}, blocks, 400, 0.02f * mm, false, mm, seed);
    const LMX::LMXMeshExt boss = test::ProbedPoints({}, {blocks.back()}, 4, 0.02f * mm, false, mm, seed);
    LMX::LMXMeshExt set;
    set.name = "Scan";
    const LMX::Vec3 pitch{kRibPitch * mm, 0, 0};
    for (size_t i = 0; i < many.vertices.size() && set.vertices.size() < 29; ++i)
        if (test::DistanceToBlocks(blocks, many.vertices[i] - pitch) < 0.1f * mm) {
            set.vertices.push_back(many.vertices[i]);
            set.normals.push_back(many.normals[i]);
        }
    for (size_t i = 0; i < boss.vertices.size() && set.vertices.size() < 30; ++i)
        if (boss.vertices[i].z > 13 * mm && test::DistanceToBlocks(blocks, boss.vertices[i] - pitch) > 2 * mm) {
            set.vertices.push_back(boss.vertices[i]);
            set.normals.push_back(boss.normals[i]);
        }
    set.UpdateBoundingBox();
    return set;
}

// The housing (test::HousingSolids) scanned from one side: three fifths of its outer surface (its
// points over y = -35 mm, its underside unseen), 0.85 mm apart, 0.05 mm noise (40,043 points); with
// `fixture`, a fixture's flat patch 2 mm under its flange, 3 % of the points more (41,244 points, of
// which a command samples 13,748).
LMX::LMXMeshExt HousingScan(float mm, bool fixture) {
    const test::PocketedPlate h = test::HousingSolids(mm);
    const LMX::LMXMeshExt whole = test::RoundsAndBlocksScan(h.rounds, h.blocks, 0.85f * mm, 0.05f * mm, 29);
    LMX::LMXMeshExt scan;
    scan.name = "Scan";
    for (size_t i = 0; i < whole.vertices.size(); ++i)
        if (whole.vertices[i].y > -35 * mm && whole.normals[i].z > -0.5f) {
            scan.vertices.push_back(whole.vertices[i]);
            scan.normals.push_back(whole.normals[i]);
        }
    if (fixture) test::AddBenchStrays(scan, test::Strays::Fixture, 0.03f, mm, 5);
    scan.UpdateBoundingBox();
    return scan;
}

// 30 points probed on the housing (test::ProbedPoints, 0.01 mm noise), none on its keyway slot; with
// `untold`, none where its half turn lays one on the slot either, so that no point tells that turn.
// With `table`, three points on the table beside it as well (listed last).
LMX::LMXMeshExt HousingSet(float mm, bool table, bool untold, unsigned seed) {
    const test::PocketedPlate h = test::HousingSolids(mm);
    const LMX::LMXMeshExt many = test::ProbedPoints(h.rounds, h.blocks, 200, 0.01f * mm, table, mm, seed);
    const size_t extra = table ? 3 : 0;
    LMX::LMXMeshExt set;
    set.name = "Scan";
    const auto add = [&](size_t i) {
        set.vertices.push_back(many.vertices[i]);
        set.normals.push_back(many.normals[i]);
    };
    for (size_t i = 0; i + extra < many.vertices.size() && set.vertices.size() < 30; ++i) {
        const LMX::Vec3 p = many.vertices[i];
        if (test::OnHousingSlot(p, mm, 1 * mm) || (untold && test::OnHousingSlot({-p.x, -p.y, p.z}, mm, 1 * mm))) continue;
        add(i);
    }
    for (size_t i = many.vertices.size() - extra; i < many.vertices.size(); ++i) add(i);
    set.UpdateBoundingBox();
    return set;
}

// A scan with its normals as point-cloud tools estimate them, from each point's 30 nearest
// neighbours (oriented outward): where the noise spans more than those neighbours, they point
// anywhere.
LMX::LMXMeshExt WithEstimatedNormals(LMX::LMXMeshExt scan) {
    test::EstimateNormals(scan, 30);
    return scan;
}

// The slotted L-bracket scanned from one side above its slot's end by rows of rays `step` apart,
// `noise` along the surface's normal, normals estimated from 30 neighbours.
LMX::LMXMeshExt BracketRows(float mm, float step, float noise, unsigned seed) {
    const test::PocketedPlate b = test::SlottedLBracketSolids(mm);
    return WithEstimatedNormals(test::NoisedAlongNormals(test::RayGridScan(b.rounds, b.blocks, {-0.5f, -0.3f, -1}, step * mm), noise * mm, seed));
}

// What a refusal says of a set whose points lie on the housing as well turned a half turn.
constexpr const char* kHalfTurnTie = "as well in a pose turned 180 degrees from its best";

// The rows' small start: turned 5 degrees, moved about a millimetre.
LMX::Mat4 SmallStart(float mm) { return test::RigidMotion(5, {1, 2, 0.5f}, LMX::Vec3{1, -0.5f, 0.3f} * mm); }

struct PointsCase {
    const char* what;
    std::function<LMX::LMXMeshExt(float mm)> scan;     // in metres (mm: metres per millimetre)
    std::function<std::vector<test::Block>(float mm)> blocks;
    std::function<std::vector<test::Round>(float mm)> rounds;
    size_t own;            // the part's own points, listed first (0: all)
    std::vector<int> starts;  // 0: its place, 1 small, 2 medium, 3 large (seeded), 4 one pitch off,
                              // 5 near its half turn about its upright axis
    float tolerance;       // mm
    int refusableFrom;     // starts of this kind and later may be refused where they stood
    float rmse;            // the RMSE told, about this (mm); 0: not checked
    const char* refusal = nullptr;  // where given, what a refusal says
};

size_t OwnPoints(const std::vector<test::Block>& blocks, float step, float reach, const std::vector<test::Round>& rounds = {}) {
    size_t own = 0;
    test::PartOnATable(blocks, step, 0.05f * 0.001f, reach, 3, &own, rounds);
    return own;
}

const PointsCase kPointsCases[] = {
    {"plate with a rib on a table", [](float mm) { return test::PartOnATable(test::RibbedPlateBlocks(100 * mm), 1 * mm, 0.05f * mm, 14 * mm, 3); },
     [](float mm) { return test::RibbedPlateBlocks(100 * mm); }, nullptr,
     OwnPoints(test::RibbedPlateBlocks(0.1f), 0.001f, 0.014f), {0, 3}, 0.2f, 9, 0},
    {"L-bracket on a table", [](float mm) { return test::PartOnATable(test::BracketBlocks(100 * mm), 1 * mm, 0.05f * mm, 12 * mm, 3); },
     [](float mm) { return test::BracketBlocks(100 * mm); }, nullptr, OwnPoints(test::BracketBlocks(0.1f), 0.001f, 0.012f),
     {0, 1}, 0.2f, 9, 0},
    {"cross on a table", [](float mm) { return test::PartOnATable(test::CrossBlocks(mm), 0.6f * mm, 0.05f * mm, 6 * mm, 3); },
     test::CrossBlocks, nullptr, OwnPoints(test::CrossBlocks(0.001f), 0.0006f, 0.006f), {0, 1}, 0.2f, 9, 0},
    {"dense stepped block, 0.05 mm apart, 0.2 mm noise",
     [](float mm) { return test::BlocksScan(test::SteppedBlock(mm, 1.0f / 3), 1.0f, 0.05f * mm, 0.2f * mm, 0.3f, 5, true); },
     [](float mm) { return test::SteppedBlock(mm, 1.0f / 3); }, nullptr, 0, {1}, 0.3f, 9, 0.2f},
    {"dense stepped block, 0.05 mm apart, 0.3 mm noise",
     [](float mm) { return test::BlocksScan(test::SteppedBlock(mm, 1.0f / 3), 1.0f, 0.05f * mm, 0.3f * mm, 0.3f, 6, true); },
     [](float mm) { return test::SteppedBlock(mm, 1.0f / 3); }, nullptr, 0, {1}, 0.45f, 9, 0.3f},
    {"dense stepped block, 0.05 mm apart, 0.1 mm noise",
     [](float mm) { return test::BlocksScan(test::SteppedBlock(mm, 1.0f / 3), 1.0f, 0.05f * mm, 0.1f * mm, 0.3f, 7, true); },
     [](float mm) { return test::SteppedBlock(mm, 1.0f / 3); }, nullptr, 0, {1}, 0.15f, 9, 0.1f},
    {"stepped block, 0.25 mm apart, 0.2 mm noise",
     [](float mm) { return test::BlocksScan(test::SteppedBlock(mm), 1.0f, 0.25f * mm, 0.2f * mm, 0.3f, 8, true); },
     [](float mm) { return test::SteppedBlock(mm); }, nullptr, 0, {1}, 0.3f, 9, 0.2f},
    {"dense stepped block, full size, 0.05 mm apart, 0.2 mm noise along the normals",
     [](float mm) {
         return test::NoisedAlongNormals(test::BlocksScan(test::SteppedBlock(mm), 1.0f, 0.05f * mm, 0.0f, 0.3f, 5, true), 0.2f * mm, 5);
     },
     [](float mm) { return test::SteppedBlock(mm); }, nullptr, 0, {1}, 0.3f, 9, 0.2f},
    {"hub's keys, 100 probed points",
     [](float mm) { return test::ProbedPoints({}, test::HubKeys(mm, {0, 100, 230}), 100, 0.02f * mm, false, mm, 8); },
     [](float mm) { return test::HubKeys(mm, {0, 100, 230}); }, test::KeyedHubRounds, 0, {0, 1, 2, 3}, 0.2f, 9, 0},
    {"ribbed plate, 30 probed points, one on its boss", [](float mm) { return PitchSet(mm, 5); }, RibbedPlate, nullptr,
     0, {4}, 0.2f, 4, 0},
    {"housing's 60 % scan", [](float mm) { return HousingScan(mm, false); },
     [](float mm) { return test::HousingSolids(mm).blocks; }, [](float mm) { return test::HousingSolids(mm).rounds; },
     0, {1, 3}, 0.2f, 9, 0},
    {"housing's 60 % scan, a fixture's patch under its flange", [](float mm) { return HousingScan(mm, true); },
     [](float mm) { return test::HousingSolids(mm).blocks; }, [](float mm) { return test::HousingSolids(mm).rounds; },
     0, {0, 1, 3}, 0.2f, 9, 0},
    {"housing, 30 probed points, none on its slot", [](float mm) { return HousingSet(mm, false, false, 3); },
     [](float mm) { return test::HousingSolids(mm).blocks; }, [](float mm) { return test::HousingSolids(mm).rounds; },
     30, {3}, 0.2f, 0, 0, kHalfTurnTie},
    {"housing, 30 probed points, none on its slot, three on the table", [](float mm) { return HousingSet(mm, true, false, 7); },
     [](float mm) { return test::HousingSolids(mm).blocks; }, [](float mm) { return test::HousingSolids(mm).rounds; },
     30, {5}, 0.2f, 0, 0, kHalfTurnTie},
    {"stepped bracket, 30 probed points, 0.005 mm noise",
     [](float mm) {
         const test::PocketedPlate bracket = test::SteppedBracketSolids(mm);
         return test::ProbedPoints(bracket.rounds, bracket.blocks, 30, 0.005f * mm, false, mm, 1);
     },
     [](float mm) { return test::SteppedBracketSolids(mm).blocks; }, [](float mm) { return test::SteppedBracketSolids(mm).rounds; },
     0, {0, 2, 3}, 0.05f, 2, 0},
    // (Where it stood, converged, its points read their noise and lie on the part; its half turn lays
    // a table point on too: refused either way.)
    {"housing, 30 probed points about one a face, none on its slot, three on the table",
     [](float mm) { return HousingSet(mm, true, false, 10); },
     [](float mm) { return test::HousingSolids(mm).blocks; }, [](float mm) { return test::HousingSolids(mm).rounds; },
     30, {3, 5}, 0.2f, 0, 0, nullptr},
    {"keyed shaft standing on a table",
     [](float mm) { return test::PartOnATable(test::ShaftKey(mm), 0.5f * mm, 0.05f * mm, 21 * mm, 3, nullptr, test::KeyedShaftRounds(mm)); },
     test::ShaftKey, test::KeyedShaftRounds,
     OwnPoints(test::ShaftKey(0.001f), 0.0005f, 0.021f, test::KeyedShaftRounds(0.001f)), {0, 1, 3}, 0.2f, 9, 0},
    {"stepped block, 0.1 mm apart, 0.3 mm noise",
     [](float mm) { return test::BlocksScan(test::SteppedBlock(mm), 1.0f, 0.1f * mm, 0.3f * mm, 0.3f, 9, true); },
     [](float mm) { return test::SteppedBlock(mm); }, nullptr, 0, {1}, 0.45f, 9, 0.3f},
    {"dense stepped block, 0.05 mm apart, 0.2 mm noise, normals from 30 neighbours",
     [](float mm) { return WithEstimatedNormals(test::BlocksScan(test::SteppedBlock(mm), 1.0f, 0.05f * mm, 0.2f * mm, 0.3f, 11, true)); },
     [](float mm) { return test::SteppedBlock(mm); }, nullptr, 0, {1}, 0.3f, 9, 0.2f},
    {"dense stepped block, 0.05 mm apart, 0.3 mm noise, normals from 30 neighbours",
     [](float mm) { return WithEstimatedNormals(test::BlocksScan(test::SteppedBlock(mm), 1.0f, 0.05f * mm, 0.3f * mm, 0.3f, 12, true)); },
     [](float mm) { return test::SteppedBlock(mm); }, nullptr, 0, {1}, 0.45f, 9, 0.3f},
    {"stepped block, 0.1 mm apart, 0.5 mm noise, normals from 30 neighbours",
     [](float mm) { return WithEstimatedNormals(test::BlocksScan(test::SteppedBlock(mm), 1.0f, 0.1f * mm, 0.5f * mm, 0.3f, 13, true)); },
     [](float mm) { return test::SteppedBlock(mm); }, nullptr, 0, {1}, 0.75f, 9, 0.5f},
    {"grid plate, 30 probed points, 0.001 mm noise", [](float mm) { return test::ProbedPoints({}, GridPlate(mm), 30, 0.001f * mm, false, mm, 16); },
     GridPlate, nullptr, 0, {1, 2, 3}, 0.01f, 0, 0},
    {"grid plate, 30 probed points, 0.001 mm noise, three on the table",
     [](float mm) { return test::ProbedPoints({}, GridPlate(mm), 30, 0.001f * mm, true, mm, 17); }, GridPlate, nullptr, 30, {1, 2, 3},
     0.01f, 0, 0},
    {"slotted L-bracket in rows of rays 0.1 mm apart, 0.1 mm noise along the normals", [](float mm) { return BracketRows(mm, 0.1f, 0.1f, 14); },
     [](float mm) { return test::SlottedLBracketSolids(mm).blocks; }, [](float mm) { return test::SlottedLBracketSolids(mm).rounds; },
     0, {0, 1, 3}, 0.2f, 9, 0.1f},
    {"slotted L-bracket in rows of rays 0.2 mm apart, 0.3 mm noise along the normals", [](float mm) { return BracketRows(mm, 0.2f, 0.3f, 15); },
     [](float mm) { return test::SlottedLBracketSolids(mm).blocks; }, [](float mm) { return test::SlottedLBracketSolids(mm).rounds; },
     0, {0, 1, 3}, 0.45f, 9, 0.3f},
};

class PointsThatArePartsAndNoise : public AlignMeshTest, public ::testing::WithParamInterface<std::tuple<size_t, int>> {};

}  // namespace

TEST_P(PointsThatArePartsAndNoise, EndInPlace) {
    Connect();
    const float mm = 0.001f;
    const PointsCase& c = kPointsCases[std::get<0>(GetParam())];
    const int unit = std::get<1>(GetParam());
    std::vector<hostsim::Solid> solids = Solids(c.blocks(mm));
    if (c.rounds)
        for (const hostsim::Solid& s : Solids(c.rounds(mm))) solids.push_back(s);
    const LMX::LMXMeshExt scan = c.scan(mm);
    ASSERT_GT(scan.vertices.size(), 29u);
    const std::vector<LMX::Mat4> seeded = test::SeededStarts(13 + std::get<0>(GetParam()), 1, 20 * mm);
    int runs = 0;
    for (int kind : c.starts) {
        LMX::Mat4 away = LMX::Mat4Identity();
        if (kind == 1) away = SmallStart(mm);
        if (kind == 2 || kind == 3) away = seeded[kind - 2];
        if (kind == 4) away = test::RigidMotion(0.5f, {1, 2, 3}, LMX::Vec3{kRibPitch, 0.2f, 0.1f} * mm);
        if (kind == 5) away = test::NearTurnedPose(180, 3, mm);
        SCOPED_TRACE(::testing::Message() << c.what << ", start " << kind << (unit == host::kUnitInch ? ", inches" : ", mm"));
        hostsim::Document* part = NewPart("Part" + std::to_string(runs++), unit);
        app->AddBody(part, "Part", solids);
        LMX::Mat4 before;
        LMX::LMXEntity* entity = AlignMovedScan(part, scan, away, before);
        ASSERT_NE(entity, nullptr);
        const std::optional<Fit> fit =
            ExpectRefusedOrInPlace(*entity, away, before, kind >= c.refusableFrom, c.tolerance * mm, c.refusal, c.own);
        if (fit && c.rmse > 0) {
            const double told = fit->rmse * (unit == host::kUnitInch ? 25.4 : 1.0);
            EXPECT_GT(told, 0.8 * c.rmse) << LastMessage();
            EXPECT_LT(told, 1.25 * c.rmse) << LastMessage();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AlignMeshTest, PointsThatArePartsAndNoise,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kPointsCases)),
                                            ::testing::Values(host::kUnitMillimetre, host::kUnitInch)));

// 30 points probed on a part, none on a face that faces along its length (x): a plate, the ribbed
// plate and a square flange with a round hub, with and without three points on the table beside
// it, from the small start and seeded medium and large ones. Slid along x, every point stays on
// its face: the set cannot fix the pose along it, and is refused naming that slide, never told
// as a fit wherever the search left it along x (its direction as the part lies in the pose told).
namespace {

enum class SlidPart { Plate, RibbedPlate, SquareFlange };
const char* const kSlidNames[] = {"plate", "ribbed plate", "square flange"};

test::PocketedPlate SlidSolids(SlidPart part, float mm) {
    test::PocketedPlate p;
    if (part == SlidPart::Plate) p.blocks = {{LMX::Vec3{0, 0, 4} * mm, {100 * mm, 60 * mm, 8 * mm}}};
    if (part == SlidPart::RibbedPlate) p.blocks = RibbedPlate(mm);
    if (part == SlidPart::SquareFlange) {
        p.blocks = {{LMX::Vec3{0, 0, 4} * mm, {80 * mm, 80 * mm, 8 * mm}}};
        p.rounds = {{LMX::Vec3{0, 0, 8} * mm, 14 * mm, 14 * mm}};
    }
    return p;
}

// The first 30 probed points whose faces do not face along x, and the table's three (listed last).
LMX::LMXMeshExt SlidingSet(const test::PocketedPlate& p, bool table, float mm, unsigned seed) {
    const LMX::LMXMeshExt many = test::ProbedPoints(p.rounds, p.blocks, 400, 0.01f * mm, table, mm, seed);
    const size_t extra = table ? 3 : 0;
    LMX::LMXMeshExt set;
    set.name = "Scan";
    for (size_t i = 0; i < many.vertices.size(); ++i) {
        const bool own = i + extra < many.vertices.size();
        if (own && (set.vertices.size() >= 30 || std::fabs(many.normals[i].x) > 1e-4f)) continue;
        set.vertices.push_back(many.vertices[i]);
        set.normals.push_back(many.normals[i]);
    }
    set.UpdateBoundingBox();
    return set;
}

class SetsThatLeaveASlideFree : public AlignMeshTest, public ::testing::WithParamInterface<std::tuple<int, bool>> {};

}  // namespace

TEST_P(SetsThatLeaveASlideFree, AreRefusedNamingTheSlide) {
    Connect();
    const float mm = 0.001f;
    const SlidPart kind = static_cast<SlidPart>(std::get<0>(GetParam()));
    const bool table = std::get<1>(GetParam());
    const test::PocketedPlate p = SlidSolids(kind, mm);
    std::vector<hostsim::Solid> solids = Solids(p.blocks);
    for (const hostsim::Solid& s : Solids(p.rounds)) solids.push_back(s);
    const LMX::LMXMeshExt set = SlidingSet(p, table, mm, 4);
    ASSERT_EQ(set.vertices.size(), table ? 33u : 30u);
    const std::vector<LMX::Mat4> seeded = test::SeededStarts(41, 1, 20 * mm);
    const LMX::Mat4 starts[] = {SmallStart(mm), seeded[0], seeded[1]};
    static const std::regex slide(R"(free to slide along \((-?[0-9.]+), (-?[0-9.]+), (-?[0-9.]+)\))");
    for (size_t s = 0; s < std::size(starts); ++s) {
        SCOPED_TRACE(::testing::Message() << kSlidNames[std::get<0>(GetParam())] << (table ? " with table points" : "")
                                          << ", start " << s);
        hostsim::Document* part = NewPart("Part" + std::to_string(s), host::kUnitMillimetre);
        app->AddBody(part, "Part", solids);
        LMX::Mat4 before;
        const LMX::LMXEntity* entity = AlignMovedScan(part, set, starts[s], before);
        ASSERT_NE(entity, nullptr);
        const std::string told = LastMessage();
        EXPECT_EQ(told.rfind("No mesh was aligned: 'Scan': ", 0), 0u) << told;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(told, m, slide)) << told;
        const LMX::Mat4 after = entity->mesh.GetModelMatrix();
        EXPECT_EQ(std::memcmp(&before, &after, sizeof(LMX::Mat4)), 0);
        // Named as the part lies, as a scan's free slide is: the part's x (the square flange's y
        // where the pose told is its quarter turn, under which it lies on itself).
        const float named = std::max(std::fabs(std::stof(m[1])), kind == SlidPart::SquareFlange ? std::fabs(std::stof(m[2])) : 0.0f);
        EXPECT_GT(named, 0.98f) << told;
    }
}

INSTANTIATE_TEST_SUITE_P(AlignMeshTest, SetsThatLeaveASlideFree,
                         ::testing::Combine(::testing::Range(0, 3), ::testing::Bool()));

// A scan of a bar's top and long sides alone (100 x 20 x 10 mm, 1 mm apart, 0.02 mm noise; its
// ends and underside unseen), from a small start, in millimetre and inch documents: it lies on the
// bar wherever it slides along its length, and is refused naming that slide (the part's x).
TEST_F(AlignMeshTest, AScanThatLeavesASlideFreeIsRefusedNamingIt) {
    Connect();
    const float mm = 0.001f;
    const std::vector<test::Block> bar{{LMX::Vec3{0, 0, 5} * mm, {100 * mm, 20 * mm, 10 * mm}}};
    const LMX::LMXMeshExt scan = test::BlocksScan(bar, 1.0f, 1 * mm, 0.02f * mm, 0.3f, 3, true, [&](LMX::Vec3 p) {
        return p.z < 0.01f * mm || std::fabs(p.x) > 49.99f * mm;
    });
    static const std::regex slide(R"(free to slide along \((-?[0-9.]+), (-?[0-9.]+), (-?[0-9.]+)\))");
    int runs = 0;
    for (int unit : {host::kUnitMillimetre, host::kUnitInch}) {
        SCOPED_TRACE(unit == host::kUnitInch ? "inches" : "mm");
        hostsim::Document* part = NewPart("Bar" + std::to_string(runs++), unit);
        app->AddBody(part, "Bar", Solids(bar));
        LMX::Mat4 before;
        const LMX::LMXEntity* entity = AlignMovedScan(part, scan, SmallStart(mm), before);
        ASSERT_NE(entity, nullptr);
        const std::string told = LastMessage();
        EXPECT_EQ(told.rfind("No mesh was aligned: 'Scan': ", 0), 0u) << told;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(told, m, slide)) << told;
        EXPECT_GT(std::fabs(std::stof(m[1])), 0.98f) << told;
        const LMX::Mat4 after = entity->mesh.GetModelMatrix();
        EXPECT_EQ(std::memcmp(&before, &after, sizeof(LMX::Mat4)), 0);
    }
}

// 100 points probed on the keys of the hub alone (test::HubKeys, 0.02 mm noise), other sets of them,
// from seeded large starts (turned 90 to 180 degrees about a tilted axis, moved up to 20 mm; the
// keys' own principal axes tell nothing of the part's but its axis, upside down or not), medium ones
// and the rows' small one, in millimetre and inch documents: each ends in place. (Sets whose top of
// one key is not probed, from the starts marked "tilted", ended turned 0.7 degrees about a level
// axis, 0.5 mm off, told as fits within their noise: that key's side points near its top edge lay on
// its top, or near its foot on the hub's. The runs marked "refused" were refused: the set's principal
// axes stood upside down against the part's, or the move onto its place ranked below the first few
// converged.)
namespace {

enum HubStart { kMediumHubStart, kLargeHubStart, kSmallHubStart };
struct HubKeysRun {
    unsigned set;     // the seed of the probed set
    unsigned starts;  // the seed of the medium and large starts
    HubStart start;
    int unit;
};
constexpr int kHubInch = host::kUnitInch, kHubMm = host::kUnitMillimetre;
const HubKeysRun kHubKeysRuns[] = {
    {3, 21, kLargeHubStart, kHubInch},   {4, 21, kLargeHubStart, kHubMm},   {5, 21, kLargeHubStart, kHubInch},
    {6, 21, kLargeHubStart, kHubMm},     {7, 21, kLargeHubStart, kHubInch}, {8, 21, kLargeHubStart, kHubMm},
    {9, 21, kLargeHubStart, kHubInch},   {10, 21, kLargeHubStart, kHubMm},  {3, 21, kMediumHubStart, kHubInch},
    {4, 21, kMediumHubStart, kHubMm},    {6, 21, kMediumHubStart, kHubMm},  {9, 21, kMediumHubStart, kHubInch},
    // Tilted.
    {5, 21, kMediumHubStart, kHubMm},    {7, 21, kMediumHubStart, kHubMm},  {3, 31, kLargeHubStart, kHubMm},
    {9, 31, kLargeHubStart, kHubMm},     {5, 0, kSmallHubStart, kHubMm},    {9, 0, kSmallHubStart, kHubMm},
    // Refused.
    {8, 21, kMediumHubStart, kHubMm},    {10, 21, kMediumHubStart, kHubInch}, {10, 31, kMediumHubStart, kHubMm},
    {6, 31, kLargeHubStart, kHubInch},   {5, 47, kMediumHubStart, kHubMm},  {3, 47, kLargeHubStart, kHubInch},
    {7, 47, kLargeHubStart, kHubMm}};

class TheHubsKeysAloneFromFarStarts : public AlignMeshTest, public ::testing::WithParamInterface<size_t> {};

}  // namespace

TEST_P(TheHubsKeysAloneFromFarStarts, EndInPlace) {
    Connect();
    const float mm = 0.001f;
    const HubKeysRun& run = kHubKeysRuns[GetParam()];
    SCOPED_TRACE(::testing::Message() << "set " << run.set << ", start " << run.start << " of seed " << run.starts
                                      << (run.unit == kHubInch ? ", inches" : ", mm"));
    std::vector<hostsim::Solid> solids = Solids(test::HubKeys(mm, {0, 100, 230}));
    for (const hostsim::Solid& s : Solids(test::KeyedHubRounds(mm))) solids.push_back(s);
    const LMX::LMXMeshExt set = test::ProbedPoints({}, test::HubKeys(mm, {0, 100, 230}), 100, 0.02f * mm, false, mm, run.set);
    hostsim::Document* part = NewPart("Part", run.unit);
    app->AddBody(part, "Hub", solids);
    const LMX::Mat4 away =
        run.start == kSmallHubStart ? SmallStart(mm) : test::SeededStarts(run.starts, 1, 20 * mm)[run.start];
    LMX::Mat4 before;
    LMX::LMXEntity* entity = AlignMovedScan(part, set, away, before);
    ASSERT_NE(entity, nullptr);
    ExpectRefusedOrInPlace(*entity, away, before, false, 0.2f * mm);
}

INSTANTIATE_TEST_SUITE_P(AlignMeshTest, TheHubsKeysAloneFromFarStarts,
                         ::testing::Range<size_t>(0, std::size(kHubKeysRuns)));

// Sets of 30 points probed on the housing where no point tells its half turn (none on its keyway
// slot, none where the half turn lays one on it), from its place, a large start and near its half
// turn, in millimetre and inch documents: each is refused where it stood as lying on the part as
// well in another pose, and the turn named is the half turn (180 degrees), not a pose of the search
// beside it, with what the user can do. (The keyway slot, 8 mm wide, is narrower than the band such a set is searched in.)
TEST_F(AlignMeshTest, ASetThatFitsTheHousingsHalfTurnAsWellIsRefusedNamingThatTurn) {
    Connect();
    const float mm = 0.001f;
    const test::PocketedPlate housing = test::HousingSolids(mm);
    const LMX::Mat4 starts[] = {LMX::Mat4Identity(), test::SeededStarts(17, 1, 20 * mm)[1], test::NearTurnedPose(180, 5, mm)};
    static const std::regex told(R"(as well in a pose turned ([0-9.]+) degrees from its best: )");
    int runs = 0;
    for (auto [unit, name] : {std::pair{host::kUnitMillimetre, "mm"}, std::pair{host::kUnitInch, "inch"}})
        for (size_t s = 0; s < std::size(starts); ++s) {
            SCOPED_TRACE(::testing::Message() << name << ", start " << s);
            const LMX::LMXMeshExt set = HousingSet(mm, false, true, 11 + runs % 3);
            hostsim::Document* part = NewPart("Part" + std::to_string(runs++), unit);
            app->AddBody(part, "Housing", Solids(housing));
            LMX::Mat4 before;
            LMX::LMXEntity* entity = AlignMovedScan(part, set, starts[s], before);
            ASSERT_NE(entity, nullptr);
            const std::string text = LastMessage();
            EXPECT_EQ(text.rfind("No mesh was aligned: 'Scan': its points lie on the part within their noise", 0), 0u)
                << text;
            const LMX::Mat4 after = entity->mesh.GetModelMatrix();
            EXPECT_EQ(std::memcmp(&before, &after, sizeof(LMX::Mat4)), 0);
            std::smatch m;
            double turn = 0;
            ASSERT_TRUE(std::regex_search(text, m, told) && LMX::ParseNumber(std::string(m[1]), turn)) << text;
            EXPECT_NEAR(turn, 180, 1) << text;
            EXPECT_NE(text.find(" degrees from its best: too few, or too evenly spread, to fix its pose: add points on the "
                                "features that tell the two poses apart."),
                      std::string::npos)
                << text;
            }
}

// A plate 150 x 60 x 8 mm with five ribs 4 x 60 x 5 mm across its top 30 mm apart, and 60 points
// probed on its three middle ribs and between them (0.001 mm noise, nominal normals): moved one
// pitch along x either way, every point lies on the part again, and the whole part does not lie on
// itself. From its place, a small start and one started 3 degrees and 28 mm along x off, in
// millimetre and inch documents, the set is refused where it stood as lying on the part as well
// moved 30 mm along x (the part's x), never told one pitch off. With one point more on the plate's
// end face, which no pitch repeats, it is placed (in place or turned half round about the upright
// axis: the whole plate lies on itself so).
namespace {

std::vector<test::Block> FiveRibPlate(float mm) {
    std::vector<test::Block> blocks{{LMX::Vec3{0, 0, 4} * mm, {150 * mm, 60 * mm, 8 * mm}}};
    for (float x : {-60.0f, -30.0f, 0.0f, 30.0f, 60.0f})
        blocks.push_back({LMX::Vec3{x, 0, 10.5f} * mm, {4 * mm, 60 * mm, 5 * mm}});
    return blocks;
}

// The first 60 probed points within the three middle ribs' reach along x; with `end`, one more on
// the plate's +x end face.
LMX::LMXMeshExt MiddleRibsSet(float mm, bool end) {
    const LMX::LMXMeshExt many = test::ProbedPoints({}, FiveRibPlate(mm), 600, 0.001f * mm, false, mm, 6);
    LMX::LMXMeshExt set;
    set.name = "Scan";
    for (size_t i = 0; i < many.vertices.size() && set.vertices.size() < 60; ++i)
        if (std::fabs(many.vertices[i].x) < 32.01f * mm) {
            set.vertices.push_back(many.vertices[i]);
            set.normals.push_back(many.normals[i]);
        }
    if (end) {
        set.vertices.push_back(LMX::Vec3{75, 12, 5} * mm);
        set.normals.push_back({1, 0, 0});
    }
    set.UpdateBoundingBox();
    return set;
}

class ASetOnRibsAtAPitch : public AlignMeshTest, public ::testing::WithParamInterface<int> {};

}  // namespace

TEST_P(ASetOnRibsAtAPitch, IsRefusedNamingThePitchUnlessAPointTellsIt) {
    Connect();
    const float mm = 0.001f;
    const int unit = GetParam();
    const std::vector<hostsim::Solid> solids = Solids(FiveRibPlate(mm));
    const LMX::Mat4 starts[] = {LMX::Mat4Identity(), SmallStart(mm),
                                test::RigidMotion(3, {1, 2, 0.5f}, LMX::Vec3{28, -0.5f, 0.8f} * mm)};
    static const std::regex told(
        R"(as well in a pose moved ([0-9.]+) (mm|in) along \((-?[0-9.]+), (-?[0-9.]+), (-?[0-9.]+)\) from its best: )");
    const LMX::LMXMeshExt set = MiddleRibsSet(mm, false), withEnd = MiddleRibsSet(mm, true);
    ASSERT_EQ(set.vertices.size(), 60u);
    // The set lies on faces that face every way but down: no slide is free.
    for (LMX::Vec3 way : {LMX::Vec3{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}})
        EXPECT_TRUE(std::any_of(set.normals.begin(), set.normals.end(), [&](LMX::Vec3 n) { return LMX::Dot(n, way) > 0.9f; }));
    int runs = 0;
    for (size_t s = 0; s < std::size(starts); ++s) {
        SCOPED_TRACE(::testing::Message() << "start " << s << (unit == host::kUnitInch ? ", inches" : ", mm"));
        {
            hostsim::Document* part = NewPart("Part" + std::to_string(runs++), unit);
            app->AddBody(part, "Plate", solids);
            LMX::Mat4 before;
            const LMX::LMXEntity* entity = AlignMovedScan(part, set, starts[s], before);
            ASSERT_NE(entity, nullptr);
            const std::string text = LastMessage();
            EXPECT_EQ(text.rfind("No mesh was aligned: 'Scan': its points lie on the part within their noise", 0), 0u)
                << text;
            const LMX::Mat4 after = entity->mesh.GetModelMatrix();
            EXPECT_EQ(std::memcmp(&before, &after, sizeof(LMX::Mat4)), 0);
            std::smatch m;
            double length = 0;
            ASSERT_TRUE(std::regex_search(text, m, told) && LMX::ParseNumber(std::string(m[1]), length)) << text;
            EXPECT_NEAR(length * (m[2] == "in" ? 25.4 : 1.0), kRibPitch, 0.1) << text;
            EXPECT_GT(std::fabs(std::stod(m[3])), 0.99) << text;
        }
        {
            hostsim::Document* part = NewPart("Part" + std::to_string(runs++), unit);
            app->AddBody(part, "Plate", solids);
            LMX::Mat4 before;
            const LMX::LMXEntity* entity = AlignMovedScan(part, withEnd, starts[s], before);
            ASSERT_NE(entity, nullptr);
            // In place, or turned half round about the plate's upright axis, under which the whole
            // plate lies on itself (either pose is right).
            EXPECT_EQ(LastSeverity(), KLV::kSeveritySuccess) << LastMessage();
            LMX::Mat4 back, target, turned;
            LMX::Mat4Inverse(starts[s], back);
            LMX::Mat4Multiply(back, target, before);
            LMX::Mat4Multiply(test::RigidMotion(180, {0, 0, 1}, {0, 0, 0}), turned, target);
            const LMX::Mat4 model = entity->mesh.GetModelMatrix();
            EXPECT_LT(std::min(test::PointsError(entity->mesh.vertices, model, target),
                               test::PointsError(entity->mesh.vertices, model, turned)),
                      0.01f * mm)
                << LastMessage();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AlignMeshTest, ASetOnRibsAtAPitch, ::testing::Values(host::kUnitMillimetre, host::kUnitInch));

// 30 points probed on the flange with a key (test::FlangeRounds, test::FlangeKey; 0.005 mm noise),
// none on its key, from its place and a small start: they lie on the flange however it is turned
// about its axis, but where a turn lays the key over one of them, and are refused naming that
// free turn about the part's axis (z), not as a tie at one angle.
TEST_F(AlignMeshTest, ASetOnAKeyedFlangeButItsKeyIsRefusedNamingTheFreeTurn) {
    Connect();
    const float mm = 0.001f;
    const std::vector<test::Round> rounds = test::FlangeRounds(mm);
    const std::vector<test::Block> key = test::FlangeKey(mm);
    const LMX::LMXMeshExt many = test::ProbedPoints(rounds, key, 300, 0.005f * mm, false, mm, 12);
    LMX::LMXMeshExt set;
    set.name = "Scan";
    for (size_t i = 0; i < many.vertices.size() && set.vertices.size() < 30; ++i)
        if (!key[0].Holds(many.vertices[i], 0.5f * mm)) {
            set.vertices.push_back(many.vertices[i]);
            set.normals.push_back(many.normals[i]);
        }
    set.UpdateBoundingBox();
    ASSERT_EQ(set.vertices.size(), 30u);
    std::vector<hostsim::Solid> solids = Solids(rounds);
    for (const hostsim::Solid& s : Solids(key)) solids.push_back(s);
    static const std::regex turn(R"(free to turn about the axis along \((-?[0-9.]+), (-?[0-9.]+), (-?[0-9.]+)\) through )");
    int runs = 0;
    for (const LMX::Mat4& away : {LMX::Mat4Identity(), SmallStart(mm)}) {
        SCOPED_TRACE(::testing::Message() << "start " << runs);
        hostsim::Document* part = NewPart("Part" + std::to_string(runs++), host::kUnitMillimetre);
        app->AddBody(part, "Flange", solids);
        LMX::Mat4 before;
        const LMX::LMXEntity* entity = AlignMovedScan(part, set, away, before);
        ASSERT_NE(entity, nullptr);
        const std::string text = LastMessage();
        EXPECT_EQ(text.rfind("No mesh was aligned: 'Scan': ", 0), 0u) << text;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, turn)) << text;
        EXPECT_GT(std::fabs(std::stod(m[3])), 0.99) << text;
        const LMX::Mat4 after = entity->mesh.GetModelMatrix();
        EXPECT_EQ(std::memcmp(&before, &after, sizeof(LMX::Mat4)), 0);
    }
}

// What a refusal tells, through the host in millimetre and inch documents: the counts of the scan
// the user gave, or of the points sampled of it (a scan of 40,043 points of the housing, made 0.3 %
// too large, refused from near its place: "the N of 13348 points sampled of its 40043"); points on
// the table beside a probed set are not counted as the part's ("of its 23 points": at most 20 on
// the part); where a set's noise cannot be read (a point a face, probed with 0.05 mm noise), what
// the user can do about it.
namespace {

struct RefusalTextCase {
    const char* what;
    std::function<LMX::LMXMeshExt(float mm)> scan;
    std::string pattern;  // the refusal (a regular expression); its first group the points on the part
    size_t most;          // the most points it may count on the part
    // Where positive: the scan may be placed instead, its part's points within this of their place
    // (mm): a set whose noise its points cannot tell is placed where one pose lays them markedly
    // nearer the part than every other.
    float placedWithin = 0.0f;
};

LMX::LMXMeshExt Enlarged(LMX::LMXMeshExt scan, float factor) {
    for (LMX::Vec3& v : scan.vertices) v = v * factor;
    scan.UpdateBoundingBox();
    return scan;
}

// 20 points probed on the housing, about one a face, 0.05 mm noise; with `table`, three more on the
// table beside it.
LMX::LMXMeshExt HousingProbed(float mm, bool table) {
    const test::PocketedPlate h = test::HousingSolids(mm);
    return test::ProbedPoints(h.rounds, h.blocks, 20, 0.05f * mm, table, mm, 3);
}

// The parts of a refusal that are alike: points beside the part on another surface, where there
// are any, and how far the rest lie off it.
const std::string kBeside = R"(( \([0-9]+ more lie near it on another surface, a table or a fixture, and are not the part's\))?)";
const std::string kOffBy = R"( lie [0-9.]+ (mm|in) off it beyond the faces' tolerance \(RMS\), )";
const std::string kUnread = R"(and their noise cannot be read from them: probe more points on each face, or on more faces\.$)";
const RefusalTextCase kRefusalTextCases[] = {
    {"a sampled scan 0.3 % too large", [](float mm) { return Enlarged(HousingScan(mm, false), 1.003f); },
     R"(^No mesh was aligned: 'Scan': in its best pose the ([0-9]+) of 13348 points sampled of its 40043 on the part)" +
         kBeside + kOffBy + R"([0-9.]+ times their noise of [0-9.]+ (mm|in)\.$)",
     13348},
    {"20 points probed, one a face, 0.05 mm noise", [](float mm) { return HousingProbed(mm, false); },
     R"(^No mesh was aligned: 'Scan': in its best pose the ([0-9]+) of its 20 points on the part)" + kOffBy + kUnread, 20, 0.5f},
    {"20 points probed, one a face, 0.05 mm noise, three on the table", [](float mm) { return HousingProbed(mm, true); },
     R"(^No mesh was aligned: 'Scan': in its best pose the ([0-9]+) of its 23 points on the part)" + kBeside + kOffBy +
         kUnread,
     20, 0.5f},
};

class RefusalTexts : public AlignMeshTest, public ::testing::WithParamInterface<std::tuple<size_t, int>> {};

}  // namespace

TEST_P(RefusalTexts, SayTheScansCountsAndWhatToDo) {
    Connect();
    const float mm = 0.001f;
    const RefusalTextCase& c = kRefusalTextCases[std::get<0>(GetParam())];
    const int unit = std::get<1>(GetParam());
    SCOPED_TRACE(::testing::Message() << c.what << (unit == host::kUnitInch ? ", inches" : ", mm"));
    hostsim::Document* part = NewPart("Part", unit);
    app->AddBody(part, "Housing", Solids(test::HousingSolids(mm)));
    LMX::Mat4 before;
    LMX::LMXEntity* entity =
        AlignMovedScan(part, c.scan(mm), test::RigidMotion(2, {1, 2, 0.5f}, LMX::Vec3{1, -1, 0.5f} * mm), before);
    ASSERT_NE(entity, nullptr);
    const std::string text = LastMessage();
    if (c.placedWithin > 0 && text.rfind("No mesh was aligned", 0) != 0) {
        ExpectRefusedOrInPlace(*entity, test::RigidMotion(2, {1, 2, 0.5f}, LMX::Vec3{1, -1, 0.5f} * mm), before, false,
                               c.placedWithin * mm, nullptr, 20);
        return;
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, std::regex(c.pattern))) << text;
    double on = 0;
    ASSERT_TRUE(LMX::ParseNumber(std::string(m[1]), on)) << text;
    EXPECT_LE(on, static_cast<double>(c.most)) << text;
    const LMX::Mat4 after = entity->mesh.GetModelMatrix();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof(LMX::Mat4)), 0);
}

INSTANTIATE_TEST_SUITE_P(AlignMeshTest, RefusalTexts,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kRefusalTextCases)),
                                            ::testing::Values(host::kUnitMillimetre, host::kUnitInch)));

// A scan of the bossed disk's boss alone (its top and the upper 20 or 2 mm of its side, 20,000
// points, 0.03 mm noise: a scan a fifth of the part's size, of one round feature), started 1.7,
// 10.6 and 24.3 degrees off about the disk's centre, in millimetre and inch documents: it reaches
// the fine pass and is placed, the boss's axis on the boss's (the points leave the turn about that
// axis to the noise alone, which no pose tells apart), its fit told within the noise and the faces'
// tolerance. (The coarse pass's ICP, matched against the disk around the boss, carried it 24 mm
// away from every start, and it was refused there as found nowhere near the part.)
// Each side, unit and start a test of its own.
namespace {

class AScanOfABossAlone : public AlignMeshTest,
                          public ::testing::WithParamInterface<std::tuple<float, int, size_t>> {};

}  // namespace

TEST_P(AScanOfABossAlone, ReachesTheFinePassAndIsPlaced) {
    Connect();
    const float mm = 0.001f;
    const auto [side, unit, start] = GetParam();
    const std::pair<float, LMX::Vec3> starts[] = {
        {1.7f, {1, 0.4f, 0.2f}}, {10.6f, {0.2f, 1, 0.5f}}, {24.3f, {0.6f, -0.3f, 1}}};
    const auto [degrees, axis] = starts[start];
    SCOPED_TRACE(::testing::Message() << degrees << " degrees off, side " << side
                                      << (unit == host::kUnitInch ? " mm, inches" : " mm, mm"));
    const std::vector<test::Round> rounds = test::BossedDisk(mm);
    const test::Round& boss = rounds[1];
    const float top = boss.base.z + boss.height;
    // 20,000 points over the boss's top and the side scanned: a spacing of the area they share.
    const float area = static_cast<float>(M_PI) * boss.radius * (boss.radius + 2 * side * mm);
    const LMX::LMXMeshExt scan = test::RoundsScan(rounds, std::sqrt(area / 20000), 0.03f * mm, 11,
                                                  [&](LMX::Vec3 p) { return p.z < top - side * mm + 1e-3f * mm; });
    ASSERT_GT(scan.vertices.size(), 18000u);
    ASSERT_LT(scan.vertices.size(), 22000u);
    hostsim::Document* part = NewPart("Disk", unit);
    app->AddBody(part, "Disk", Solids(rounds));
    const LMX::Mat4 away = test::RigidMotion(degrees, axis, LMX::Vec3{1, -0.5f, 0.8f} * mm);
    LMX::Mat4 before;
    LMX::LMXEntity* entity = AlignMovedScan(part, scan, away, before);
    ASSERT_NE(entity, nullptr);
    EXPECT_EQ(LastSeverity(), KLV::kSeveritySuccess) << LastMessage();
    Fit fit;
    ASSERT_TRUE(ReportedFit(fit)) << LastMessage();
    const double metres = unit == host::kUnitInch ? 0.0254 : 0.001;
    const float chord = 0.005f * entity->mesh.GetDiagonal();
    EXPECT_LT(fit.rmse * metres, 0.03f * mm + chord) << LastMessage();
    EXPECT_GT(fit.share, 99.0) << LastMessage();
    // The boss's axis where it belongs: a turn about it alone is the points' own freedom. Its
    // points in the scan's own coordinates, then where the answer puts them.
    LMX::Mat4 back, target, inverse;
    LMX::Mat4Inverse(away, back);
    LMX::Mat4Multiply(back, target, before);
    LMX::Mat4Inverse(target, inverse);
    const LMX::Mat4 model = entity->mesh.GetModelMatrix();
    for (float z : {top - side * mm, top}) {
        const LMX::Vec3 onAxis{boss.base.x, boss.base.y, z};
        const LMX::Vec3 own = LMX::Mat4TransformPoint(inverse, onAxis);
        EXPECT_LT(LMX::Length(LMX::Mat4TransformPoint(model, own) - onAxis), 0.1f * mm) << LastMessage();
    }
}

INSTANTIATE_TEST_SUITE_P(AlignMeshTest, AScanOfABossAlone,
                         ::testing::Combine(::testing::Values(20.0f, 2.0f),
                                            ::testing::Values(host::kUnitMillimetre, host::kUnitInch),
                                            ::testing::Range<size_t>(0, 3)));

// Points probed on a round feature alone (a boss's side and top, an upright shaft's) lie on it
// however the set turns about the feature's axis: measured against the round itself, not the flat
// facets that stand for it (whose normals hold the turn), the set is refused naming that turn,
// through the feature's axis, from a small and a large start, in millimetre and inch documents. The
// same points with the faces around the boss, and points on a round part's own sides and steps
// (round about that axis: every turn lies on the part), are placed where they belong; no point on a
// round is held off it by the facet below it.
namespace {

struct RoundFeatureCase {
    const char* what;
    test::PocketedPlate (*solids)(float mm);
    size_t feature;     // the round the points lie on alone (rounds.size(): every face of the part)
    bool refused;       // refused naming a turn about the feature's axis
};

// A plate 100 x 60 x 8 mm with a boss 16 mm across and 6 mm high at (20, 10).
test::PocketedPlate BossPlate(float mm) {
    test::PocketedPlate p;
    p.blocks = {{LMX::Vec3{0, 0, 4} * mm, {100 * mm, 60 * mm, 8 * mm}}};
    p.rounds = {{LMX::Vec3{20, 10, 8} * mm, 8 * mm, 6 * mm}};
    return p;
}

// A block 60 x 40 x 30 mm with a shaft 12 mm across and 30 mm long standing on its top.
test::PocketedPlate ShaftOnABlock(float mm) {
    test::PocketedPlate p;
    p.blocks = {{LMX::Vec3{0, 0, 15} * mm, {60 * mm, 40 * mm, 30 * mm}}};
    p.rounds = {{LMX::Vec3{-10, 5, 30} * mm, 6 * mm, 30 * mm}};
    return p;
}

// A round shaft of three steps, 30, 20 and 12 mm across.
test::PocketedPlate SteppedShaft(float mm) {
    test::PocketedPlate p;
    p.rounds = {{LMX::Vec3{0, 0, 0} * mm, 15 * mm, 10 * mm}, {LMX::Vec3{0, 0, 10} * mm, 10 * mm, 20 * mm},
                {LMX::Vec3{0, 0, 30} * mm, 6 * mm, 10 * mm}};
    return p;
}

const RoundFeatureCase kRoundFeatureCases[] = {
    {"a plate's boss alone", BossPlate, 0, true},
    {"a block's shaft alone", ShaftOnABlock, 0, true},
    {"a plate's boss and the faces around it", BossPlate, 1, false},
    {"a stepped round shaft's sides and steps", SteppedShaft, 3, false},
};

class RoundFeatures : public AlignMeshTest, public ::testing::WithParamInterface<size_t> {};

}  // namespace

TEST_P(RoundFeatures, TurnFreelyAboutTheirAxisAloneAndArePlacedWithTheFacesAround) {
    Connect();
    const float mm = 0.001f;
    const RoundFeatureCase& c = kRoundFeatureCases[GetParam()];
    const test::PocketedPlate part = c.solids(mm);
    const std::vector<test::Block>& blocks = part.blocks;
    const std::vector<test::Round>& rounds = part.rounds;
    const bool alone = c.feature < rounds.size();
    const LMX::LMXMeshExt set = alone ? test::ProbedPoints({rounds[c.feature]}, {}, 30, 0.001f * mm, false, mm, 3)
                                      : test::ProbedPoints(rounds, blocks, 32, 0.001f * mm, false, mm, 3);
    const LMX::Mat4 starts[] = {SmallStart(mm), test::RigidMotion(25, {1, 2, 3}, LMX::Vec3{30, -20, 10} * mm)};
    static const std::regex turn(
        R"(free to turn about the axis along \((-?[0-9.]+), (-?[0-9.]+), (-?[0-9.]+)\) through \((-?[0-9.]+), (-?[0-9.]+), (-?[0-9.]+)\) (mm|in))");
    int runs = 0;
    for (int unit : {host::kUnitMillimetre, host::kUnitInch})
        for (size_t s = 0; s < std::size(starts); ++s) {
            SCOPED_TRACE(::testing::Message() << c.what << (s ? ", large start" : ", small start")
                                              << (unit == host::kUnitInch ? ", inches" : ", mm"));
            hostsim::Document* part = NewPart("Part" + std::to_string(runs++), unit);
            std::vector<hostsim::Solid> solids = Solids(blocks);
            for (const hostsim::Solid& r : Solids(rounds)) solids.push_back(r);
            app->AddBody(part, "Part", solids);
            LMX::Mat4 before;
            const LMX::LMXEntity* entity = AlignMovedScan(part, set, starts[s], before);
            ASSERT_NE(entity, nullptr);
            const std::string told = LastMessage();
            if (!c.refused) {
                // A round part lies on itself turned about its axis: the points on it, not the pose.
                if (blocks.empty()) {
                    EXPECT_EQ(LastSeverity(), KLV::kSeveritySuccess) << told;
                    const LMX::Mat4 model = entity->mesh.GetModelMatrix();
                    for (const LMX::Vec3& v : entity->mesh.vertices) {
                        const LMX::Vec3 p = LMX::Mat4TransformPoint(model, v);
                        float nearest = INFINITY;
                        for (const test::Round& r : rounds) {
                            const float radial = std::hypot(p.x - r.base.x, p.y - r.base.y);
                            const float side = std::fabs(radial - r.radius), below = std::max(0.0f, r.base.z - p.z),
                                        above = std::max(0.0f, p.z - r.base.z - r.height);
                            const float cap = std::min(std::fabs(p.z - r.base.z), std::fabs(p.z - r.base.z - r.height));
                            const float out = std::max(0.0f, radial - r.radius);
                            nearest = std::min({nearest, std::hypot(side, std::max(below, above)), std::hypot(cap, out)});
                        }
                        EXPECT_LT(nearest, 0.01f * mm) << told;
                    }
                } else {
                    ExpectRefusedOrInPlace(*entity, starts[s], before, false, 0.01f * mm);
                }
                continue;
            }
            EXPECT_EQ(told.rfind("No mesh was aligned: 'Scan': ", 0), 0u) << told;
            std::smatch m;
            ASSERT_TRUE(std::regex_search(told, m, turn)) << told;
            EXPECT_GT(std::fabs(std::stof(m[3])), 0.99f) << told;
            EXPECT_NE(told.find("add points on a flat, key or hole beside the round faces they lie on"), std::string::npos)
                << told;
            // Through the feature's axis, as the part lies.
            const float per = unit == host::kUnitInch ? 25.4f : 1.0f;
            const test::Round& feature = rounds[c.feature];
            EXPECT_NEAR(std::stof(m[4]) * per, feature.base.x / mm, 0.5f) << told;
            EXPECT_NEAR(std::stof(m[5]) * per, feature.base.y / mm, 0.5f) << told;
            const LMX::Mat4 after = entity->mesh.GetModelMatrix();
            EXPECT_EQ(std::memcmp(&before, &after, sizeof(LMX::Mat4)), 0);
        }
}

INSTANTIATE_TEST_SUITE_P(AlignMeshTest, RoundFeatures, ::testing::Range<size_t>(0, std::size(kRoundFeatureCases)));

// Normals as a file gives them, whatever their sign or presence (test::NormalsGiven: outward,
// inward, toward one scanner position, not oriented, some zero), over one dense scan and one
// probed set: each ends in place, as the same points with outward normals do. The dense scan: the
// small stepped block in rows of rays from two sides 0.1 mm apart, 0.3 mm noise along the rays,
// normals from 30 neighbours (as other tools estimate them), from the small start and a seeded
// large one, in a millimetre document; and the block sampled all round 0.2 mm apart at 0.1 mm
// noise, its normals so estimated toward one scanner position or not oriented (half of them
// inward, facing as the faces on the far side do). The probed set: 30 points probed on the boss plate (a plate
// 100 x 60 x 8 mm, a boss 16 mm across and 6 high at (20, 10)) at 0.001 mm, with the normals as
// above, those on its x faces zero, only those given (the rest zero) or every normal 0 0 1, from
// the small start, in millimetre and inch documents: none of them leaves a slide free on the part
// (its x faces stop the slide along x), whatever its normals say. Each row a test of its own.
namespace {

enum class ProbedNormals { XFacesZero, OnlyXFaces, AllUp };
struct GivenNormalsRow {
    bool dense;
    int given;  // a test::NormalsGiven, or with `probedOnly` a ProbedNormals
    bool probedOnly;
    bool allRound = false;  // dense: the block sampled all round, not in rows from two sides
    bool oneSide = false;   // dense: in rows from one side only
};
const GivenNormalsRow kGivenNormalsRows[] = {
    {true, int(test::NormalsGiven::Outward), false},       {true, int(test::NormalsGiven::Inward), false},
    {true, int(test::NormalsGiven::TowardScanner), false}, {true, int(test::NormalsGiven::Unoriented), false},
    {true, int(test::NormalsGiven::SomeZero), false},      {false, int(test::NormalsGiven::Outward), false},
    {false, int(test::NormalsGiven::Inward), false},       {false, int(test::NormalsGiven::TowardScanner), false},
    {false, int(test::NormalsGiven::Unoriented), false},   {false, int(ProbedNormals::XFacesZero), true},
    {false, int(ProbedNormals::OnlyXFaces), true},         {false, int(ProbedNormals::AllUp), true},
    {true, int(test::NormalsGiven::TowardScanner), false, true}, {true, int(test::NormalsGiven::Unoriented), false, true},
    {true, int(test::NormalsGiven::Inward), false, false, true}};

class GivenNormals : public AlignMeshTest, public ::testing::WithParamInterface<std::tuple<size_t, int>> {};

}  // namespace

TEST_P(GivenNormals, EndAsOutwardNormalsDo) {
    Connect();
    const float mm = 0.001f;
    const GivenNormalsRow& row = kGivenNormalsRows[std::get<0>(GetParam())];
    const int unit = std::get<1>(GetParam());
    const LMX::Vec3 scanner = LMX::Vec3{-200, -120, 400} * mm;
    std::vector<hostsim::Solid> solids;
    LMX::LMXMeshExt scan;
    std::vector<LMX::Mat4> starts{SmallStart(mm)};
    float tolerance = 0;
    std::string what;
    if (row.dense) {
        const std::vector<test::Block> block = test::SteppedBlock(mm);
        solids = Solids(block);
        if (row.allRound) {
            scan = test::BlocksScan(block, 30 * mm, 0.2f * mm, 0.1f * mm, 0.5f, 3, true);
            what = "stepped block sampled all round";
        } else if (row.oneSide) {
            scan = test::RaysFromSides({}, block, {{-0.5f, -0.3f, -1}}, 0.2f * mm, 0.1f * mm, 3);
            what = "stepped block in rows from one side";
        } else {
            scan = test::RaysFromSides({}, block, {{-0.5f, -0.3f, -1}, {0.5f, 0.3f, -1}}, 0.1f * mm, 0.3f * mm, 3);
            what = "stepped block in rows from two sides";
        }
        test::EstimateNormals(scan, 30);
        starts.push_back(test::SeededStarts(23, 1, 20 * mm)[1]);
        tolerance = 0.45f * mm;
    } else {
        const test::PocketedPlate plate = BossPlate(mm);
        solids = Solids(plate.blocks);
        for (const hostsim::Solid& s : Solids(plate.rounds)) solids.push_back(s);
        // The first seed whose set touches an x face.
        for (unsigned seed = 1; seed < 40; ++seed) {
            scan = test::ProbedPoints(plate.rounds, plate.blocks, 30, 0.001f * mm, false, mm, seed);
            if (std::any_of(scan.normals.begin(), scan.normals.end(), [](LMX::Vec3 n) { return std::fabs(n.x) > 0.5f; }))
                break;
        }
        tolerance = 0.05f * mm;
        what = "boss plate, 30 probed points";
    }
    size_t onX = 0;
    for (const LMX::Vec3 n : scan.normals) onX += std::fabs(n.x) > 0.5f;
    if (!row.dense) {
        ASSERT_GT(onX, 0u);
    }
    if (!row.probedOnly) {
        test::GiveNormals(scan, static_cast<test::NormalsGiven>(row.given), scanner, 7);
        what += std::string(", normals ") + test::NormalsGivenName(static_cast<test::NormalsGiven>(row.given));
    } else {
        const auto given = static_cast<ProbedNormals>(row.given);
        for (LMX::Vec3& n : scan.normals) {
            const bool x = std::fabs(n.x) > 0.5f;
            if (given == ProbedNormals::XFacesZero && x) n = {0, 0, 0};
            if (given == ProbedNormals::OnlyXFaces && !x) n = {0, 0, 0};
            if (given == ProbedNormals::AllUp) n = {0, 0, 1};
        }
        const char* names[] = {", those on its x faces zero", ", only those on its x faces given", ", every normal 0 0 1"};
        what += names[row.given];
    }
    int runs = 0;
    for (size_t s = 0; s < starts.size(); ++s) {
        SCOPED_TRACE(::testing::Message() << what << ", start " << s << (unit == host::kUnitInch ? ", inches" : ", mm"));
        hostsim::Document* part = NewPart("Part" + std::to_string(runs++), unit);
        app->AddBody(part, "Part", solids);
        LMX::Mat4 before;
        LMX::LMXEntity* entity = AlignMovedScan(part, scan, starts[s], before);
        ASSERT_NE(entity, nullptr);
        ExpectRefusedOrInPlace(*entity, starts[s], before, false, tolerance);
    }
}

// The dense rows in millimetres, the probed ones in both units.
INSTANTIATE_TEST_SUITE_P(AlignMeshTestDense, GivenNormals,
                         ::testing::Combine(::testing::Values<size_t>(0, 1, 2, 3, 4, 12, 13, 14),
                                            ::testing::Values(host::kUnitMillimetre)));
INSTANTIATE_TEST_SUITE_P(AlignMeshTestProbed, GivenNormals,
                         ::testing::Combine(::testing::Range<size_t>(5, 12),
                                            ::testing::Values(host::kUnitMillimetre, host::kUnitInch)));

// A dense scan of the boss plate at 0.005 mm noise, one point in twenty 0.3 mm noisier along its
// normal (an edge's, a glint's): the few noisier points tell nothing of its pose, and it is placed
// from where it lies and from a small start; so is the scan whose every point is that noisy.
TEST_F(AlignMeshTest, AFewNoisierPointsDoNotRefuseAScanThatLiesOnThePart) {
    Connect();
    const float mm = 0.001f, noise = 0.005f * mm;
    const test::PocketedPlate plate = BossPlate(mm);
    std::vector<hostsim::Solid> solids = Solids(plate.blocks);
    for (const hostsim::Solid& s : Solids(plate.rounds)) solids.push_back(s);
    const LMX::LMXMeshExt made = test::RoundsAndBlocksScan(plate.rounds, plate.blocks, 1.5f * mm, noise, 5);
    std::mt19937 gen(9);
    std::normal_distribution<float> jitter(0.0f, 0.3f * mm);
    LMX::LMXMeshExt few = made, all = made;
    for (size_t i = 0; i < made.vertices.size(); ++i) {
        const LMX::Vec3 n = LMX::Normalize(made.normals[i]);
        all.vertices[i] = all.vertices[i] + n * jitter(gen);
        if (i % 20 == 7) few.vertices[i] = all.vertices[i];
    }
    int runs = 0;
    for (const auto& [scan, tolerance] : {std::pair{&few, 4 * noise}, std::pair{&all, 0.2f * mm}})
        for (const LMX::Mat4& away : {LMX::Mat4Identity(), SmallStart(mm)}) {
            SCOPED_TRACE(::testing::Message() << (scan == &few ? "a few noisier points" : "every point noisier")
                                              << ", start " << runs % 2);
            hostsim::Document* part = NewPart("Part" + std::to_string(runs++), host::kUnitMillimetre);
            app->AddBody(part, "Part", solids);
            ExpectAlignedInPlace(part, *scan, away, tolerance, 90);
        }
}

// A scan joined from two set-ups that were registered a few millimetres apart: the points of one
// end of the part (45 to 55 % of them) moved across it. Each set-up's pose lays its own points on
// the part, so the scan is refused, or told where the points not moved belong; never at the other
// set-up's pose. The same scans not moved are placed.
TEST_F(AlignMeshTest, AScanOfTwoSetUpsRegisteredApartIsNeverToldAtTheOthersPose) {
    Connect();
    const float mm = 0.001f, noise = 0.02f * mm;
    struct Case {
        const char* what;
        test::PocketedPlate (*part)(float mm);
        float share;     // of the points, from the -x end, moved
        LMX::Vec3 move;  // mm
        unsigned seed;
    };
    const Case cases[] = {{"boss plate, half moved along y", BossPlate, 0.5f, {0, 5, 0}, 21},
                          {"boss plate, 45 % moved along y", BossPlate, 0.45f, {0, 5, 0}, 22},
                          {"boss plate, 55 % moved along -y", BossPlate, 0.55f, {0, -5, 0}, 23},
                          {"shaft on a block, half moved along y", ShaftOnABlock, 0.5f, {0, 4, 0}, 24},
                          {"stepped bracket, half moved along x", test::SteppedBracketSolids, 0.5f, {4, 0, 0}, 25}};
    int runs = 0;
    for (const Case& c : cases) {
        const test::PocketedPlate part = c.part(mm);
        std::vector<hostsim::Solid> solids = Solids(part);
        const LMX::LMXMeshExt made = test::RoundsAndBlocksScan(part.rounds, part.blocks, 1.5f * mm, noise, c.seed);
        // The points not moved first, in x order's last share.
        std::vector<size_t> order(made.vertices.size());
        std::iota(order.begin(), order.end(), size_t{0});
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return made.vertices[a].x > made.vertices[b].x; });
        const size_t kept = made.vertices.size() - static_cast<size_t>(c.share * static_cast<float>(made.vertices.size()));
        LMX::LMXMeshExt joined = made;
        for (size_t i = 0; i < order.size(); ++i) {
            joined.vertices[i] = made.vertices[order[i]] + (i < kept ? LMX::Vec3{0, 0, 0} : c.move * mm);
            joined.normals[i] = made.normals[order[i]];
        }
        for (const LMX::Mat4& away : {LMX::Mat4Identity(), SmallStart(mm)}) {
            SCOPED_TRACE(::testing::Message() << c.what << ", start " << runs % 2);
            hostsim::Document* doc = NewPart("Part" + std::to_string(runs++), host::kUnitMillimetre);
            app->AddBody(doc, "Part", solids);
            LMX::Mat4 before;
            const LMX::LMXEntity* entity = AlignMovedScan(doc, joined, away, before);
            ASSERT_NE(entity, nullptr);
            ExpectRefusedOrInPlace(*entity, away, before, true, 0.2f * mm, nullptr, kept);
            if (runs % 2 == 1) {
                hostsim::Document* whole = NewPart("Whole" + std::to_string(runs), host::kUnitMillimetre);
                app->AddBody(whole, "Part", solids);
                ExpectAlignedInPlace(whole, made, away, 4 * noise, 95);
            }
        }
    }
}

namespace {

// A flange with a key on its collar (its axis on z, its bottom at z 0), and an L-bracket with a boss
// on its base.
test::PocketedPlate KeyedFlange(float mm) {
    test::PocketedPlate p;
    p.rounds = {{{0, 0, 0}, 40 * mm, 8 * mm}, {{0, 0, 8 * mm}, 14 * mm, 14 * mm}};
    p.blocks = {{{25 * mm, 0, 10 * mm}, {8 * mm, 6 * mm, 4 * mm}}};
    return p;
}
test::PocketedPlate BossedLBracket(float mm) {
    test::PocketedPlate p;
    p.blocks = {{{40 * mm, 30 * mm, 4 * mm}, {80 * mm, 60 * mm, 8 * mm}}, {{4 * mm, 30 * mm, 34 * mm}, {8 * mm, 60 * mm, 52 * mm}}};
    p.rounds = {{LMX::Vec3{52, 22, 8} * mm, 8 * mm, 12 * mm}};
    return p;
}

}  // namespace

// Coarse scans of another part (a twentieth of its diagonal apart, 0.1 mm noise) whose faces
// partly match the part's: no pose lays them on it without points through its faces, and each is
// refused from a small and a large start.
TEST_F(AlignMeshTest, CoarseScansOfAnotherPartAreRefused) {
    Connect();
    const float mm = 0.001f;
    struct Case {
        const char* what;
        test::PocketedPlate (*scanned)(float mm);
        test::PocketedPlate (*part)(float mm);
    };
    const Case cases[] = {{"boss plate on the stepped bracket", BossPlate, test::SteppedBracketSolids},
                          {"stepped bracket on the boss plate", test::SteppedBracketSolids, BossPlate},
                          {"housing on the stepped bracket", test::HousingSolids, test::SteppedBracketSolids},
                          {"shaft on a block on the slotted L-bracket", ShaftOnABlock, test::SlottedLBracketSolids}};
    int runs = 0;
    for (const Case& c : cases)
        for (const LMX::Mat4& away : {SmallStart(mm), test::RigidMotion(150, {0.3f, 1, 0.2f}, LMX::Vec3{5, 2, -3} * mm)}) {
            SCOPED_TRACE(::testing::Message() << c.what << ", start " << runs % 2);
            hostsim::Document* doc = NewPart("Part" + std::to_string(runs++), host::kUnitMillimetre);
            app->AddBody(doc, "Part", Solids(c.part(mm)));
            LMX::Mat4 before;
            const LMX::LMXMeshExt scan = test::CoarseScanOf(c.scanned(mm), mm, 20, 0.1f * mm, 40 + runs, LMX::Mat4Identity());
            LMX::LMXEntity* entity = AlignMovedScan(doc, scan, away, before);
            ASSERT_NE(entity, nullptr);
            EXPECT_EQ(LastMessage().rfind("No mesh was aligned: 'Scan': ", 0), 0u) << LastMessage();
        }
}

// Coarse scans of a keyed flange (as above) laid against an L-bracket with a boss, drawn with four
// seeds: each is refused. Where the points a pose leaves inside the part were weighed against a
// tenth of those beyond the band, about half such draws were told as fits (13 inside of 139).
TEST_F(AlignMeshTest, CoarseScansOfAKeyedFlangeOnAnLBracketAreRefused) {
    Connect();
    const float mm = 0.001f;
    int runs = 0;
    for (unsigned seed : {41u, 43u, 44u, 45u}) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        hostsim::Document* doc = NewPart("Part" + std::to_string(runs++), host::kUnitMillimetre);
        app->AddBody(doc, "Part", Solids(BossedLBracket(mm)));
        LMX::Mat4 before;
        const LMX::LMXMeshExt scan = test::CoarseScanOf(KeyedFlange(mm), mm, 20, 0.1f * mm, seed, LMX::Mat4Identity());
        LMX::LMXEntity* entity = AlignMovedScan(doc, scan, SmallStart(mm), before);
        ASSERT_NE(entity, nullptr);
        EXPECT_EQ(LastMessage().rfind("No mesh was aligned: 'Scan': ", 0), 0u) << LastMessage();
    }
}

// Scans met in use, each a script for the simulated host with its scan (tests/fixtures/align): a
// part of host solids (boxes) and a scan of it. Three are 30 points probed on the part and three on
// the table it stands on, which fix nothing of the part's pose: the housing's set, which no point
// tells from its half turn, is refused naming that turn; the pad plate's, which leaves a turn free,
// is refused naming it; the stepped bracket's, exactly in place, is placed where it stands. The
// fourth is a coarse scan of a pocketed and ribbed plate (a twentieth of its diagonal apart, 0.1 mm
// noise, normals estimated from neighbours) started far off, and the same scan upside down: its
// noise read across pockets and ribs neither widens the band nor lets a half turn of the plate, which
// lays most of its points on the part, stand for it: both end in place.
TEST_F(AlignMeshTest, ScriptedScansEndAsTheirPointsOnThePartTell) {
    Connect();
    struct Case {
        const char* name;
        const char* told;  // what the message holds
        bool placed;
        size_t table;        // points off the part, listed last
        float rmse;          // where placed: the RMS told (mm) stays below it, and its points lie within twice it
        bool upsideDown = false;  // turned half round about x before aligning
    };
    const Case cases[] = {{"housing-half-turn", "as well in a pose turned 180 degrees from its best", false, 3, 0},
                          {"pad-plate-table-points",
                           "a face that stops that turn; add points on faces that face across that turn, away from its axis",
                           false, 3, 0},
                          {"stepped-bracket-in-place", "RMSE: ", true, 3, 0.01f},
                          {"coarse-plate", "RMSE: ", true, 0, 0.15f},
                          {"coarse-plate", "RMSE: ", true, 0, 0.15f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << (c.upsideDown ? ", upside down" : ""));
        std::ifstream file(FixturePath(std::string("align/") + c.name + ".json"));
        ASSERT_TRUE(file.good());
        const nlohmann::json script = nlohmann::json::parse(file);
        // The add-in is loaded already; the scan is read from the fixtures, the export written here.
        nlohmann::json before = {{"steps", nlohmann::json::array()}}, after = before;
        bool aligning = false;
        std::vector<test::Block> blocks;
        for (nlohmann::json step : script["steps"]) {
            if (step["do"] == "load_addin") continue;
            if (step["do"] == "answer_file_dialog")
                for (nlohmann::json& path : step["paths"]) {
                    const std::string name = path.get<std::string>();
                    path = name.find("-after") != std::string::npos ? tempFile(name) : FixturePath("align/" + name);
                }
            if (step["do"] == "add_body")
                for (const nlohmann::json& solid : step["solids"]) {
                    if (solid["kind"] != "box") continue;  // the housing's rounds: refused, not measured
                    const std::vector<float> centre = solid["center"], size = solid["size"];
                    blocks.push_back({{centre[0], centre[1], centre[2]}, {size[0], size[1], size[2]}});
                }
            aligning = aligning || (step["do"] == "command" && step["name"] == "AlignMesh");
            (aligning ? after : before)["steps"].push_back(step);
        }
        hostsim::ScriptRunner(*app, tempDir()).Run(before);
        LMX::LMXEntity* scan = Mesh(app->Active(), c.name);
        ASSERT_NE(scan, nullptr);
        if (c.upsideDown) {
            LMX::Mat4 turned;
            LMX::Mat4Multiply(test::RigidMotion(180, {1, 0, 0}, {0, 0, 0}), turned, scan->mesh.GetModelMatrix());
            scan->mesh.SetModelMatrix(turned);
        }
        const LMX::Mat4 stood = scan->mesh.GetModelMatrix();
        hostsim::ScriptRunner(*app, tempDir()).Run(after);
        const std::string told = LastMessage();
        EXPECT_NE(told.find(c.told), std::string::npos) << told;
        const LMX::Mat4 now = scan->mesh.GetModelMatrix();
        if (!c.placed) {
            EXPECT_EQ(told.rfind("No mesh was aligned: ", 0), 0u) << told;
            EXPECT_EQ(std::memcmp(&stood, &now, sizeof(LMX::Mat4)), 0);
            continue;
        }
        // Placed: its points on the part lie on the part's true surfaces within their noise (all
        // but a twentieth at most: the plate's few points on its round bosses are not measured
        // here), and the fit told is theirs, the table's points told by the share alone.
        const std::vector<LMX::Vec3>& points = scan->mesh.vertices;
        ASSERT_GT(points.size(), c.table);
        const size_t own = points.size() - c.table;
        const float mm = 0.001f;
        size_t onBoxes = 0;
        for (size_t i = 0; i < own; ++i)
            onBoxes += test::DistanceToBlocks(blocks, LMX::Mat4TransformPoint(now, points[i])) < 2 * c.rmse * mm;
        EXPECT_GE(20 * onBoxes, 19 * own) << told;
        Fit fit;
        ASSERT_TRUE(ReportedFit(fit)) << told;
        EXPECT_EQ(fit.unit, "mm");
        EXPECT_LT(fit.rmse, c.rmse) << told;
        EXPECT_NEAR(fit.share, 100.0 * own / points.size(), 0.1) << told;
    }
}

// Sets of 30 points on a square flange's boss, on its top and one on each of two sides beside a
// corner, none on its pin: a quarter or half turn about the boss lays them on the part as well,
// and only the pin tells those poses apart. From large starts, in millimetre and inch documents,
// each is refused as lying on the part as well in a turned pose, or placed where it belongs: never
// told as a fit at one of the turns (converged from a quarter turn, a pose could stay a little
// off, one point of the noise's tail just beyond the answer's band, and tell no tie).
TEST_F(AlignMeshTest, ASetThatFitsTheFlangesQuarterTurnsAsWellIsNeverToldAtOne) {
    Connect();
    const float mm = 0.001f, noise = 0.005f * mm;
    test::PocketedPlate flange;
    flange.blocks = {{{0, 0, 4 * mm}, {80 * mm, 80 * mm, 8 * mm}}};
    flange.rounds = {{{0, 0, 8 * mm}, 15 * mm, 20 * mm}, {{30 * mm, 30 * mm, 8 * mm}, 2 * mm, 4 * mm}};
    for (unsigned seed = 1; seed <= 6; ++seed) {
        const int unit = seed % 2 ? host::kUnitInch : host::kUnitMillimetre;
        SCOPED_TRACE(::testing::Message() << "seed " << seed << (unit == host::kUnitInch ? ", inches" : ", mm"));
        std::mt19937 gen(seed);
        std::uniform_real_distribution<float> unit01(0.0f, 1.0f);
        std::normal_distribution<float> spread(0.0f, noise);
        LMX::LMXMeshExt set;
        const auto add = [&](LMX::Vec3 p, LMX::Vec3 n) {
            set.vertices.push_back(p + n * spread(gen));
            set.normals.push_back(n);
        };
        for (int i = 0; i < 12; ++i) {
            const float a = 2 * float(M_PI) * unit01(gen), z = 9 + 18 * unit01(gen);
            add(LMX::Vec3{15 * std::cos(a), 15 * std::sin(a), z} * mm, {std::cos(a), std::sin(a), 0});
        }
        for (int i = 0; i < 8; ++i) {
            const float a = 2 * float(M_PI) * unit01(gen), r = 14 * std::sqrt(unit01(gen));
            add(LMX::Vec3{r * std::cos(a), r * std::sin(a), 28} * mm, {0, 0, 1});
        }
        for (int placed = 0; placed < 8;) {
            const LMX::Vec3 p{76 * unit01(gen) - 38, 76 * unit01(gen) - 38, 8};
            const float r = std::hypot(p.x, p.y);
            if (r < 17 || std::hypot(p.x - 30, p.y - 30) < 6) continue;
            add(p * mm, {0, 0, 1});
            ++placed;
        }
        add(LMX::Vec3{40, 50 * unit01(gen) - 30, 1 + 6 * unit01(gen)} * mm, {1, 0, 0});
        add(LMX::Vec3{60 * unit01(gen) - 30, -40, 1 + 6 * unit01(gen)} * mm, {0, -1, 0});
        hostsim::Document* part = NewPart("Part" + std::to_string(seed), unit);
        app->AddBody(part, "Flange", Solids(flange));
        const LMX::Mat4 away = test::SeededStarts(40 + seed, 1, 20 * mm)[1];
        LMX::Mat4 before;
        LMX::LMXEntity* entity = AlignMovedScan(part, set, away, before);
        ASSERT_NE(entity, nullptr);
        ExpectRefusedOrInPlace(*entity, away, before, true, 0.2f * mm);
        EXPECT_EQ(LastMessage().find("free to"), std::string::npos) << LastMessage();
    }
}

// Sets of 30 points probed on the hub and its three small keys (3 mm across), and three more on the
// table beside it, from large starts in millimetre and inch documents: each ends in place or is
// refused, and most end in place (a start the search moves onto the keys' faces must not be carried
// off by the pairs that a wide reach makes with the hub's faces beside them).
TEST_F(AlignMeshTest, TheHubAndItsKeysProbedWithTablePointsEndInPlaceFromLargeStarts) {
    Connect();
    const float mm = 0.001f;
    std::vector<hostsim::Solid> solids = Solids(test::HubKeys(mm, {0, 100, 230}));
    for (const hostsim::Solid& s : Solids(test::KeyedHubRounds(mm))) solids.push_back(s);
    int placed = 0, runs = 0;
    for (unsigned seed = 1; seed <= 16; ++seed) {
        const int unit = seed % 2 ? host::kUnitInch : host::kUnitMillimetre;
        SCOPED_TRACE(::testing::Message() << "seed " << seed << (unit == host::kUnitInch ? ", inches" : ", mm"));
        LMX::LMXMeshExt set = test::ProbedPoints({}, test::HubKeys(mm, {0, 100, 230}), 29, 0.005f * mm, false, mm, seed);
        {
            std::mt19937 gen(seed);
            std::uniform_real_distribution<float> unit01(0.0f, 1.0f);
            const float a = 2 * float(M_PI) * unit01(gen), r = 15 * std::sqrt(unit01(gen));
            set.vertices.push_back(LMX::Vec3{r * std::cos(a), r * std::sin(a), 10} * mm);
            set.normals.push_back({0, 0, 1});
            for (int k = 0; k < 3; ++k) {
                const float b = 2 * float(M_PI) * unit01(gen), d = 40 + 20 * unit01(gen);
                set.vertices.push_back(LMX::Vec3{d * std::cos(b), d * std::sin(b), -10} * mm);
                set.normals.push_back({0, 0, 1});
            }
        }
        hostsim::Document* part = NewPart("Part" + std::to_string(runs++), unit);
        app->AddBody(part, "Hub", solids);
        const LMX::Mat4 away = test::SeededStarts(60 + seed, 1, 20 * mm)[1];
        LMX::Mat4 before;
        LMX::LMXEntity* entity = AlignMovedScan(part, set, away, before);
        ASSERT_NE(entity, nullptr);
        placed += ExpectRefusedOrInPlace(*entity, away, before, true, 0.2f * mm, nullptr, set.vertices.size() - 3).has_value();
    }
    EXPECT_GE(placed, 15);
}
