// Every page's presses, typed values, choices, picks and OK take effect in the order the user gave
// them: the same steps give the same saved part whether a frame runs between them (a user at the
// keyboard) or none does (a macro, a fast user, a busy host). OK first runs the work already
// queued, and a typed value is applied against the state that work leaves.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "addin/document.h"
#include "addin/settings.h"
#include "formats/lxb_file.h"
#include "framework/stream_holder.h"
#include "pages/clip_sphere_page.h"
#include "pages/create_entity_page.h"
#include "pages/plane_page.h"
#include "view_pick_helpers.h"

using namespace kelvane::test;
using nlohmann::json;

namespace {

// The scan: a ball of radius 50 mm about (10, 0, 0) mm, off the part's origin.
constexpr float kRadius = 0.05f;
constexpr LMX::Vec3 kCentre{0.01f, 0.0f, 0.0f};

// The point of the ball's upper half (towards +z, the view's side) above (x, y) of its centre.
LMX::Vec3 OnBall(float x, float y) {
    return kCentre + LMX::Vec3{x, y, std::sqrt(kRadius * kRadius - x * x - y * y)};
}
const LMX::Vec3 kPicks[] = {OnBall(-0.02f, -0.02f), OnBall(0.025f, -0.015f), OnBall(0.005f, 0.03f),
                            OnBall(-0.03f, 0.01f)};

struct Step {
    enum Kind { kNumber, kPress, kCombo, kCheck, kTab, kPick } kind;
    std::string control;
    double value = 0;  // the number (metres for lengths), the item, the tick, or the pick's index
};
Step Number(const std::string& box, double value) { return {Step::kNumber, box, value}; }
Step Press(const std::string& button) { return {Step::kPress, button}; }
Step Choose(const std::string& combo, int item) { return {Step::kCombo, combo, double(item)}; }
Step Tick(const std::string& box, bool on) { return {Step::kCheck, box, on ? 1.0 : 0.0}; }
Step Tab(const std::string& caption) { return {Step::kTab, caption}; }
Step Pick(int index) { return {Step::kPick, "", double(index)}; }
std::vector<Step> Picks(int count) {
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i) steps.push_back(Pick(i));
    return steps;
}
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string Hex(double v) {
    char text[32];
    std::snprintf(text, sizeof(text), "%a", v);
    return text;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The first line where two outcomes differ, both ways ("" when they agree).
std::string FirstDifference(const std::string& a, const std::string& b) {
    const std::vector<std::string> la = Lines(a), lb = Lines(b);
    for (size_t i = 0; i < std::max(la.size(), lb.size()); ++i) {
        const std::string x = i < la.size() ? la[i] : "(none)", y = i < lb.size() ? lb[i] : "(none)";
        if (x != y) return "line " + std::to_string(i) + ":\n  " + x + "\nagainst\n  " + y;
    }
    return "";
}

class PageOrderTest : public ViewPickTest {
protected:
    struct Case {
        const char* name;
        // Opens the page on the part (frames run afterwards in both runs).
        std::function<void(hostsim::Document*)> open;
        std::vector<Step> steps;
        // What the user asked for, checked on the run with frames (none: the runs agree).
        std::function<void(hostsim::Document*)> asked;
        // The page's OK saves settings: the settings file is part of the result. (The deviation's
        // panel sets its colour range in the frames it is drawn in, so not for every page.)
        bool savesSettings = false;
    };

    // A part in `unit` holding the scan, looked at from above.
    hostsim::Document* PartWithBall(int unit) {
        hostsim::Document* part = NewPart("Part", unit);
        const float perMetre = unit == host::kUnitMetre ? 1.0f : 1000.0f;  // the file's numbers
        LMX::LMXMesh ball = Sphere(kRadius * perMetre);
        for (LMX::Vec3& v : ball.vertices) v = v + kCentre * perMetre;
        EXPECT_NE(AddMeshInPartUnits(part, "Scan", ball), nullptr);
        LookAt(kCentre, {0, 0, -1}, {0, 1, 0}, 0.3);
        return part;
    }
    void Run(const Step& step, bool frames) {
        switch (step.kind) {
            case Step::kNumber: app->SetNumber(step.control, step.value); break;
            case Step::kPress: app->PressButton(step.control); break;
            case Step::kCombo: app->SelectComboItem(step.control, int(step.value)); break;
            case Step::kCheck: app->SetCheckbox(step.control, step.value != 0); break;
            case Step::kTab: app->ClickTab(step.control); break;
            case Step::kPick: ClickAt(kPicks[int(step.value)]); return;  // a pick runs its own frames
        }
        if (frames) {
            ASSERT_TRUE(app->RunFrame());
            Idle();
        }
    }
    // What the part keeps of the steps: its features and its mesh file as a save writes them, its
    // clip sphere, what the user was told and (for a page that saves settings) the settings file.
    std::string Outcome(hostsim::Document* part, const std::string& folder, size_t toldBefore, bool settings) {
        const std::filesystem::path dir = tempDir() / folder;
        std::filesystem::create_directories(dir);
        const std::filesystem::path file = dir / "Part.part";
        app->SaveDocument(part, file);
        std::string out;
        const json saved = json::parse(ReadFileText(file));
        for (const json& feature : saved.at("features")) out += feature.dump() + "\n";
        LMX::StreamHolder holder;
        std::filesystem::path meshFile = file;
        meshFile.replace_extension(".lxb");
        if (holder.Open(meshFile.string(), std::ios::in | std::ios::binary)) {
            std::vector<std::unique_ptr<LMX::LMXMeshExt>> made;
            std::vector<LMX::LMXMeshExt*> meshes;
            std::string text;
            LMX::ReadLXBFile(
                &holder, [&] { return made.emplace_back(std::make_unique<LMX::LMXMeshExt>()).get(); }, meshes, text);
            for (const LMX::LMXMeshExt* m : meshes) {
                out += m->name + " t " + Hex(m->translation.x) + " " + Hex(m->translation.y) + " " +
                       Hex(m->translation.z) + " r " + Hex(m->rotation.x) + " " + Hex(m->rotation.y) + " " +
                       Hex(m->rotation.z) + " " + Hex(m->rotation.w) + " nV " + std::to_string(m->vertices.size()) +
                       " nF " + std::to_string(m->faces.size()) + "\n";
                const std::string_view bytes(reinterpret_cast<const char*>(m->vertices.data()),
                                             m->vertices.size() * sizeof(LMX::Vec3));
                out += "vertices #" + std::to_string(std::hash<std::string_view>()(bytes)) + "\n";
            }
            out += text + "\n";
        }
        const KLV::CSwDocument* tracked = Tracked(part);
        if (tracked && tracked->clipSphere.enabled)
            out += "clip sphere " + Hex(tracked->clipSphere.center.x) + " " + Hex(tracked->clipSphere.center.y) + " " +
                   Hex(tracked->clipSphere.center.z) + " r " + Hex(tracked->clipSphere.radius) + "\n";
        const auto& told = app->Notifications();
        for (size_t i = toldBefore; i < told.size(); ++i) out += "told: " + com::Utf16ToUtf8(told[i].message) + "\n";
        if (settings && std::filesystem::exists(SettingsFile())) out += ReadFileText(SettingsFile());
        return out;
    }
    // The case's steps on a new part, then OK; what the part keeps.
    std::string RunCase(const Case& c, int unit, bool frames) {
        hostsim::Document* part = PartWithBall(unit);
        c.open(part);
        Idle();
        const size_t told = app->Notifications().size();
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.control);
            Run(step, frames);
        }
        app->ClosePage(true);
        EXPECT_TRUE(app->RunFrame());
        Idle();
        if (frames && c.asked) c.asked(part);
        const std::string outcome = Outcome(part, frames ? "frames" : "none", told, c.savesSettings);
        app->CloseDocument(part);
        return outcome;
    }
    // Each case in a millimetre and a metre part: with frames, without, and (where the case says
    // nothing of what was asked) with OK alone.
    void RunCases(const std::vector<Case>& cases) {
        Connect();
        // Every run starts from the same settings (an OK may save some).
        const KLV::KLVSettings settings = KLV::KLVSettings::Instance();
        const bool hadFile = std::filesystem::exists(SettingsFile());
        const std::string file = hadFile ? ReadFileText(SettingsFile()) : std::string();
        auto run = [&](const Case& c, int unit, bool frames) {
            KLV::KLVSettings::Instance() = settings;
            if (hadFile)
                WriteFileText(SettingsFile(), file);
            else
                std::filesystem::remove(SettingsFile());
            return RunCase(c, unit, frames);
        };
        for (const int unit : {host::kUnitMillimetre, host::kUnitMetre}) {
            SCOPED_TRACE(unit == host::kUnitMetre ? "metres" : "millimetres");
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                const std::string withFrames = run(c, unit, true);
                const std::string without = run(c, unit, false);
                EXPECT_EQ(FirstDifference(without, withFrames), "") << "without frames the steps gave another result";
                if (!c.asked) {
                    // The steps changed what OK keeps: the page with OK alone keeps something else.
                    Case okAlone = c;
                    okAlone.steps.clear();
                    EXPECT_NE(run(okAlone, unit, true), withFrames) << "the steps changed nothing";
                }
            }
        }
    }

    // The page openers.
    void OpenCommand(const std::string& command) {
        ASSERT_EQ(app->RunCommand(command), com::S_OK);
        ASSERT_NE(app->OpenPage(), nullptr) << command << " opened no page";
    }
    std::function<void(hostsim::Document*)> Opens(const std::string& command) {
        return [this, command](hostsim::Document*) { OpenCommand(command); };
    }
    std::function<void(hostsim::Document*)> OpensWithScan(const std::string& command) {
        return [this, command](hostsim::Document* part) { OpenWith(part, command, {"Scan"}); };
    }

    // What the user asked for.
    std::function<void(hostsim::Document*)> PlaneAtZ(double z) {
        return [z](hostsim::Document* part) {
            const std::vector<hostsim::RefPlane*> planes = NewPlanes(part);
            ASSERT_EQ(planes.size(), 1u);
            EXPECT_NEAR(planes[0]->origin[2], z, 1e-6);
            EXPECT_NEAR(std::fabs(planes[0]->normal[2]), 1.0, 1e-6);
        };
    }
    static void NoPlane(hostsim::Document* part) { EXPECT_TRUE(NewPlanes(part).empty()); }
    // The 3D sketch's points and segments (none: no sketch).
    static std::function<void(hostsim::Document*)> Sketched(size_t points, size_t segments) {
        return [points, segments](hostsim::Document* part) {
            const std::vector<hostsim::Sketch*> sketches = Sketches3D(part);
            if (points == 0 && segments == 0) {
                EXPECT_TRUE(sketches.empty());
                return;
            }
            ASSERT_EQ(sketches.size(), 1u);
            EXPECT_EQ(sketches[0]->segments.size(), segments);
            if (segments == 0) {
                EXPECT_EQ(sketches[0]->points.size(), points);
            }
        };
    }
    // The scan's centre in the world (x), as the user placed it.
    std::function<void(hostsim::Document*)> ScanCentreX(float x) {
        return [this, x](hostsim::Document* part) {
            LMX::LMXEntity* scan = Mesh(part, "Scan");
            ASSERT_NE(scan, nullptr);
            const LMX::Vec3 c = LMX::Mat4TransformPoint(scan->mesh.GetModelMatrix(), scan->mesh.GetCenter());
            EXPECT_NEAR(c.x, x, 1e-6f);
        };
    }
    std::function<void(hostsim::Document*)> ClipSphereOf(std::vector<LMX::Vec3> points) {
        return [points](hostsim::Document* part) {
            const KLV::CSwDocument* tracked = Tracked(part);
            ASSERT_NE(tracked, nullptr);
            if (points.empty()) {
                EXPECT_FALSE(tracked->clipSphere.enabled);
                return;
            }
            const std::optional<LMX::GeometrySphere> fit = KLV::SphereThroughPoints(points);
            ASSERT_TRUE(fit);
            ASSERT_TRUE(tracked->clipSphere.enabled);
            // The picks land on the ball's facets, a little inside the exact points.
            EXPECT_NEAR(tracked->clipSphere.radius, fit->radius, 0.002f);
        };
    }
};

}  // namespace

