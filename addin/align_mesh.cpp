#include "addin/align_mesh.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "addin/globals.h"
#include "addin/notification.h"
#include "addin/host_queries.h"
#include "addin/tessellation.h"
#include "framework/hooks.h"
#include "framework/length_units.h"
#include "framework/log.h"
#include "framework/text.h"
#include "pages/import_page.h"
#include "viewer/entity.h"

namespace KLV {

namespace {

constexpr const char* kTitle = "Auto-Align Meshes to Solids";
constexpr const char* kBusyText = "Aligning Meshes to Solids";
// Chord tolerance of the bodies' tessellation per unit of a scan's diagonal.
constexpr double kToleranceFactor = 0.005;

class Stopwatch {
public:
    std::string Millis() const {
        const auto d = std::chrono::steady_clock::now() - mStart;
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    }
    void Restart() { mStart = std::chrono::steady_clock::now(); }

private:
    std::chrono::steady_clock::time_point mStart = std::chrono::steady_clock::now();
};

// The body meshes, deleted on every path out.
struct BodyMeshes {
    std::vector<LMX::LMXMeshExt*> meshes;
    ~BodyMeshes() { Clear(); }
    void Clear() {
        for (LMX::LMXMeshExt* m : meshes) delete m;
        meshes.clear();
    }
};

// Significant digits of the lengths in the message.
constexpr int kLengthDigits = 3;

// A length in model units (metres) in the active document's unit, named: "0.0520 mm".
std::string DocumentLength(double metres) {
    const double unit = GetDocumentUnitScale();
    return LMX::FormatSignificant(metres / unit, kLengthDigits) + " " + LMX::LengthUnitName(unit);
}

// A direction in the document's axes, to two decimals: "(1.00, 0.00, 0.00)".
std::string DocumentDirection(LMX::Vec3 d) {
    std::string text = "(";
    for (int k = 0; k < 3; ++k) {
        const double v = std::round((&d.x)[k] * 100.0) / 100.0;
        text += (k ? ", " : "") + LMX::ToFixedText(v == 0 ? 0.0 : v, 2);
    }
    return text + ")";
}

// A point in model units (metres) in the active document's unit, to a hundredth of a millimetre
// or finer whatever its distance from the origin, named: "(12.00, -4.50, 0.00) mm".
std::string DocumentPoint(LMX::Vec3 p) {
    constexpr double kPointStep = 1e-5;  // metres
    const double unit = GetDocumentUnitScale();
    const int decimals = std::max(0, static_cast<int>(std::ceil(std::log10(unit / kPointStep) - 1e-9)));
    std::string text = "(";
    for (int k = 0; k < 3; ++k) text += (k ? ", " : "") + LMX::ToFixedText((&p.x)[k] / unit, decimals);
    return text + ") " + LMX::LengthUnitName(unit);
}

// A share as a percentage with one decimal, rounded down: 100.0% only when every point is in.
std::string Percent(double share) {
    return LMX::ToFixedText(std::floor(std::clamp(share, 0.0, 1.0) * 1000.0) / 10.0, 1) + "%";
}

// A scan whose size over the part's lies within this factor of the ratio of two File Units was
// most likely read in the wrong one: a whole scan's principal diagonal is within a few percent of
// the part's, a partial one smaller; a detail 12 or 20 times smaller than a millimetre part is no
// centimetre or inch scan.
constexpr double kUnitRatioSlack = 1.15;

// Whether a size ratio lies near the ratio between the unit the import page proposes (the
// document's own, else the millimetre) and another unit it offers, either way: the scan's numbers
// were in the one and were read in the other.
bool NearAUnitRatio(float ratio) {
    if (!(ratio > 0) || !std::isfinite(ratio)) return false;
    const double document = GetDocumentUnitScale();
    for (double read : {document, kFileUnits[kMillimetreUnit].metres}) {
        bool offered = false;
        for (const FileUnit& unit : kFileUnits) offered = offered || unit.metres == read;
        if (!offered) continue;
        for (const FileUnit& unit : kFileUnits) {
            if (unit.metres == read) continue;
            const double off = std::fabs(std::fabs(std::log(ratio)) - std::fabs(std::log(unit.metres / read)));
            if (off < std::log(kUnitRatioSlack)) return true;
        }
    }
    return false;
}

// Why a scan the size check left out is not aligned.
std::string SizeReason(const LMX::LMXMeshExt& mesh, float ratio) {
    std::string text = "'" + mesh.name + "' is " + LMX::SizeRatioText(ratio) + " the part";
    if (NearAUnitRatio(ratio)) return text + ": check the File Units it was imported with";
    return text + (ratio < 1 ? ": a scan under a tenth of the part's size cannot be placed on it"
                             : ": a part under a tenth of the scan's size cannot be placed in it");
}

// Why the run did not align a scan: what its best pose left off the part, against its noise.
std::string RefusalReason(const LMX::LMXMeshExt& mesh, const LMX::AlignStep* step) {
    const std::string name = "'" + mesh.name + "'";
    const bool normals = mesh.normals.size() == mesh.vertices.size();
    if (!step && !LMX::MeasureScan(mesh).usable) return name + " has no usable points";
    if (!normals) return name + " has no normals";
    if (!step) return name + " was not aligned";
    const LMX::SurfaceFit& fit = step->fit;
    if (fit.measured == 0 || !(fit.rmsAll >= 0)) return name + ": no pose brought it onto the part";
    const LMX::PartFit& part = step->partFit;
    // What the user can do where two poses fit alike.
    const std::string tellApart = ": add points on the features that tell the two poses apart";
    if (part.alikeTurn > 0)
        return name + ": its points lie on the part within their noise as well in a pose turned " +
               LMX::FormatSignificant(part.alikeTurn * 180.0 / M_PI, 3) +
               " degrees from its best: too few, or too evenly spread, to fix its pose" + tellApart;
    if (part.alikeMove > 0)
        return name + ": its points lie on the part within their noise as well in a pose moved " +
               DocumentLength(part.alikeMove) +
               (LMX::Dot(part.alikeAlong, part.alikeAlong) > 0 ? " along " + DocumentDirection(part.alikeAlong) : "") +
               " from its best: too few, or too evenly spread, to fix its pose" + tellApart;
    // What its points leave free, and where to probe.
    if (LMX::Dot(part.freeSlide, part.freeSlide) > 0)
        return name + ": its points leave its pose free to slide along " + DocumentDirection(part.freeSlide) +
               ": none of them lies on a face that stops that slide; add points on faces that face along it";
    if (LMX::Dot(part.freeTurn, part.freeTurn) > 0)
        return name + ": its points leave its pose free to turn about the axis along " +
               DocumentDirection(part.freeTurn) + " through " + DocumentPoint(part.freeTurnPoint) +
               ": none of them lies on a face that stops that turn; " +
               (part.heldOnRounds ? "add points on a flat, key or hole beside the round faces they lie on"
                                  : "add points on faces that face across that turn, away from its axis");
    if (part.placedElsewhere > 0 && part.elsewhereLeaves > 0) {
        std::string text = name + ": a pose moved " + DocumentLength(part.elsewhereMove);
        if (part.elsewhereTurn > 0)
            text += " (turned " + LMX::FormatSignificant(part.elsewhereTurn * 180.0 / M_PI, 3) + " degrees)";
        return text + " from its best puts on the part " + std::to_string(part.placedElsewhere) +
               " of its points that the best leaves off, and leaves off " + std::to_string(part.elsewhereLeaves) +
               " that the best puts on: parts of the scan lie on the part in different poses; register them to "
               "each other first";
    }
    if (part.placedElsewhere > 0) {
        std::string text = name + ": its best pose leaves " + std::to_string(part.placedElsewhere) +
                           (part.placedElsewhere == 1 ? " point" : " points") +
                           " off the part that a pose moved " + DocumentLength(part.elsewhereMove);
        if (part.elsewhereTurn > 0)
            text += " (turned " + LMX::FormatSignificant(part.elsewhereTurn * 180.0 / M_PI, 3) + " degrees)";
        return text + " from it puts on the part with its others: its points cannot tell which is right" + tellApart;
    }
    if (part.inside > 0)
        return name + ": in its best pose " + std::to_string(part.inside) +
               (part.inside == 1 ? " of its points lies" : " of its points lie") +
               " inside the part, behind its faces, where no scan of it can: a scan of another part, or of parts "
               "that do not agree";
    // The scan's own count, and the sample's where fewer were measured.
    const size_t count = mesh.selection.empty() ? mesh.vertices.size() : mesh.selection.size();
    const std::string of = part.measured < count ? " of " + std::to_string(part.measured) + " points sampled of its " +
                                                       std::to_string(count)
                                                 : " of its " + std::to_string(count) + " points";
    const std::string beside = part.other > 0 ? " (" + std::to_string(part.other) +
                                                    " more lie near it on another surface, a table or a fixture, "
                                                    "and are not the part's)"
                                              : "";
    if (fit.overlap >= LMX::kMinOverlap && part.Turned())
        return name + ": in its best pose more" + of + " lie on faces that face the other way than on the part's" +
               " (" + std::to_string(part.other) + " against " + std::to_string(part.points) + ")";
    if (fit.overlap >= LMX::kMinOverlap && !part.Holds()) {
        // Its points lie on the part within the faces' tolerance, yet not within their noise.
        std::string text = name + ": in its best pose the " + std::to_string(part.points) + of + " on the part" +
                           beside + " lie " + DocumentLength(part.rms) + " off it beyond the faces' tolerance (RMS), ";
        if (part.noise > 0)
            return text + LMX::FormatSignificant(part.rms / part.noise, 2) + " times their noise of " +
                   DocumentLength(part.noise);
        return text + "and their noise cannot be read from them: probe more points on each face, or on more faces";
    }
    std::string text = name + ": its best pose left " + Percent(1.0 - fit.overlap) + " of its points farther than " +
                       DocumentLength(fit.limit) + " from the part, RMS " + DocumentLength(fit.rmsAll);
    if (step->noise > 0)
        text += ", " + LMX::FormatSignificant(fit.rmsAll / step->noise, 2) + " times its noise of " +
                DocumentLength(step->noise);
    return text;
}

void ShowResult(const std::string& message, int severity) {
    if (!Globals().notification.notification) com::ThrowComError(com::E_POINTER, "no host notification");
    Notify(kTitle, message, severity, false);
    LMX::LogInfo(std::string(kTitle) + ": " + message);
}

}  // namespace

void ApplyAcceptedAlignStep(LMX::AlignStep* step) {
    if (step && step->accepted && step->mesh) step->mesh->SetModelMatrix(step->resultMatrix);
}

void AlignMeshesToSolids() {
    LMX::LogInfo("AlignMesh called.");
    const std::vector<LMX::LMXEntity*> selected = GetSelectedMeshes();
    if (selected.empty()) return;
    std::vector<LMX::LMXMeshExt*> moving;
    float diagonal = 0.0f;
    for (LMX::LMXEntity* entity : selected) {
        moving.push_back(&entity->mesh);
        diagonal = std::max(diagonal, entity->mesh.GetDiagonal());
    }

    BodyMeshes bodies;
    std::vector<LMX::AlignStep> results;
    std::vector<std::string> wrongSize;  // what is said of each scan refused for its size
    std::vector<const LMX::LMXMeshExt*> sizedOut;
    bool ran = false;
    double tolerance = 0.0;
    {
        LMX::BusyScope busy(kBusyText);
        Stopwatch clock;
        tolerance = kToleranceFactor * diagonal;
        TessellateBodies(bodies.meshes, tolerance, true);
        LMX::LogInfo("Tessellation took " + clock.Millis() + "ms");
        if (bodies.meshes.empty()) return;
        // Scans far from the bodies' size are left out of the run: their unit is wrong.
        std::vector<LMX::LMXMeshExt*> comparable;
        float finest = 0.0f;  // the smallest diagonal of a scan that is aligned
        for (LMX::LMXMeshExt* mesh : moving) {
            const float ratio = LMX::SizeRatio(*mesh, bodies.meshes);
            if (LMX::SizesComparable(ratio)) {
                comparable.push_back(mesh);
                const float d = mesh->GetDiagonal();
                if (d > 0 && (finest == 0 || d < finest)) finest = d;
                continue;
            }
            wrongSize.push_back(SizeReason(*mesh, ratio));
            sizedOut.push_back(mesh);
        }
        // The bodies are judged within their chord tolerance: it follows the smallest scan that is
        // aligned, so that each scan is judged within its own (a larger scan only gains finer
        // faces), never one left out for its size (a scan read in the wrong unit would make it as
        // many times coarser).
        if (finest > 0 && kToleranceFactor * finest < tolerance) {
            bodies.Clear();
            tolerance = kToleranceFactor * finest;
            TessellateBodies(bodies.meshes, tolerance, true);
            if (bodies.meshes.empty()) return;
        }
        clock.Restart();
        if (!comparable.empty())
            ran = LMX::LMXAlignTM().Run(results, comparable, bodies.meshes, ApplyAcceptedAlignStep,
                                        static_cast<float>(tolerance));
        LMX::LogInfo("Alignment took " + clock.Millis() + "ms");
    }
    bodies.Clear();

    // The fit of what was applied: the distances of the aligned scans' points within the run's band
    // to the bodies, as each accepted step measured them, and their share of all the points.
    LMX::SurfaceFit fit;
    size_t accepted = 0;
    std::string alignedNames;
    for (const LMX::AlignStep& step : results)
        if (step.accepted && step.fit.inliers > 0) {
            fit.Add(step.fit);
            ++accepted;
            alignedNames += (alignedNames.empty() ? "'" : ", '") + step.mesh->name + "'";
        }
    // Why each scan that was not aligned was not: its size, or what the run found.
    std::vector<std::string> reasons = wrongSize;
    // Scans refused for where the bodies lie (their single-precision faces are coarser there than
    // those scans' noise): said once for all of them when every scan was, else for each.
    float referenceStep = 0.0f;
    size_t tooFar = 0;
    for (const LMX::AlignStep& step : results)
        if (step.referenceStep > 0) {
            referenceStep = std::max(referenceStep, step.referenceStep);
            ++tooFar;
        }
    const bool allTooFar = tooFar > 0 && tooFar == moving.size();
    auto farReason = [](const std::string& whose, float step) {
        return "the part lies too far from the origin for its faces to be measured to " + whose +
               " precision (its coordinates there are " + DocumentLength(step) + " apart)";
    };
    if (allTooFar) reasons.insert(reasons.begin(), farReason(moving.size() == 1 ? "the scan's" : "the scans'", referenceStep));
    for (const LMX::LMXMeshExt* mesh : moving) {
        if (std::find(sizedOut.begin(), sizedOut.end(), mesh) != sizedOut.end()) continue;
        const LMX::AlignStep* step = nullptr;
        for (const LMX::AlignStep& s : results)
            if (s.mesh == mesh) step = &s;
        if (step && step->referenceStep > 0) {
            if (!allTooFar) reasons.push_back("'" + mesh->name + "': " + farReason("its", step->referenceStep));
            continue;
        }
        if (!step || !step->accepted) reasons.push_back(RefusalReason(*mesh, step));
    }
    std::string sizes;
    for (const std::string& text : reasons) sizes += (sizes.empty() ? "" : "; ") + text;
    if (!sizes.empty()) sizes += ".";
    if (!ran || accepted == 0) {
        ShowResult("No mesh was aligned: " + sizes, kSeverityWarning);
    } else {
        std::string message = "RMSE: " + DocumentLength(fit.rms) + " (" + Percent(fit.overlap) +
                              " of points within " + DocumentLength(fit.limit) + ")";
        if (accepted < moving.size())
            message += " (" + std::to_string(accepted) + " of " + std::to_string(moving.size()) + " meshes aligned: " +
                       alignedNames + ")";
        if (!sizes.empty()) message += ". " + sizes;
        ShowResult(message, accepted < moving.size() ? kSeverityWarning : kSeveritySuccess);
    }
    RedrawActiveDocument();
}

}  // namespace KLV
