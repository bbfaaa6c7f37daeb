#include "analysis/deviation_report.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "analysis/deviation_colorbar.h"
#include "analysis/deviation_panel.h"
#include "formats/image_file.h"
#include "support/temp_dir.h"

using namespace LMX;
namespace fs = std::filesystem;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

DeviationReport Sample() {
    DeviationReport r;
    r.referenceName = "Body";
    r.targetName = "Scan";
    r.date = "2024-05-01 10:20:30";
    r.stats.mean = 0.0123f;
    r.stats.stdDev = 0.5f;
    r.stats.min = -1.25f;
    r.stats.max = 2.0f;
    r.stats.count = 1234;
    r.values = {0.5f, kNaN, -0.25f};
    return r;
}

LMXImage Solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    LMXImage img;
    img.width = w;
    img.height = h;
    img.format = LMXImage::FormatCode(0, 4);
    img.pixels.resize(size_t(w) * h * 4);
    for (size_t i = 0; i < img.pixels.size(); i += 4) {
        img.pixels[i] = r, img.pixels[i + 1] = g, img.pixels[i + 2] = b, img.pixels[i + 3] = 255;
    }
    return img;
}

// The colour of pixel (x, y) of an RGBA image, top row first.
RGB8 At(const LMXImage& img, int x, int y) {
    const uint8_t* p = img.pixels.data() + (size_t(y) * img.width + size_t(x)) * 4;
    return {p[0], p[1], p[2]};
}

}  // namespace

TEST(DeviationReport, TemplateHoldsEveryPlaceholderAndTheStructure) {
    const std::string t = ReportTemplate();
    for (const char* p : {"%%Title%%", "%%MeshNameReference%%", "%%MeshNameTarget%%", "%%Date%%", "%%Notes%%", "%%Unit%%",
                          "%%Mean%%", "%%Std%%", "%%Max%%", "%%Min%%", "%%Count%%", "%%NominalMax%%",
                          "%%NominalMin%%", "%%EnableNominalAsym%%", "%%StepSize%%", "%%Steps%%", "%%MaxDistance%%",
                          "%%ScaleMax%%", "%%ScaleMin%%", "%%AboveCountEnabled%%", "%%AboveCountPass%%",
                          "%%AboveCountAbs%%", "%%AboveCountPerc%%", "%%AboveCountPercTH%%", "%%AboveAreaEnabled%%",
                          "%%AboveAreaPass%%", "%%AboveAreaAbs%%", "%%AboveAreaPerc%%", "%%AboveAreaPercTH%%",
                          "%%DeviationCheckEnabled%%", "%%DeviationCheckPass%%", "%%CallOutsCSV%%", "ReportContainer",
                          "NotesRow", "NotesValue", "AboveAreaTable", "AboveAreaHeader", "AboveAreaEnabledCell",
                          "OverallCheckRow", "HeaderRow", "CallOutsTitle", "CallOutsContainer",
                          "Images/Lumeno-Logo.svg", "Images/Deviation.png", "Images/DeviationColorbar.png"})
        EXPECT_NE(t.find(p), std::string::npos) << p;
    // Everything is replaced; "%%Notes%%" stands twice (cell and script) and goes in both places.
    const std::string filled = FillReportTemplate(t, Sample());
    EXPECT_EQ(filled.find("%%"), std::string::npos);
    EXPECT_NE(ReportLogo().find("<svg"), std::string::npos);
}

TEST(DeviationReport, ValuesChecksAndCallouts) {
    DeviationReport r = Sample();
    // Both checks disabled: dashes, and the page hides the area column and the overall row.
    std::string text = FillReportTemplate(
        "[%%AboveCountAbs%%|%%AboveCountPerc%%|%%AboveCountPercTH%%|%%AboveCountPass%%|%%AboveAreaAbs%%|"
        "%%AboveAreaPass%%|%%AboveCountEnabled%%|%%DeviationCheckEnabled%%|%%DeviationCheckPass%%|%%CallOutsCSV%%]",
        r);
    EXPECT_EQ(text, "[-|-|-|-|-|-|False|False|-|]");

    r.checks.count = {25, 12.5f, 20, true};
    r.checks.area = {0, kNaN, 5, true};
    text = FillReportTemplate(
        "%%AboveCountAbs%%|%%AboveCountPerc%%|%%AboveCountPercTH%%|%%AboveCountPass%%|%%AboveAreaPerc%%|"
        "%%AboveAreaPass%%|%%DeviationCheckEnabled%%|%%DeviationCheckPass%%",
        r);
    // A NaN area percent shows "-" and never passes.
    EXPECT_EQ(text, "25|12.500%|20.000%|True|-|False|True|False");

    r.stats.mean = kNaN;
    text = FillReportTemplate("%%Mean%%|%%Std%%|%%Min%%|%%Max%%|%%Count%%|%%Steps%%|%%ScaleMax%%|%%ScaleMin%%|"
                              "%%EnableNominalAsym%%|%%MeanAbs%%",
                              r);
    EXPECT_EQ(text, "-|0.500000|-1.250000|2.000000|1234|5|0.250000|-0.250000|false|-");

    r.callouts = {{1.5f, kNaN, -2, 0, 7}, {0, 0, 0, 1, 8}, {0, 0, 0, 99, 9}};
    EXPECT_EQ(BuildCalloutsCsv(r.callouts, r.values),
              "#,X,Y,Z,Deviation\n0,1.500000,NAN,-2.000000,0.500000\n1,0.000000,0.000000,0.000000,NAN\n"
              "2,0.000000,0.000000,0.000000,0.000000\n");
    EXPECT_EQ(BuildCalloutsCsv({}, r.values), "");
}