TEST_F(PageOrderTest, PlaneCreateEntityMoveMeshAndClipSphereGiveTheSameResultWithOrWithoutFrames) {
    const int pickPoints = KLV::ePickPoints;
    const std::vector<Step> pickTool = {Choose("#0", pickPoints)};
    // The Plane page with its Pick Points tool chosen.
    auto planePicks = [this, pickPoints](hostsim::Document*) {
        OpenCommand("CreatePlane");
        app->SelectComboItem("#0", pickPoints);
    };
    const std::vector<Step> points = {Choose("Point", KLV::eCreatePoint)};
    const std::vector<Case> cases = {
        {"Plane: Manual tab, Point Z 5 mm, Size 50 mm, OK", Opens("CreatePlane"),
         {Tab("Manual"), Number("#2", 0.005), Number("#6", 0.05)}, PlaneAtZ(0.005)},
        {"Plane: Pick Points, three picks, OK", Opens("CreatePlane"), pickTool + Picks(3), nullptr},
        {"Plane: three picks, Manual tab, Z 30 mm, Size 50 mm, OK", planePicks,
         Picks(3) +
             std::vector<Step>{Tab("Manual"), Number("#3", 0), Number("#4", 0), Number("#5", 1), Number("#0", 0),
                               Number("#1", 0), Number("#2", 0.03), Number("#6", 0.05)},
         PlaneAtZ(0.03)},
        {"Plane: three picks, Clear All, OK", planePicks, Picks(3) + std::vector<Step>{Press("Clear All")}, NoPlane},
        {"Plane: two picks, Clear All, three picks, Undo Last, OK", planePicks,
         Picks(2) + std::vector<Step>{Press("Clear All")} + Picks(3) + std::vector<Step>{Press("Undo Last")}, nullptr},
        {"Create Entity: Point, three picks, Line, OK", Opens("CreateEntity"),
         points + Picks(3) + std::vector<Step>{Choose("Point", KLV::eCreateLine)}, Sketched(0, 1)},
        {"Create Entity: three picks, Undo Last, OK", Opens("CreateEntity"), points + Picks(3) + std::vector<Step>{Press("Undo Last")},
         Sketched(2, 0)},
        {"Create Entity: three picks, Clear All, OK", Opens("CreateEntity"), points + Picks(3) + std::vector<Step>{Press("Clear All")},
         Sketched(0, 0)},
        {"Create Entity: two picks, Clear All, a pick, OK", Opens("CreateEntity"),
         points + Picks(2) + std::vector<Step>{Press("Clear All"), Pick(3)}, Sketched(1, 0)},
        {"Move Mesh: X 10 mm, Rebase Mesh, X 5 mm, OK", OpensWithScan("MoveMesh"),
         {Number("#0", 0.01), Press("    Rebase Mesh"), Number("#0", 0.005)}, ScanCentreX(kCentre.x + 0.015f)},
        {"Move Mesh: Auto Center Mesh, X 5 mm, OK", OpensWithScan("MoveMesh"),
         {Press("    Auto Center Mesh"), Number("#0", 0.005)}, ScanCentreX(0.005f)},
        {"Move Mesh: Auto Center Mesh, Global, X 5 mm, Rebase Mesh, Y 3 mm, OK", OpensWithScan("MoveMesh"),
         {Press("    Auto Center Mesh"), Choose("#0", 1), Number("#0", 0.005), Press("    Rebase Mesh"), Number("#1", 0.003)},
         ScanCentreX(0.005f)},
        {"Clip Sphere: three picks, Clear All, OK", Opens("ClipSphere"), Picks(3) + std::vector<Step>{Press("Clear All")},
         ClipSphereOf({})},
        {"Clip Sphere: four picks, Undo Last, OK", Opens("ClipSphere"), Picks(4) + std::vector<Step>{Press("Undo Last")},
         ClipSphereOf({kPicks[0], kPicks[1], kPicks[2]})},
    };
    RunCases(cases);
}

