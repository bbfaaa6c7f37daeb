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
#include "viewer/entity.h"

namespace KLV {

namespace {

constexpr const char* kTitle = "Auto-Align Meshes to Solids";
constexpr const char* kBusyText = "Aligning Meshes to Solids";
// Chord tolerance of the bodies' tessellation per unit of the largest scan diagonal.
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

// A share as a percentage with one decimal, rounded down: 100.0% only when every point is in.
std::string Percent(double share) {
    return LMX::ToFixedText(std::floor(std::clamp(share, 0.0, 1.0) * 1000.0) / 10.0, 1) + "%";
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
    bool ran = false;
    {
        LMX::BusyScope busy(kBusyText);
        Stopwatch clock;
        TessellateBodies(bodies.meshes, kToleranceFactor * diagonal, true);
        LMX::LogInfo("Tessellation took " + clock.Millis() + "ms");
        if (bodies.meshes.empty()) return;
        // Scans far from the bodies' size are left out of the run: their unit is wrong.
        for (LMX::LMXMeshExt* mesh : moving) {
            const float ratio = LMX::SizeRatio(*mesh, bodies.meshes);
            if (!LMX::SizesComparable(ratio)) wrongSize.push_back("'" + mesh->name + "' is " + LMX::SizeRatioText(ratio) + " the part");
        }
        clock.Restart();
        if (wrongSize.size() < moving.size())
            ran = LMX::LMXAlignTM().Run(results, moving, bodies.meshes, ApplyAcceptedAlignStep);
        LMX::LogInfo("Alignment took " + clock.Millis() + "ms");
    }
    bodies.Clear();

    // The fit of what was applied: the distances of the aligned scans' own points (all of them) to
    // the bodies, as each accepted step measured them, and the share within the run's band.
    LMX::SurfaceFit fit;
    size_t accepted = 0;
    for (const LMX::AlignStep& step : results)
        if (step.accepted && step.fit.inliers > 0) {
            fit.Add(step.fit);
            ++accepted;
        }
    std::string sizes;
    for (const std::string& text : wrongSize) sizes += (sizes.empty() ? "" : "; ") + text;
    if (!sizes.empty())
        sizes += wrongSize.size() == 1 ? ": check the File Units it was imported with." : ": check the File Units they were imported with.";
    // A run refused for where the bodies lie (their single-precision faces are coarser there than
    // the scans' noise) says so.
    float referenceStep = 0.0f;
    for (const LMX::AlignStep& step : results) referenceStep = std::max(referenceStep, step.referenceStep);
    if (referenceStep > 0) {
        const std::string far = std::string("the part lies too far from the origin for its faces to be measured to the ") +
                                (moving.size() == 1 ? "scan's" : "scans'") + " precision (its coordinates there are " +
                                DocumentLength(referenceStep) + " apart)";
        sizes = sizes.empty() ? far + "." : far + ". " + sizes;
    }
    if (!ran || accepted == 0) {
        ShowResult(sizes.empty() ? "No mesh was aligned." : "No mesh was aligned: " + sizes, kSeverityWarning);
    } else {
        std::string message = "RMSE: " + DocumentLength(fit.rmsAll) + " (" + Percent(fit.overlap) +
                              " of points within " + DocumentLength(fit.limit) + ")";
        if (accepted < moving.size())
            message += " (" + std::to_string(accepted) + " of " + std::to_string(moving.size()) + " meshes aligned)";
        if (!sizes.empty()) message += ". " + sizes;
        ShowResult(message, accepted < moving.size() ? kSeverityWarning : kSeveritySuccess);
    }
    RedrawActiveDocument();
}

}  // namespace KLV
