#include "analysis/deviation_report.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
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

std::string FromEmbedded(EmbeddedFile file) { return std::string(reinterpret_cast<const char*>(file.data), file.size); }

std::string Fixed(float value, int decimals) { return FormatFixed(value, decimals, "-"); }
std::string TrueFalse(bool value) { return value ? "True" : "False"; }

// UTF-8 text of a path and back.
std::string Utf8(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}
fs::path FromUtf8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

bool ReadWholeFile(const std::string& path, std::string& out) {
    std::ifstream in(FromUtf8(path), std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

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
    if (!folder.empty()) fs::create_directories(folder, ec);
    const bool ok = folder.empty() || fs::is_directory(folder, ec);
    if (!ok) LogError("WriteDeviationReport: cannot create folder '" + Utf8(folder) + "'");
    return ok;
}

}  // namespace

std::string ReportTemplate() { return FromEmbedded(ReportTemplateData()); }
std::string ReportLogo() { return FromEmbedded(ReportLogoData()); }

// ---- Filling the template ----------------------------------------------------------------------

void ReplaceAll(std::string& text, const std::string& placeholder, const std::string& value) {
    if (placeholder.empty()) return;
    std::string out;
    size_t from = 0;
    for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, from)) {
        out.append(text, from, at - from);
        out += value;
        from = at + placeholder.size();
    }
    if (from == 0) return;
    out.append(text, from, std::string::npos);
    text = std::move(out);
}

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

void FillReportHeader(std::string& text, const DeviationReport& r) {
    ReplaceAll(text, "%%Title%%", EscapeHtml(r.title));
    ReplaceAll(text, "%%MeshNameReference%%", EscapeHtml(r.referenceName));
    ReplaceAll(text, "%%MeshNameTarget%%", EscapeHtml(r.targetName));
    ReplaceAll(text, "%%Date%%", EscapeHtml(r.date));
    ReplaceAll(text, "%%Notes%%", EscapeHtml(r.notes));
}

void FillReportScale(std::string& text, const DeviationReport& r) {
    const DeviationSettings& s = r.settings;
    const int p = r.precision;
    ReplaceAll(text, "%%NominalMax%%", Fixed(s.NominalMax, p));
    ReplaceAll(text, "%%NominalMin%%", Fixed(s.NominalMin, p));
    ReplaceAll(text, "%%EnableNominalAsym%%", s.EnableNominalAsym ? "true" : "false");
    ReplaceAll(text, "%%StepSize%%", Fixed(s.StepSize, p));
    ReplaceAll(text, "%%Steps%%", std::to_string(s.Steps));
    ReplaceAll(text, "%%MaxDistance%%", Fixed(s.MaxDistance, p));
    const float scaleMax = float(s.Steps) * s.StepSize;
    ReplaceAll(text, "%%ScaleMax%%", Fixed(scaleMax, p));
    ReplaceAll(text, "%%ScaleMin%%", Fixed(-scaleMax, p));
}

void FillReportCheck(std::string& text, const std::string& prefix, const DeviationCheck& c, int absDecimals,
                     int precision) {
    ReplaceAll(text, "%%" + prefix + "Enabled%%", TrueFalse(c.enabled));
    ReplaceAll(text, "%%" + prefix + "Pass%%", c.enabled ? TrueFalse(c.threshold >= c.percent) : "-");
    ReplaceAll(text, "%%" + prefix + "Abs%%", FormatCheckValue(c.absolute, absDecimals, c.enabled, ""));
    ReplaceAll(text, "%%" + prefix + "PercTH%%", FormatCheckValue(c.threshold, precision, c.enabled, "%"));
    ReplaceAll(text, "%%" + prefix + "Perc%%", FormatCheckValue(c.percent, precision, c.enabled, "%"));
}

void FillReportChecks(std::string& text, const DeviationReport& r) {
    FillReportCheck(text, "AboveCount", r.checks.count, 0, r.precision);
    FillReportCheck(text, "AboveArea", r.checks.area, r.precision, r.precision);
    const bool any = r.checks.AnyEnabled();
    ReplaceAll(text, "%%DeviationCheckEnabled%%", TrueFalse(any));
    ReplaceAll(text, "%%DeviationCheckPass%%", any ? TrueFalse(r.checks.Passed()) : "-");
}

