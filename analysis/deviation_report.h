// The HTML deviation report: a template built into the program whose placeholders ("%%Name%%")
// are replaced by the values of a report record, written to the chosen path, with an "Images"
// folder beside it holding the logo, a picture of the map and a picture of the colour bar.
// Lengths read as the panel shows them: in its displayed unit (settings.unitScale), which the page
// names. Texts that come from outside (mesh names, notes) are HTML-escaped and never filled in.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "analysis/deviation.h"
#include "framework/image.h"

namespace LMX {

struct DeviationReport {
    std::string title = "Deviation Report";
    std::string referenceName, targetName, date, notes;
    DeviationStats stats;
    std::vector<float> values;  // the displayed value of every map vertex (callouts read them)
    DeviationChecks checks{{0, 0, 0, false}, {0, 0, 0, false}};
    std::vector<DeviationCallout> callouts;
    DeviationSettings settings;  // its unitScale is the displayed unit of every length
    LMXImage mapImage, colorbarImage;
    int32_t precision = 3;  // decimals of percentages; lengths take their unit's (FormatDeviationLength)
};

// The folder and file names of the pictures beside the report.
inline constexpr const char* kReportImageFolder = "Images";
inline constexpr const char* kReportLogoFile = "Lumeno-Logo.svg";
inline constexpr const char* kReportMapFile = "Deviation.png";
inline constexpr const char* kReportColorbarFile = "DeviationColorbar.png";
// Size of the map picture.
inline constexpr int kReportMapWidth = 800;
inline constexpr int kReportMapHeight = 600;
inline constexpr int kReportColorbarWidth = 260;

// The built-in template and logo.
std::string ReportTemplate();
std::string ReportLogo();

// The record of the current deviation (names, statistics, values, checks, callouts, settings and
// the displayed unit), without its pictures.
DeviationReport CurrentDeviationReport();
// Writes the current deviation's report to path (false unless a deviation is shown) and shows a
// toast "Deviation report export Success" or "... Fail". Needs the GL context for the map picture.
bool ExportDeviationReport(const std::string& path);
// Writes the HTML (atomically) and the pictures. A template path must end in ".html"; without one
// the built-in template is used. False on any failure of the file system (nothing is thrown);
// empty pictures are not written.
bool WriteDeviationReport(const std::string& path, const DeviationReport& report, const std::string& templatePath = {});

// Placeholder names (without the percent signs) and the texts that replace them.
using ReportFields = std::map<std::string, std::string, std::less<>>;

// The template with every placeholder filled in one pass (see FillPlaceholders).
std::string FillReportTemplate(const std::string& text, const DeviationReport& report);
// The fields of each part of the page, added to fields.
void FillReportHeader(ReportFields& fields, const DeviationReport& report);
void FillReportScale(ReportFields& fields, const DeviationReport& report);
void FillReportChecks(ReportFields& fields, const DeviationReport& report);
void FillReportCheck(ReportFields& fields, const std::string& prefix, const DeviationCheck& check, int absDecimals,
                     int precision);
void FillReportStats(ReportFields& fields, const DeviationReport& report);
void FillReportCallouts(ReportFields& fields, const DeviationReport& report);
// One pass over text: each "%%Name%%" whose name is a field is replaced by the field's text, which
// is copied as it stands and never searched for placeholders; anything else is kept.
std::string FillPlaceholders(const std::string& text, const ReportFields& fields);
// "-" for a disabled check; otherwise the value fixed ("-" for NaN) with the unit appended.
std::string FormatCheckValue(float value, int decimals, bool enabled, const std::string& unit);
// "#,X,Y,Z,Deviation" and one line per callout (NaN as "NAN"); empty without callouts. Point and
// value are lengths in the displayed unit (unitScale, see FormatDeviationLength).
std::string BuildCalloutsCsv(const std::vector<DeviationCallout>& callouts, const std::vector<float>& values,
                             float unitScale = 1.0f);
std::string EscapeHtml(const std::string& text);

// The colour bar of the current deviation as a picture (rendered offscreen, not read from the
// screen); false when no colour bar exists.
bool CaptureColorbarImage(LMXImage& image);

}  // namespace LMX