TEST_F(PageOrderTest, EveryOtherPagesButtonsValuesAndOkGiveTheSameResultWithOrWithoutFrames) {
    const std::vector<Case> cases = {
        {"Edit Mesh: Scale X 2, Apply Scale, Scale X 3, Uniform Scale, Apply Scale, OK", OpensWithScan("EditMesh"),
         {Number("Scale X", 2), Press("Apply Scale"), Number("Scale X", 3), Tick("Uniform Scale", true),
          Press("Apply Scale")},
         nullptr},
        {"Edit Mesh: Decimate Option, radius, Apply, Scale Y 2, Apply Scale, OK", OpensWithScan("EditMesh"),
         {Choose("Decimate Option", 2), Press("Apply"), Number("Scale Y", 2), Press("Apply Scale")}, nullptr},
        {"Slice: Initial Offset 10 mm, Enable Multi Slice, Count 3, Spacing 5 mm, OK",
         [this](hostsim::Document* part) {
             app->ClearSelection(part);
             app->SelectFeature(part, "Top Plane");
             OpenCommand("Slice");
         },
         {Number("Initial Offset", 0.01), Tick("Enable Multi Slice", true), Number("Count", 3), Number("Spacing", 0.005)},
         nullptr},
        {"Mesh Info: Rendering Mode, Draw Mode, OK", OpensWithScan("MeshInfo"),
         {Choose("Rendering Mode", 3), Choose("Draw Mode", 2), Choose("Rendering Mode", 1)}, nullptr},
        {"Settings: Rendering Mode, Shader Mode, line width, OK", Opens("Settings"),
         {Choose("Rendering Mode", 1), Choose("Shader Mode", 3), Number("#0", 5), Choose("Rendering Mode", 2)}, nullptr,
         true},
        {"Deviation: Resolution, Launch Deviation, Resolution, OK",
         [this](hostsim::Document* part) {
             hostsim::Solid box;
             box.size = {0.08, 0.08, 0.08};
             app->AddBody(part, "Body", {box});
             OpenWith(part, "DeviationAnalysis", {"Scan"});
         },
         {Choose("Deviation Resolution", 1), Press("Launch Deviation"), Choose("Deviation Resolution", 2)},
         [this](hostsim::Document*) {
             // The deviation ran at the resolution chosen before the launch, and its page kept nothing.
             EXPECT_NE(LogText().find("Tessellated 1 meshes"), std::string::npos);
         }},
        {"Import: File Units, Center on Import, Generate Normals, OK",
         [this](hostsim::Document*) { StartImport({Tetra()}); },
         {Choose("File Units", 0), Tick("Center on Import", true), Tick("Generate Normals", true), Choose("File Units", 1)},
         nullptr, true},
    };
    RunCases(cases);
}
