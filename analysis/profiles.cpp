/*
 * Cuts the project's drawn meshes and point clouds by a plane into new profile entities, draws a
 * profile as a small chart, and holds copies of profiles for comparison. The cutting step leaves
 * plane coordinates in a profile's vertices, so the plot and the copies read x and y and drop z. A
 * profile's line width also records its kind: above 0 the vertices are segment pairs, at 0 they
 * are loose points, and the preview chart chooses its series by that.
 */
#include "analysis/profiles.h"

#include <algorithm>
#include <cstdint>

#include "analysis/sections.h"
#include "framework/settings.h"
#include "framework/settings_sections.h"
#include "kits/plot/implot.h"
#include "viewer/toasts.h"

namespace LMX {

namespace {
constexpr int kProfileShaderMode = 6;
// Must stay above 0, or the preview would scatter the end points of a mesh section instead of
// joining them.
constexpr float kSegmentLineWidth = 3.0f;
}  // namespace

std::vector<LMXEntity*> GetProfileSourceMeshes(const LMXProject& project) {
    std::vector<LMXEntity*> sources = project.GetEntitiesByDrawAndSelected(true, true);
    if (sources.empty()) sources = project.GetEntitiesByDraw(true);
    return sources;
}

void CreateProfilesFromPlane(const Mat4& frame) {
    LMXProject& project = LMXProject::Global();
    // The sources are listed before the first profile is added, so the entities added in the loop
    // are not cut in turn.
    const std::vector<LMXEntity*> sources = GetProfileSourceMeshes(project);
    if (sources.empty()) {
        PushToast(Toast(eToastError, "No Applicable Meshes"));
        return;
    }
    for (LMXEntity* source : sources) {
        // Skipped without a toast: when every source is of another kind, the call ends silently.
        if (source == nullptr || source->type != ePrimary) continue;
        LMXEntity* profile = project.AddEntity(eMainList, nullptr);
        profile->type = eProfile;
        profile->SetShaderMode(kProfileShaderMode);
        profile->SetName(source->GetName() + kProfileSuffix);
        if (source->mesh.faces.empty()) {
            // The slab scales with the source: a cloud with a diagonal of 500 gets 0.5.
            SlicePointsByPlane(profile, frame, source, kProfileSlabFraction * source->mesh.GetDiagonal(), 0);
            profile->lineWidth = 0;
        } else {
            SliceMeshByPlane(profile, frame, source, 0);
            profile->lineWidth = kSegmentLineWidth;
        }
        profile->mesh.UpdateBoundingBox();
        profile->UploadMesh(profile->mesh);
        if (profile->mesh.vertices.empty()) {
            // The pointer is not used after the removal; the toast needs only fixed text.
            project.RemoveEntity(profile);
            PushToast(Toast(eToastError, "Creating Profile Fail"));
        } else {
            PushToast(Toast(eToastSuccess, "Creating Profile Success"));
        }
    }
}

void PlotProfilePoints(const char* label, const std::vector<Vec3>& points, bool asSegments) {
    if (points.size() < 2) return;
    std::vector<float> xs(points.size()), ys(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        xs[i] = points[i].x;
        ys[i] = points[i].y;
    }
    // ImPlot counts in int. The cap, 2147483646, is even, so a clamped series still ends on a
    // whole segment pair.
    const int n = int(std::min<size_t>(points.size(), size_t(INT32_MAX - 1)));
    // With the flag, six points draw three separate lines; without it they would be joined into
    // one run of five.
    if (asSegments)
        ImPlot::PlotLine(label, xs.data(), ys.data(), n, ImPlotLineFlags_Segments);
    else
        ImPlot::PlotScatter(label, xs.data(), ys.data(), n);
}

void DrawProfilePreviewPlot(const LMXEntity* entity, ImVec2 size) {
    if (entity == nullptr || entity->type != eProfile) return;
    constexpr ImPlotFlags flags = ImPlotFlags_NoTitle | ImPlotFlags_NoLegend | ImPlotFlags_NoMouseText |
                                  ImPlotFlags_NoInputs | ImPlotFlags_NoMenus | ImPlotFlags_Equal;
    // ImPlot wants EndPlot only after a BeginPlot that answered true, hence the early return.
    if (!ImPlot::BeginPlot("Profile##CrossSectionsPreview", size, flags)) return;
    constexpr ImPlotAxisFlags axis = ImPlotAxisFlags_NoDecorations | ImPlotAxisFlags_AutoFit;
    ImPlot::SetupAxes(nullptr, nullptr, axis, axis);
    // Holds for the next plotted item only, so it has to come right before the series.
    ImPlot::SetNextLineStyle(ImVec4(entity->color.x, entity->color.y, entity->color.z, 1.0f), IMPLOT_AUTO);
    const std::string label = entity->GetName() + "##PreviewMesh";
    PlotProfilePoints(label.c_str(), entity->mesh.vertices, entity->lineWidth > 0);
    ImPlot::EndPlot();
}

bool CrossSectionProfile::CopyFromEntity(const LMXEntity* source) {
    if (source == nullptr || source->type != eProfile) return false;
    entity = source;
    name = source->GetName();
    color = source->color;
    mesh = source->mesh;
    // A record filled before must not keep its earlier points.
    points.clear();
    points.reserve(mesh.vertices.size());
    for (const Vec3& v : mesh.vertices) points.push_back({v.x, v.y});
    return true;
}

void DeviationPlotData::Reserve(size_t count) {
    x.reserve(count);
    y.reserve(count);
    values.reserve(count);
    weights.reserve(count);
}

// The vectors keep their capacity, so room reserved earlier serves the next fill.
void DeviationPlotData::Clear() {
    x.clear();
    y.clear();
    values.clear();
    weights.clear();
}

CrossSectionPreviewStore& CrossSectionPreviews() {
    static CrossSectionPreviewStore store;
    return store;
}

bool AddCrossSectionPreviews(const std::vector<LMXEntity*>& entities) {
    CrossSectionPreviewStore& store = CrossSectionPreviews();
    for (const LMXEntity* e : entities) {
        if (e == nullptr) continue;
        store.profiles.emplace_back();
        store.profiles.back().CopyFromEntity(e);
        // Pushed even when the copy was refused, which keeps flag i with profile i.
        store.shown.push_back(true);
    }
    // Judges the list, not what was appended: a list of one null entity answers true.
    return !entities.empty();
}

void ClearCrossSectionPreviews() {
    CrossSectionPreviewStore& store = CrossSectionPreviews();
    store.profiles.clear();
    store.shown.clear();
    store.records.clear();
    store.plotData.Clear();
}

bool& CrossSectionKeepAspectRatio() {
    static bool keep = true;
    return keep;
}

bool LoadCrossSectionSettings() {
    SettingsStore::Instance().Bind(CrossSectionKeepAspectRatio(), "Render_CrossSection_KeepAspectRatio");
    return true;
}

void RegisterCrossSectionSettings() {
    // Called for its side effect: the static store is built on first call, so it exists from
    // registration on.
    CrossSectionPreviews();
    RegisterSettingsSection("A1_LMXUICrossSections", LoadCrossSectionSettings, nullptr);
}

}  // namespace LMX
