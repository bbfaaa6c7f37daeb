/*
 * Turns the current deviation result into an HTML report with its pictures. The state is first
 * copied into a DeviationReport, which is flattened into a map of named, already formatted texts;
 * these replace the %%name%% marks of a template. The filled page is written first, then the logo
 * and the images go into a subfolder beside it. ExportDeviationReport runs the whole path from the
 * live view, while WriteDeviationReport needs only a finished report and a target path.
 */
#include "analysis/deviation_report.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "analysis/deviation_colorbar.h"
#include "framework/atomic_file.h"
#include "formats/image_file.h"
#include "framework/paths.h"
#include "framework/stream_holder.h"
#include "framework/log.h"
#include "framework/text.h"
#include "viewer/font_data.h"
#include "viewer/offscreen.h"
#include "viewer/toasts.h"

namespace LMX {

EmbeddedFile ReportTemplateData();
EmbeddedFile ReportLogoData();

namespace {

namespace fs = std::filesystem;

// The size is passed explicitly, so zero bytes inside the data survive the copy; the logo needs
// this.
std::string FromEmbedded(EmbeddedFile file) { return std::string(reinterpret_cast<const char*>(file.data), file.size); }

// FormatCheckValue compares against this same "-" before it adds a unit, so the two must stay
// equal.
std::string Fixed(float value, int decimals) { return FormatFixed(value, decimals, "-"); }
std::string TrueFalse(bool value) { return value ? "True" : "False"; }

// UTF-8 text of a path and back.
std::string Utf8(const fs::path& p) {
    // u8string gives char8_t characters, which do not convert to std::string by themselves, hence
    // the copy. Going through UTF-8 keeps names outside the Windows code page intact.
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}
fs::path FromUtf8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

bool ReadWholeFile(const std::string& path, std::string& out) {
    // Binary mode keeps line ends and byte counts as they are on disk.
    std::ifstream in(FromUtf8(path), std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The callback's result tells WriteFileAtomically whether the content was written. The length is
// explicit, so the function serves binary data such as the logo as well as text.
bool WriteText(const fs::path& path, const std::string& text) {
    return WriteFileAtomically(Utf8(path), [&](StreamHolder& holder) {
        std::ostream* out = holder.OutputStream();
        if (out == nullptr) return false;
        out->write(text.data(), std::streamsize(text.size()));
        return bool(*out);
    });
}

// A folder that exists afterwards; file-system failures are logged, never thrown.
bool EnsureFolder(const fs::path& folder) {
    std::error_code ec;
    // A bare file name has an empty parent path, meaning the current folder: there is nothing to
    // create and the answer is true.
    if (!folder.empty()) fs::create_directories(folder, ec);
    // create_directories also returns false when the folder already exists, so is_directory
    // decides instead.
    const bool ok = folder.empty() || fs::is_directory(folder, ec);
    if (!ok) LogError("WriteDeviationReport: cannot create folder '" + Utf8(folder) + "'");
    return ok;
}

}  // namespace

std::string ReportTemplate() { return FromEmbedded(ReportTemplateData()); }
std::string ReportLogo() { return FromEmbedded(ReportLogoData()); }

// ---- Filling the template ----------------------------------------------------------------------

std::string FillPlaceholders(const std::string& text, const ReportFields& fields) {
    // Only the template is searched, never the inserted values, so a value containing "%%" is left
    // as it is. Example: in "%%%Mean%%" the first mark at 0 closes at 7 and gives the unknown name
    // "%Mean"; one '%' is copied and the search restarts at 1, where the name is "Mean". The
    // result is "%" followed by the value.
    static constexpr std::string_view kMark = "%%";
    const std::string_view view(text);
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    for (size_t at = view.find(kMark); at != std::string_view::npos; at = view.find(kMark, from)) {
        const size_t end = view.find(kMark, at + kMark.size());
        // A mark without a partner ends the search; the append after the loop copies it with the
        // rest of the text.
        if (end == std::string_view::npos) break;
        const auto field = fields.find(view.substr(at + kMark.size(), end - at - kMark.size()));
        if (field == fields.end()) {
            // Not a placeholder: keep this '%' and look again from the next character.
            out.append(view.substr(from, at + 1 - from));
            from = at + 1;
            continue;
        }
        out.append(view.substr(from, at - from));
        out += field->second;
        from = end + kMark.size();
    }
    out.append(view.substr(from));
    return out;
}

// Works in one pass, so the '&' of an entity it has just written is not escaped again: "a<b"
// becomes "a&lt;b". Text that is already escaped does get escaped a second time. Quotes are
// covered too, so the result also fits inside attribute values.
std::string EscapeHtml(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            case '`': out += "&#96;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string FormatCheckValue(float value, int decimals, bool enabled, const std::string& unit) {
    if (!enabled) return "-";
    std::string text = Fixed(value, decimals);
    if (text != "-") text += unit;
    return text;
}

// These texts can hold arbitrary characters, such as entity names, so each is escaped before it
// enters the HTML.
void FillReportHeader(ReportFields& f, const DeviationReport& r) {
    f["Title"] = EscapeHtml(r.title);
    f["MeshNameReference"] = EscapeHtml(r.referenceName);
    f["MeshNameTarget"] = EscapeHtml(r.targetName);
    f["Date"] = EscapeHtml(r.date);
    f["Notes"] = EscapeHtml(r.notes);
    f["Unit"] = EscapeHtml(DeviationUnitName(r.settings.unitScale));
}

void FillReportScale(ReportFields& f, const DeviationReport& r) {
    const DeviationSettings& s = r.settings;
    const auto length = [&](float value) { return FormatDeviationLength(value, s.unitScale, "-"); };
    f["NominalMax"] = length(s.NominalMax);
    f["NominalMin"] = length(s.NominalMin);
    f["EnableNominalAsym"] = s.EnableNominalAsym ? "true" : "false";
    f["StepSize"] = length(s.StepSize);
    f["Steps"] = std::to_string(s.Steps);
    f["MaxDistance"] = length(s.MaxDistance);
    // The scale is symmetric about zero even when the nominal band is not: 10 steps of 0.05 give
    // 0.5 and -0.5.
    const float scaleMax = float(s.Steps) * s.StepSize;
    f["ScaleMax"] = length(scaleMax);
    f["ScaleMin"] = length(-scaleMax);
}

void FillReportCheck(ReportFields& f, const std::string& prefix, const DeviationCheck& c, int absDecimals,
                     int precision) {
    f[prefix + "Enabled"] = TrueFalse(c.enabled);
    // Reaching the threshold still passes: with a threshold of 5, a percentage of 5 passes and 5.1
    // fails. A disabled check shows "-" rather than a verdict.
    f[prefix + "Pass"] = c.enabled ? TrueFalse(c.threshold >= c.percent) : "-";
    f[prefix + "Abs"] = FormatCheckValue(c.absolute, absDecimals, c.enabled, "");
    f[prefix + "PercTH"] = FormatCheckValue(c.threshold, precision, c.enabled, "%");
    f[prefix + "Perc"] = FormatCheckValue(c.percent, precision, c.enabled, "%");
}

void FillReportChecks(ReportFields& f, const DeviationReport& r) {
    // A count is a whole number and gets 0 decimals; the area uses the report's precision.
    FillReportCheck(f, "AboveCount", r.checks.count, 0, r.precision);
    FillReportCheck(f, "AboveArea", r.checks.area, r.precision, r.precision);
    const bool any = r.checks.AnyEnabled();
    f["DeviationCheckEnabled"] = TrueFalse(any);
    f["DeviationCheckPass"] = any ? TrueFalse(r.checks.Passed()) : "-";
}

void FillReportStats(ReportFields& f, const DeviationReport& r) {
    const DeviationStats& s = r.stats;
    const auto length = [&](float value) { return FormatDeviationLength(value, r.settings.unitScale, "-"); };
    f["Mean"] = length(s.mean);
    f["Std"] = length(s.stdDev);
    f["Max"] = length(s.max);
    f["Min"] = length(s.min);
    f["Count"] = std::to_string(s.count);
    f["MaxAbsUsed"] = length(s.limit);
    f["MeanAbs"] = length(s.meanAbs);
    f["RMSE"] = length(s.rms);
    f["PointsUsedPercentage"] = FormatFloat(s.fraction);
}

std::string BuildCalloutsCsv(const std::vector<DeviationCallout>& callouts, const std::vector<float>& values,
                             float unitScale) {
    // Without callouts the field is empty, with no header line either.
    if (callouts.empty()) return {};
    std::string csv = "#,X,Y,Z,Deviation\n";
    for (size_t i = 0; i < callouts.size(); ++i) {
        const DeviationCallout& c = callouts[i];
        // A vertex index beyond the values yields 0 instead of reading past the end. Rows are
        // numbered from 0, and the coordinates are converted to the displayed unit like the
        // deviation.
        const float value = c.vertex < values.size() ? values[c.vertex] : 0.0f;
        csv += std::to_string(i);
        for (float v : {c.x, c.y, c.z, value}) csv += "," + FormatDeviationLength(v, unitScale, "NAN");
        csv += "\n";
    }
    return csv;
}

void FillReportCallouts(ReportFields& f, const DeviationReport& r) {
    f["CallOutsCSV"] = BuildCalloutsCsv(r.callouts, r.values, r.settings.unitScale);
}

// The fill functions write different keys, so their order does not matter.
std::string FillReportTemplate(const std::string& text, const DeviationReport& report) {
    ReportFields fields;
    FillReportHeader(fields, report);
    FillReportScale(fields, report);
    FillReportChecks(fields, report);
    FillReportStats(fields, report);
    FillReportCallouts(fields, report);
    return FillPlaceholders(text, fields);
}

// ---- Writing -----------------------------------------------------------------------------------

bool WriteDeviationReport(const std::string& path, const DeviationReport& report, const std::string& templatePath) {
    try {
        std::string tmpl;
        if (!templatePath.empty()) {
            // The extension check ignores case but accepts only "html", so "htm" is refused.
            if (!EqualsNoCase(GetExtension(templatePath), "html") || !ReadWholeFile(templatePath, tmpl)) return false;
        } else {
            tmpl = ReportTemplate();
        }
        if (tmpl.empty()) return false;
        // The page is completed in memory before any folder or file is touched, so a template that
        // cannot be used leaves nothing on disk. Once the page is written, a later picture failure
        // returns false but leaves the page in place.
        const std::string text = FillReportTemplate(tmpl, report);
        const fs::path file = FromUtf8(path);
        const fs::path folder = file.parent_path();
        if (!EnsureFolder(folder) || !WriteText(file, text)) return false;
        const fs::path images = folder / kReportImageFolder;
        if (!EnsureFolder(images)) return false;
        bool ok = WriteText(images / kReportLogoFile, ReportLogo());
        // The pairs hold pointers, so the images are not copied.
        for (const auto& [image, name] : {std::pair{&report.mapImage, kReportMapFile},
                                          std::pair{&report.colorbarImage, kReportColorbarFile}}) {
            // A picture without pixels is skipped and does not count as a failure.
            if (image->width == 0 || image->height == 0) continue;
            // The save stands left of &&, so the second picture is still tried after the first has
            // failed.
            ok = SaveImageFile(Utf8(images / name), *image) && ok;
        }
        if (!ok) LogError("WriteDeviationReport: the pictures of '" + path + "' could not all be written");
        return ok;
    } catch (const std::exception& e) {
        LogError(std::string("WriteDeviationReport: ") + e.what());
        return false;
    }
}

// Uses the map picture's height, so both pictures in the report are equally tall.
bool CaptureColorbarImage(LMXImage& image) {
    const DeviationState& state = GetDeviationState();
    const DeviationSettings& settings = GetDeviationSettings();
    return RenderColorbarImage(image, kReportColorbarWidth, kReportMapHeight, settings, state.colorbarSteps,
                               state.colorbarLabels, state.displayed);
}

// Copies the values, so later changes to the view do not reach the report. Title, notes and
// pictures keep their defaults for the caller to fill; a missing entity leaves its name at the
// default.
DeviationReport CurrentDeviationReport() {
    const DeviationState& state = GetDeviationState();
    DeviationReport report;
    report.date = CurrentDateTimeString();
    if (state.reference) report.referenceName = state.reference->GetName();
    if (state.target) report.targetName = state.target->GetName();
    report.stats = state.stats;
    report.values = state.displayed;
    report.checks = GetDeviationChecks();
    report.callouts = state.callouts;
    report.settings = GetDeviationSettings();
    return report;
}

bool ExportDeviationReport(const std::string& path) {
    // Must come before state.map is dereferenced below. This early exit shows no toast.
    if (!IsDeviationShown()) return false;
    const DeviationState& state = GetDeviationState();
    DeviationReport report = CurrentDeviationReport();
    bool ok = RenderEntityImage(report.mapImage, *state.map, kReportMapWidth, kReportMapHeight, Vec4{0, 0, 0, 0});
    CaptureColorbarImage(report.colorbarImage);
    // If the map picture failed, nothing is written. The colour bar's result is not consulted.
    ok = ok && WriteDeviationReport(path, report);
    PushToast(Toast(ok ? eToastSuccess : eToastError, "Deviation report export %s", ok ? "Success" : "Fail"));
    return ok;
}

}  // namespace LMX
