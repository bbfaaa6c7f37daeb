// Cross-section profiles: entities of kind eProfile in the main project that hold the section of
// another entity by a plane (the crossing segments of a mesh, or the slab points of a point cloud)
// as 2D plane coordinates with the plane frame as their model matrix. Also the small preview plot
// of a profile, the process-wide store of profile copies that a two-profile comparison fills, and
// the settings section "A1_LMXUICrossSections".
#pragma once

#include <array>
#include <string>
#include <vector>

#include <imgui.h>

#include "viewer/entity.h"
#include "framework/math.h"
#include "viewer/project.h"

namespace LMX {

// The name suffix of a profile and the plot's identifiers.
inline constexpr const char* kProfileSuffix = " (Profile)";
// Points of a point-cloud slab lie within this fraction of the source's bounding-box diagonal.
inline constexpr float kProfileSlabFraction = 0.001f;

// One profile per drawn primary source of the main project (the selected drawn ones, or every
// drawn one when none is selected), cut by the plane frame; entities of other kinds are passed
// over. Each new profile is named after its source plus " (Profile)", drawn with shader mode 6 and
// line width 3 (mesh segments) or 0 (slab points), uploaded, and reported by one toast: success,
// or "Creating Profile Fail" when the cut was empty (the profile is removed again). Without any
// source: one error toast "No Applicable Meshes".
void CreateProfilesFromPlane(const Mat4& frame);

// The project's entities that are drawn and selected; when there are none, every drawn one.
std::vector<LMXEntity*> GetProfileSourceMeshes(const LMXProject& project);

// The chart of a profile at the given size in the current ImGui window (equal axes, fitted, no
// decorations, the entity's colour). Nothing without a plot context, for a null entity or one that
// is not a profile.
void DrawProfilePreviewPlot(const LMXEntity* entity, ImVec2 size);

// One series from the (x, y) of the points: pairs as separate segments, or scattered points.
// Nothing for fewer than two points. Call between ImPlot::BeginPlot and EndPlot.
void PlotProfilePoints(const char* label, const std::vector<Vec3>& points, bool asSegments);

// A copy of a profile entity for the comparison store.
struct CrossSectionProfile {
    std::string name;
    Vec3 color{0, 0, 0};
    const LMXEntity* entity = nullptr;  // the source; not owned and never followed by the store
    LMXMeshExt mesh;
    std::vector<Vec2> points;  // (x, y) of the copied vertices, in vertex order

    // False, record unchanged, for a null entity or one that is not a profile.
    bool CopyFromEntity(const LMXEntity* source);
};

// Per-series arrays of the comparison plot; only emptied with the store.
class DeviationPlotData {
public:
    virtual ~DeviationPlotData() = default;
    // Reserves room for count elements in each of the four arrays.
    virtual void Reserve(size_t count);
    void Clear();

    std::vector<float> x, y, values, weights;
};

// The process-wide store of profile copies ("Show Cross Sections"): built at load, destroyed at
// unload.
struct CrossSectionPreviewStore {
    std::vector<CrossSectionProfile> profiles;
    std::vector<bool> shown;                    // one per profile, true when added
    std::vector<std::array<float, 4>> records;  // 16-byte records of the comparison
    DeviationPlotData plotData;
};
CrossSectionPreviewStore& CrossSectionPreviews();

// Appends one record per non-null entity (a record left at its defaults for a non-profile) and a
// shown flag for each. True when the list was not empty.
bool AddCrossSectionPreviews(const std::vector<LMXEntity*>& entities);
// Empties the records, the flags, the 16-byte records and the plot data.
void ClearCrossSectionPreviews();

// "Render_CrossSection_KeepAspectRatio" (default true).
bool& CrossSectionKeepAspectRatio();
// Binds the section's key; true.
bool LoadCrossSectionSettings();
// Builds the preview store and registers "A1_LMXUICrossSections" (load callback only); the
// library's load-time sequence calls it once.
void RegisterCrossSectionSettings();

}  // namespace LMX