void FillReportStats(std::string& text, const DeviationReport& r) {
    const DeviationStats& s = r.stats;
    const int p = r.precision;
    ReplaceAll(text, "%%Mean%%", Fixed(s.mean, p));
    ReplaceAll(text, "%%Std%%", Fixed(s.stdDev, p));
    ReplaceAll(text, "%%Max%%", Fixed(s.max, p));
    ReplaceAll(text, "%%Min%%", Fixed(s.min, p));
    ReplaceAll(text, "%%Count%%", std::to_string(s.count));
    ReplaceAll(text, "%%MaxAbsUsed%%", Fixed(s.limit, p));
    ReplaceAll(text, "%%MeanAbs%%", Fixed(s.meanAbs, p));
    ReplaceAll(text, "%%RMSE%%", Fixed(s.rms, p));
    ReplaceAll(text, "%%PointsUsedPercentage%%", FormatFloat(s.fraction));
}

std::string BuildCalloutsCsv(const std::vector<DeviationCallout>& callouts, const std::vector<float>& values,
                             int decimals) {
    if (callouts.empty()) return {};
    std::string csv = "#,X,Y,Z,Deviation\n";
    for (size_t i = 0; i < callouts.size(); ++i) {
        const DeviationCallout& c = callouts[i];
        const float value = c.vertex < values.size() ? values[c.vertex] : 0.0f;
        csv += std::to_string(i);
        for (float v : {c.x, c.y, c.z, value}) csv += "," + FormatFixed(v, decimals, "NAN");
        csv += "\n";
    }
    return csv;
}

void FillReportCallouts(std::string& text, const DeviationReport& r) {
    ReplaceAll(text, "%%CallOutsCSV%%", BuildCalloutsCsv(r.callouts, r.values, r.precision));
}

std::string FillReportTemplate(const std::string& text, const DeviationReport& report) {
    std::string out = text;
    FillReportHeader(out, report);
    FillReportScale(out, report);
    FillReportChecks(out, report);
    FillReportStats(out, report);
    FillReportCallouts(out, report);
    return out;
}

// ---- Writing -----------------------------------------------------------------------------------

bool WriteDeviationReport(const std::string& path, const DeviationReport& report, const std::string& templatePath) {
    try {
        std::string tmpl;
        if (!templatePath.empty()) {
            if (!EqualsNoCase(GetExtension(templatePath), "html") || !ReadWholeFile(templatePath, tmpl)) return false;
        } else {
            tmpl = ReportTemplate();
        }
        if (tmpl.empty()) return false;
        const std::string text = FillReportTemplate(tmpl, report);
        const fs::path file = FromUtf8(path);
        const fs::path folder = file.parent_path();
        if (!EnsureFolder(folder) || !WriteText(file, text)) return false;
        const fs::path images = folder / kReportImageFolder;
        if (!EnsureFolder(images)) return false;
        bool ok = WriteText(images / kReportLogoFile, ReportLogo());
        for (const auto& [image, name] : {std::pair{&report.mapImage, kReportMapFile},
                                          std::pair{&report.colorbarImage, kReportColorbarFile}}) {
            if (image->width == 0 || image->height == 0) continue;
            ok = SaveImageFile(Utf8(images / name), *image) && ok;
        }
        if (!ok) LogError("WriteDeviationReport: the pictures of '" + path + "' could not all be written");
        return ok;
    } catch (const std::exception& e) {
        LogError(std::string("WriteDeviationReport: ") + e.what());
        return false;
    }
}

bool CaptureColorbarImage(LMXImage& image) {
    const DeviationState& state = GetDeviationState();
    const DeviationSettings& settings = GetDeviationSettings();
    return RenderColorbarImage(image, kReportColorbarWidth, kReportMapHeight, settings, state.colorbarSteps,
                               state.colorbarLabels, state.displayed);
}

bool ExportDeviationReport(const std::string& path) {
    if (!IsDeviationShown()) return false;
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
    bool ok = RenderEntityImage(report.mapImage, *state.map, kReportMapWidth, kReportMapHeight, Vec4{0, 0, 0, 0});
    CaptureColorbarImage(report.colorbarImage);
    ok = ok && WriteDeviationReport(path, report);
    PushToast(Toast(ok ? eToastSuccess : eToastError, "Deviation report export %s", ok ? "Success" : "Fail"));
    return ok;
}

}  // namespace LMX