TEST(DeviationReport, NamesFromFilesAreTextNotMarkupNorPlaceholders) {
    DeviationReport r = Sample();
    r.referenceName = "<script>alert('x')</script>";
    r.targetName = "Part $& \"1\" %%Mean%% <b>%%MeshNameTarget%%</b> 5%%";
    r.title = "%%MeshNameReference%%%%Count%%";
    const std::string text = FillReportTemplate(ReportTemplate(), r);
    EXPECT_NE(text.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(text.find("<script>alert"), std::string::npos);
    // Placeholders inside names stay as they were typed; only the template's own are filled.
    EXPECT_NE(text.find("Part $&amp; &quot;1&quot; %%Mean%% &lt;b&gt;%%MeshNameTarget%%&lt;/b&gt; 5%%"),
              std::string::npos);
    EXPECT_NE(text.find("<h1>%%MeshNameReference%%%%Count%%</h1>"), std::string::npos);
    EXPECT_NE(text.find("<td>Mean</td><td>0.012300</td>"), std::string::npos);
}

TEST(DeviationReport, EachPlaceholderIsFilledOnceInOnePass) {
    const ReportFields fields{{"A", "%%B%%"}, {"B", "b"}, {"Empty", ""}};
    const std::pair<const char*, const char*> cases[] = {
        {"%%A%%|%%B%%", "%%B%%|b"},            // a filled text is never searched again
        {"%%B%%%%B%%%%A%%", "bb%%B%%"},        // adjacent placeholders
        {"%%%B%%", "%b"},                      // a stray '%' before one
        {"100%% and %%B%%", "100%% and b"},    // a lone mark before a placeholder
        {"%%Unknown%% %%B", "%%Unknown%% %%B"},  // unknown names and an unclosed mark stay
        {"[%%Empty%%]%%", "[]%%"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(FillPlaceholders(in, fields), out);
    }
}

// A plate measured in metres, shown in a document in millimetres: the report reads like the panel.
TEST(DeviationReport, LengthsReadAsThePanelShowsThemAndNameItsUnit) {
    ResetDeviationForTesting();
    DeviationState& state = GetDeviationState();
    state.displayed = {-2.9e-4f, -1.1e-4f, -3e-5f, 0.0f, 4e-5f, 1.5e-4f, 3.22e-4f, kNaN};
    state.primary = state.displayed;
    ASSERT_TRUE(ComputeDeviationStats(state.displayed, state.stats, 1e-3f));
    state.callouts = {{0.01f, 0.02f, 0.003f, 6, 0}};
    DeviationSettings& s = GetDeviationSettings();
    s.AutoScale = false;
    s.MaxDistance = 1e-3f;
    s.StepSize = 1e-4f;
    s.Steps = 5;
    s.NominalMax = 5e-5f;
    s.NominalMin = -5e-5f;
    SetDeviationUnitScale(0.001f);

    const DeviationReport r = CurrentDeviationReport();
    // Mean, Std, Max and Min as the panel's table shows them.
    const std::string panel = DeviationStatsTableText();
    const std::string report = FillReportTemplate("Mean\t%%Mean%%\nStd\t%%Std%%\nMax\t%%Max%%\nMin\t%%Min%%\n", r);
    EXPECT_EQ(panel.substr(0, report.size()), report);
    EXPECT_EQ(report, "Mean\t0.012\nStd\t0.193\nMax\t0.322\nMin\t-0.290\n");
    // The scale in the same unit, the unit named, and callouts in it too.
    EXPECT_EQ(FillReportTemplate("%%Unit%%|%%StepSize%%|%%Steps%%|%%ScaleMax%%|%%ScaleMin%%|%%NominalMax%%|"
                                 "%%NominalMin%%|%%MaxDistance%%|%%MeanAbs%%|%%Count%%",
                                 r),
              "mm|0.100|5|0.500|-0.500|0.050|-0.050|1.000|0.135|7");
    EXPECT_EQ(BuildCalloutsCsv(r.callouts, r.values, r.settings.unitScale),
              "#,X,Y,Z,Deviation\n0,10.000,20.000,3.000,0.322\n");
    const std::string page = FillReportTemplate(ReportTemplate(), r);
    EXPECT_NE(page.find("<td>Unit</td><td>mm</td>"), std::string::npos);
    EXPECT_NE(page.find("Statistics (mm)"), std::string::npos);
    ResetDeviationForTesting();
}

class DeviationReportFiles : public kelvane::test::TempDirTest {};

TEST_F(DeviationReportFiles, WritesThePageAndItsPicturesIntoNewFolders) {
    DeviationReport r = Sample();
    r.mapImage = Solid(8, 6, 255, 0, 0);
    r.colorbarImage = Solid(3, 6, 0, 0, 255);
    const fs::path page = tempDir() / "new" / "deeper" / "Report.html";
    ASSERT_TRUE(WriteDeviationReport(page.string(), r));
    EXPECT_NE(ReadText(page).find("Scan"), std::string::npos);
    const fs::path images = page.parent_path() / "Images";
    EXPECT_EQ(ReadText(images / "Lumeno-Logo.svg"), ReportLogo());
    for (const char* name : {"Deviation.png", "DeviationColorbar.png"}) {
        LMXImage back;
        ASSERT_TRUE(LoadImageFile((images / name).string(), back)) << name;
    }
    // A template of the caller's: only ".html" files, read whole.
    const fs::path custom = tempDir() / "mine.HTML";
    std::ofstream(custom) << "<p>%%MeshNameTarget%% %%Count%%</p>";
    ASSERT_TRUE(WriteDeviationReport((tempDir() / "b.html").string(), r, custom.string()));
    EXPECT_EQ(ReadText(tempDir() / "b.html"), "<p>Scan 1234</p>");
    EXPECT_FALSE(WriteDeviationReport((tempDir() / "c.html").string(), r, (tempDir() / "mine.txt").string()));
}

TEST_F(DeviationReportFiles, FileSystemFailuresAreFailuresNotExceptions) {
    const DeviationReport r = Sample();
    std::ofstream(tempDir() / "plain") << "x";
    // The folder would have to be made inside a file.
    EXPECT_FALSE(WriteDeviationReport((tempDir() / "plain" / "sub" / "r.html").string(), r));
    // The "Images" folder cannot be made: a file holds its name.
    fs::create_directories(tempDir() / "taken");
    std::ofstream(tempDir() / "taken" / "Images") << "x";
    EXPECT_FALSE(WriteDeviationReport((tempDir() / "taken" / "r.html").string(), r));
    // A missing template.
    EXPECT_FALSE(WriteDeviationReport((tempDir() / "d.html").string(), r, (tempDir() / "none.html").string()));
}

TEST(DeviationColorbarImage, CellsBandEndsAndHistogramInTheirColours) {
    DeviationSettings s;
    s.NominalMax = 0.025f;
    s.NominalMin = -0.025f;
    std::vector<RGB8> steps;
    std::vector<std::string> labels;
    BuildColorbarSteps(steps, labels, s.Steps, s.StepSize);
    std::vector<float> values(1000, 0.12f);  // one tall bar in the second positive step... and above
    values.push_back(kNaN);
    LMXImage img;
    ASSERT_TRUE(RenderColorbarImage(img, 260, 600, s, steps, labels, values));
    ASSERT_EQ(img.width, 260u);
    ASSERT_EQ(img.height, 600u);
    EXPECT_EQ(img.format, 24);
    const ColorbarLayout l = ComputeColorbarLayout(s, 0, 0, 260, 600, 16);
    const int x = int(l.barLeft + 2);
    EXPECT_EQ(At(img, x, int(l.CellY(0) + l.cell / 2)), (RGB8{255, 0, 0}));
    EXPECT_EQ(At(img, x, int(l.CellY(9) + l.cell / 2)), (RGB8{0, 0, 255}));
    EXPECT_EQ(At(img, x, int(l.top + 0.5f * 16)), kDeviationAbove);
    EXPECT_EQ(At(img, int((l.barLeft + l.barRight) / 2), int(l.mid)), kDeviationNominal);
    // The histogram's bar for 0.12 sits left of the bar at its height, in the map's colour.
    EXPECT_EQ(At(img, int(l.barLeft - 10), int(l.ValueY(0.12f, s.StepSize))), (RGB8{255, 127, 0}));
    // The background stays transparent.
    EXPECT_EQ(img.pixels[3], 0);
    // Nothing to draw: labels that do not match the steps.
    labels.pop_back();
    EXPECT_FALSE(RenderColorbarImage(img, 260, 600, s, steps, labels, values));
}
