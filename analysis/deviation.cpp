/*
 * Keeps the program's one deviation view: it measures how far a target mesh lies from a reference
 * mesh and shows the result as a coloured map with a pass or fail check. Two picks are copied into
 * input entities of the global project, so that the measuring works on copies and not on the
 * picked entities. CalculateDeviation then fills the map entity and the per-vertex distances, and
 * RefreshDeviationColors turns those distances into colours, colour bar and background colour.
 * Settings, checks and results live in three globals that these functions share. ClearDeviation
 * ends the view and gives the background and the project's visibility back.
 */
#include "analysis/deviation.h"

#include <algorithm>
#include <cmath>

#include "framework/hooks.h"
#include "framework/mesh_parallel.h"
#include "viewer/project.h"
#include "framework/settings.h"
#include "framework/settings_sections.h"
#include "viewer/gpu_pool.h"
#include "viewer/render.h"
#include "viewer/shaders.h"
#include "viewer/ui_state.h"

namespace LMX {

namespace {

// Stands for "no value", such as no background saved or nothing measured. NaN is unequal even to
// itself, so it has to be tested with std::isnan.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr const char* kSectionName = "A1_LMXUIDeviation";
constexpr const char* kMapName = "Deviation Map";
constexpr const char* kReferenceName = "Deviation Reference";
constexpr const char* kTargetName = "Deviation Target";
// The band of the check by area is a symmetric one as wide as the larger side; parts smaller than
// this share of the reference area are left out of it.
constexpr float kAreaRelativeMin = 0.01f;
// What the panel allows for the values that files can set.
constexpr int32_t kMinSteps = 2;
constexpr int32_t kMaxSteps = 10;

DeviationSettings gSettings;
DeviationChecks gChecks;
DeviationState gState;

// A single NaN component is enough to mean that no colour is saved; ClearDeviation writes four of
// them.
bool SavedBackground() {
    const Vec4& b = gState.savedBackground;
    return !std::isnan(b.x) && !std::isnan(b.y) && !std::isnan(b.z) && !std::isnan(b.w);
}

// One of the three deviation entities, when the global project still holds it.
bool IsOwnEntityAlive(const LMXEntity* entity) {
    // The pointer is only compared with the list entries and not followed, so it may belong to an
    // entity that has been deleted.
    if (entity == nullptr) return false;
    const auto& list = LMXProject::Global().processEntities;
    return std::find(list.begin(), list.end(), entity) != list.end();
}

// Takes the slot by reference and sets it to null when the entity is gone, so a test with Alive
// also drops the stale pointer it was given.
LMXEntity* Alive(LMXEntity*& entity) {
    if (!IsOwnEntityAlive(entity)) entity = nullptr;
    return entity;
}

// One filled array of the five is enough, which is weaker than what CalculateDeviation asks for:
// that also needs vertices on both sides.
bool HasData(const LMXEntity* e) {
    const LMXMeshExt& m = e->mesh;
    return !m.vertices.empty() || !m.faces.empty() || !m.normals.empty() || !m.colours.empty() ||
           !m.texcoords.empty();
}

// A point cloud draws as points; a mesh keeps the triangles of its buffers.
void ShowAsPointsWithoutFaces(LMXEntity* entity) {
    if (!entity->mesh.vertices.empty() && entity->mesh.faces.empty()) entity->SetDrawMode(eDrawPoints);
}

// Copies a pick into an input entity (or empties it without one).
void CopyPick(LMXEntity* input, LMXEntity* pick, const char* emptyName) {
    if (pick != nullptr) {
        input->mesh.CopyFrom(pick->mesh);
        input->color = pick->color;
        input->draw = pick->draw;
        input->locked = pick->locked;
        input->selected = pick->selected;
        input->lineWidth = pick->lineWidth;
        input->pointSize = pick->pointSize;
        // Only a profile keeps its type; a pick of another type becomes eProcess in the copy.
        input->type = pick->type == eProfile ? eProfile : eProcess;
    } else {
        input->mesh.AssignMesh(nullptr);
        input->mesh.name = emptyName;
    }
    // Runs for an emptied input too, so that the entity does not go on showing the mesh of an
    // earlier pick.
    input->UploadMesh(input->mesh);
    ShowAsPointsWithoutFaces(input);
}

// Changes the background of the renderer as a whole, which is why the former colour is kept in
// gState.savedBackground.
void SetBackground(Vec4 colour) { LMXRender::Instance().backgroundColor = colour; }

}  // namespace

// A disabled check has no say, so with both disabled the result is true. A share equal to the
// threshold passes: with a threshold of 5, 5 percent passes and 5.1 fails. The comparison is
// written as a negated >= because a NaN share makes >= false and so fails; a plain "percent >
// threshold" would let NaN pass.
bool DeviationChecks::Passed() const {
    if (count.enabled && !(count.threshold >= count.percent)) return false;
    if (area.enabled && !(area.threshold >= area.percent)) return false;
    return true;
}

// The three getters hand out the live globals. A change made through them recolours nothing by
// itself; RefreshDeviationColors has to be called afterwards.
DeviationSettings& GetDeviationSettings() { return gSettings; }
DeviationChecks& GetDeviationChecks() { return gChecks; }
DeviationState& GetDeviationState() { return gState; }

// ---- Settings ----------------------------------------------------------------------------------

bool ClampDeviationSettings() {
    // Copies from before the corrections, compared at the end to tell the caller whether anything
    // was changed.
    const DeviationSettings before = gSettings;
    const DeviationChecks checksBefore = gChecks;
    const DeviationSettings defaults;
    // Pulls the count to the nearer end of the range: 1 becomes 2 and 50 becomes 10.
    gSettings.Steps = std::clamp(gSettings.Steps, kMinSteps, kMaxSteps);
    // NaN and infinity carry no usable intent and get the default, while a zero or negative size
    // becomes a tiny positive one, so the step size is above zero from here on.
    if (!std::isfinite(gSettings.StepSize))
        gSettings.StepSize = defaults.StepSize;
    else if (!(gSettings.StepSize > 0))
        gSettings.StepSize = 1e-4f;
    if (!std::isfinite(gSettings.NominalMax)) gSettings.NominalMax = defaults.NominalMax;
    if (!std::isfinite(gSettings.NominalMin)) gSettings.NominalMin = defaults.NominalMin;
    if (!std::isfinite(gSettings.MaxDistance) || gSettings.MaxDistance < 0) gSettings.MaxDistance = 0;
    // NaN is tested first because std::clamp would return it unchanged. Infinity needs no such
    // test, as it is clamped to 100.
    auto percent = [](float& p, float fallback) { p = std::isnan(p) ? fallback : std::clamp(p, 0.0f, 100.0f); };
    percent(gChecks.count.threshold, DeviationChecks{}.count.threshold);
    percent(gChecks.area.threshold, DeviationChecks{}.area.threshold);
    // Two NaNs are unequal under ==, which would report a change for a value that was NaN before
    // and still is.
    auto same = [](float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    return !(before.Steps == gSettings.Steps && same(before.StepSize, gSettings.StepSize) &&
             same(before.NominalMax, gSettings.NominalMax) && same(before.NominalMin, gSettings.NominalMin) &&
             same(before.MaxDistance, gSettings.MaxDistance) &&
             same(checksBefore.count.threshold, gChecks.count.threshold) &&
             same(checksBefore.area.threshold, gChecks.area.threshold));
}

bool LoadDeviationSettings() {
    SettingsStore& store = SettingsStore::Instance();
    store.Bind(gSettings.NominalMax, "Deviation_NominalMax");
    store.Bind(gSettings.NominalMin, "Deviation_NominalMin");
    store.Bind(gSettings.EnableNominalAsym, "Deviation_EnableNominalAsym");
    store.Bind(gSettings.StepSize, "Deviation_StepSize");
    store.Bind(gSettings.Steps, "Deviation_Steps");
    store.Bind(gSettings.MaxDistance, "Deviation_MaxDistance");
    store.Bind(gSettings.AutoScale, "Deviation_AutoScale");
    store.Bind(gState.renderOnReference, "Deviation_RenderOnReference");
    store.Bind(gState.settingsTreeNodeOpen, "Deviation_SettingsTreeNodeOpen");
    store.Bind(gChecks.area.enabled, "Deviation_CheckByArea");
    store.Bind(gChecks.count.enabled, "Deviation_CheckByCount");
    store.Bind(gChecks.area.threshold, "Deviation_CheckByAreaPerc");
    store.Bind(gChecks.count.threshold, "Deviation_CheckByCountPerc");
    // Values from a file can be out of range or NaN, so they are corrected once all of them are
    // bound. Whether a correction was needed is not passed on.
    ClampDeviationSettings();
    return true;
}

void RegisterDeviationSettings() {
    RegisterSettingsSection(kSectionName, LoadDeviationSettings, ClearDeviation);
}

// ---- Inputs and entities -----------------------------------------------------------------------

bool IsEntityInProject(const LMXEntity* entity, const LMXProject* project) {
    if (entity == nullptr || project == nullptr) return false;
    const auto& list = project->entities;
    // The list holds base class pointers, hence the cast. The entity itself is only compared, but
    // the project is read, so it must be null or still exist.
    return std::find(list.begin(), list.end(), static_cast<const LMXEntityBase*>(entity)) != list.end();
}

// The pick is checked at each read, because the user's entity can be removed from its project at
// any time. When it is gone, the pick and its project are both forgotten and the caller gets null.
LMXEntity* GetDeviationReferencePick() {
    if (!IsEntityInProject(gState.referencePick, gState.referencePickProject))
        gState.referencePick = nullptr, gState.referencePickProject = nullptr;
    return gState.referencePick;
}

LMXEntity* GetDeviationTargetPick() {
    if (!IsEntityInProject(gState.targetPick, gState.targetPickProject))
        gState.targetPick = nullptr, gState.targetPickProject = nullptr;
    return gState.targetPick;
}

// The project is noted now, while the entity is known to exist: the later check must find the list
// to search without reading the entity. Null clears both.
void SetDeviationReferencePick(LMXEntity* entity) {
    gState.referencePick = entity;
    gState.referencePickProject = entity ? entity->project : nullptr;
}

void SetDeviationTargetPick(LMXEntity* entity) {
    gState.targetPick = entity;
    gState.targetPickProject = entity ? entity->project : nullptr;
}

void EnsureDeviationEntities() {
    if (Alive(gState.map) && Alive(gState.reference) && Alive(gState.target)) return;
    LMXProject& project = LMXProject::Global();
    // Hides the user's own entities behind the view; ClearDeviation makes the project visible
    // again.
    project.visible = false;
    // Saved once per view: a second save would keep the pass or fail colour of the view itself.
    if (!SavedBackground()) gState.savedBackground = LMXRender::Instance().backgroundColor;
    auto add = [&](LMXEntity*& slot, const char* name) {
        if (slot != nullptr) return;
        slot = project.AddEntity(eProcessList, nullptr);
        slot->SetName(name);
    };
    add(gState.map, kMapName);
    add(gState.reference, kReferenceName);
    add(gState.target, kTargetName);
}

// Copies the picks into the input entities, then shows the inputs and hides the map, which it
// returns. Without fresh, an input is copied again only when its pick differs from the last one or
// the input has no vertices, so a mesh edited in place is taken over only with fresh set.
LMXEntity* BuildDeviationInputs(bool fresh) {
    EnsureDeviationEntities();
    LMXEntity* referencePick = GetDeviationReferencePick();
    LMXEntity* targetPick = GetDeviationTargetPick();
    if (fresh || referencePick != gState.lastReferencePick || gState.reference->mesh.vertices.empty()) {
        gState.lastReferencePick = referencePick;
        CopyPick(gState.reference, referencePick, kReferenceName);
    }
    if (fresh || targetPick != gState.lastTargetPick || gState.target->mesh.vertices.empty()) {
        gState.lastTargetPick = targetPick;
        CopyPick(gState.target, targetPick, kTargetName);
    }
    gState.reference->draw = true;
    gState.target->draw = true;
    gState.map->draw = false;
    return gState.map;
}

bool SetDeviationInputs(LMXEntity* reference, LMXEntity* target) {
    EnsureDeviationEntities();
    SetDeviationReferencePick(reference);
    SetDeviationTargetPick(target);
    // Forces the copy, since the same entity may come with a changed mesh.
    BuildDeviationInputs(true);
    // Tells only that both input entities exist, even if they are empty; HasDeviationInputs also
    // looks for data.
    return Alive(gState.reference) && Alive(gState.target);
}

bool SelectDeviationInputs() {
    const LMXProject& project = LMXProject::Global();
    const std::vector<LMXEntity*> drawn = project.GetEntitiesByDraw(true);
    if (drawn.size() < 2) return false;
    const std::vector<LMXEntity*> selected = project.GetEntitiesByDrawAndSelected(true, true);
    LMXEntity* reference = drawn[0];
    LMXEntity* target = drawn[1];
    // With A, B and C drawn and none selected, A is the reference and B the target. Selecting only
    // C gives target C and reference A; selecting only A gives target A and reference B, so that
    // an entity is not compared with itself. With B and C selected, B is the reference and C the
    // target.
    if (selected.size() >= 2) {
        reference = selected[0];
        target = selected[1];
    } else if (selected.size() == 1) {
        target = selected[0];
        reference = target == drawn[0] ? drawn[1] : drawn[0];
    }
    EnsureDeviationEntities();
    SetDeviationReferencePick(reference);
    SetDeviationTargetPick(target);
    BuildDeviationInputs();
    return Alive(gState.reference) && Alive(gState.target);
}

bool HasDeviationInputs() {
    return Alive(gState.reference) && Alive(gState.target) && HasData(gState.reference) && HasData(gState.target);
}

// Goes by the data and not by the draw flag, so it stays true while ShowDeviationInputs has the
// map hidden. It demands one displayed value for each map vertex, which colouring relies on.
bool IsDeviationShown() {
    return Alive(gState.map) && !gState.map->mesh.vertices.empty() && !gState.primary.empty() &&
           gState.displayed.size() == gState.map->mesh.vertices.size();
}

// Switches between the inputs and the map without touching the results, so switching back needs no
// new calculation.
void ShowDeviationInputs(bool show) {
    if (Alive(gState.reference)) gState.reference->draw = show;
    if (Alive(gState.target)) gState.target->draw = show;
    if (Alive(gState.map)) gState.map->draw = !show;
}

// Zero, negative, NaN and infinite scales fall back to 1.
void SetDeviationUnitScale(float scale) { gSettings.unitScale = scale > 0 && std::isfinite(scale) ? scale : 1.0f; }
float GetDeviationUnitScale() { return gSettings.unitScale; }
void SetDeviationPanelMode(int32_t mode) { gState.panelMode = mode; }
int32_t GetDeviationPanelMode() { return gState.panelMode; }

// ---- Computing ---------------------------------------------------------------------------------

bool ComputeDeviation(DeviationStats& stats, std::vector<float>& primary, std::vector<float>& displayed,
                      LMXMeshExt& map, const LMXMeshExt& reference, const LMXMeshExt& target, bool autoScale,
                      bool renderOnReference) {
    // The map is emptied before measuring and overwritten by the calls below, so its name is kept
    // aside and put back on success and on failure.
    const std::string mapName = map.name;
    map = LMXMeshExt{};
    map.name = mapName;
    stats.Reset();
    const float limit = autoScale ? 0.0f : gSettings.MaxDistance;
    bool ok = ComputePointToMeshDistances(primary, map, reference, target, limit);
    // Each value weighs as much of the target's surface as its vertex stands for, so that the
    // statistics describe the surface, not how densely it happens to be triangulated (a point
    // cloud: every point the same). The areas are the target's own, taken before the map may
    // become the reference's copy: what is coloured never changes a statistic. A placement is
    // rigid, so the target's own coordinates give the areas it has where it is placed.
    std::vector<double> areas;
    if (ok) ComputeVertexAreas(areas, target);
    if (ok && gChecks.area.enabled) gChecks.area.percent = ComputeAreaAbovePercent(&reference, &target);
    if (ok && renderOnReference) {
        // Measures a second time with the roles swapped, which gives one value per reference
        // vertex and puts the result on the reference's shape. The first values stay in primary
        // for the statistics.
        ok = ComputePointToMeshDistances(displayed, map, target, reference, limit);
        // Swapping the roles turns the sign around: what is 0.2 seen from one mesh is -0.2 seen
        // from the other. Negating keeps the colours in the same sense as primary; NaN stays NaN.
        for (float& v : displayed) v = -v;
    } else {
        displayed = primary;
    }
    map.name = mapName;
    if (!ok) {
        // On failure the caller gets empty outputs and not half a result; the statistics were
        // already reset at the start.
        map = LMXMeshExt{};
        map.name = mapName;
        primary.clear();
        displayed.clear();
        return false;
    }
    ComputeDeviationStats(primary, areas, stats, kNaN);
    // Has to come before the colouring, which reads the same settings.
    if (autoScale) AutoScaleDeviation(gSettings, stats);
    // Colours go by vertex index, so a differing number of values cannot be coloured.
    if (displayed.size() != map.vertices.size()) return false;
    // The range has to fit what is on screen, so the smallest and largest values are taken from
    // the displayed distances. The other figures still describe primary.
    if (renderOnReference && stats.count > 0) {
        DeviationStats shown;
        if (ComputeDeviationStats(displayed, shown, kNaN)) {
            stats.min = shown.min;
            stats.max = shown.max;
        }
    }
    ColorizeDeviation(map.colours, displayed, gSettings);
    return true;
}

bool CalculateDeviation(LMXEntity* reference, LMXEntity* target) {
    BusyScope busy("Calculating Deviation");
    // Two given entities become the new picks. Otherwise both arguments are ignored and the
    // present picks are copied again; with no picks either, the input entities are used as they
    // stand.
    if (reference != nullptr && target != nullptr) {
        SetDeviationInputs(reference, target);
    } else if (GetDeviationReferencePick() != nullptr || GetDeviationTargetPick() != nullptr) {
        BuildDeviationInputs(true);
    }
    // The old result goes first, so that a run refused or failing below leaves no outdated map
    // behind.
    ClearDeviationResults();
    // Empty inputs are refused: they would give a map that measured nothing.
    if (!HasDeviationInputs() || gState.reference->mesh.vertices.empty() || gState.target->mesh.vertices.empty() ||
        !Alive(gState.map))
        return false;
    if (!ComputeDeviation(gState.stats, gState.primary, gState.displayed, gState.map->mesh, gState.reference->mesh,
                          gState.target->mesh, gSettings.AutoScale, gState.renderOnReference)) {
        ClearDeviationResults();
        return false;
    }
    // The number also rises in ClearDeviationResults, so a remembered value that differs means the
    // results have changed since.
    ++gState.generation;
    gState.map->mesh.UpdateBoundingBox();
    RefreshDeviationColors();
    gState.map->SetShaderMode(eShaderColor);
    ShowAsPointsWithoutFaces(gState.map);
    const bool shown = IsDeviationShown();
    // Inputs and map are drawn in turn, never together here; if the map cannot be shown, the
    // inputs stay visible.
    gState.reference->draw = !shown;
    gState.target->draw = !shown;
    gState.map->draw = shown;
    return true;
}

// Applies changed settings to distances that are already there, so no new measuring is needed. The
// colour bar and the check are brought up to date even when there is no map.
bool RefreshDeviationColors() {
    if (IsDeviationShown()) {
        ColorizeDeviation(gState.map->mesh.colours, gState.displayed, gSettings);
        gState.map->UploadMesh(gState.map->mesh);
    }
    BuildColorbarSteps(gState.colorbarSteps, gState.colorbarLabels, gSettings.Steps, gSettings.StepSize,
                       gSettings.unitScale);
    EvaluateDeviationCheck();
    return true;
}

bool EvaluateDeviationCheck() {
    // Starts from the view's own colour, so that the pass or fail colour of an earlier call
    // disappears when there is no result or no check is enabled.
    if (SavedBackground()) SetBackground(gState.savedBackground);
    if (!IsDeviationShown()) {
        gChecks.count.absolute = gChecks.count.percent = 0;
        gChecks.area.absolute = gChecks.area.percent = 0;
        return false;
    }
    const std::vector<float>& v = gState.primary;
    const float lo = gSettings.NominalMin, hi = gSettings.NominalMax;
    const size_t blocks = detail::BlockCount(v.size());
    // Each block counts into its own elements, so the threads need no lock and the total does not
    // depend on how many there are. The last block ends at v.size() and may be shorter.
    std::vector<uint64_t> valid(blocks, 0), inside(blocks, 0);
#pragma omp parallel for schedule(static) if (v.size() > detail::kParallelMin) num_threads(detail::ThreadCount())
    for (size_t b = 0; b < blocks; ++b) {
        const size_t end = std::min(v.size(), (b + 1) * detail::kBlock);
        for (size_t i = b * detail::kBlock; i < end; ++i) {
            // A vertex without a distance counts neither as inside nor as outside, and is left out
            // of the total as well.
            if (std::isnan(v[i])) continue;
            ++valid[b];
            // Both limits belong to the band; the comparison adds 1 or 0.
            inside[b] += lo <= v[i] && v[i] <= hi;
        }
    }
    uint64_t validCount = 0, insideCount = 0;
    for (size_t b = 0; b < blocks; ++b) validCount += valid[b], insideCount += inside[b];
    // The values outside the band: with 200 valid and 190 inside, absolute is 10 and percent is 5.
    gChecks.count.absolute = float(validCount - insideCount);
    // Nothing measured: NaN, which never passes.
    gChecks.count.percent = validCount > 0 ? gChecks.count.absolute * 100.0f / float(validCount) : kNaN;
    // True means that the check was evaluated, not that it passed. With no check enabled the
    // restored background stays.
    if (!gChecks.AnyEnabled()) return true;
    if (gChecks.area.enabled && std::isnan(gChecks.area.percent)) gChecks.area.percent = ComputeAreaAbovePercent();
    SetBackground(gChecks.Passed() ? kDeviationPassColor : kDeviationFailColor);
    return true;
}

float ComputeAreaAbovePercent(const LMXMeshExt* reference, const LMXMeshExt* target) {
    // A null argument falls back to the mesh of the matching input entity, while ComputeDeviation
    // passes its own meshes.
    if (reference == nullptr && Alive(gState.reference)) reference = &gState.reference->mesh;
    if (target == nullptr && Alive(gState.target)) target = &gState.target->mesh;
    if (reference == nullptr || target == nullptr || reference->vertices.empty() || target->vertices.empty())
        return kNaN;
    // With limits of -0.1 and 0.3 the larger size is 0.3, and -0.3 is handed on.
    const float limit = -std::max(std::fabs(gSettings.NominalMin), std::fabs(gSettings.NominalMax));
    LMXMeshExt working;
    float area = kNaN;
    return 100.0f * ComputeAreaFractionByDistance(working, area, *reference, *target, limit, kAreaRelativeMin);
}

// ---- Clearing ----------------------------------------------------------------------------------

void ClearDeviationResults() {
    // Empties the results and the map but keeps picks, inputs and settings, which is why
    // CalculateDeviation can call it after preparing the inputs.
    ++gState.generation;
    gState.displayed.clear();
    gState.primary.clear();
    gState.callouts.clear();
    gState.colorbarSteps.clear();
    gState.colorbarLabels.clear();
    gState.stats.Reset();
    if (Alive(gState.map)) {
        gState.map->mesh.AssignMesh(nullptr);
        gState.map->mesh.UpdateBoundingBox();
        gState.map->UploadMesh(gState.map->mesh);
    }
}

bool ClearDeviation() {
    SetDeviationReferencePick(nullptr);
    SetDeviationTargetPick(nullptr);
    gState.lastReferencePick = gState.lastTargetPick = nullptr;
    if (SavedBackground()) {
        SetBackground(gState.savedBackground);
        // Marks the colour as given back, so that the next view saves the background afresh.
        gState.savedBackground = Vec4{kNaN, kNaN, kNaN, kNaN};
    }
    LMXProject& project = LMXProject::Global();
    // Read before the slots are emptied below. Without entities this view did not hide the
    // project, so its visibility is then left alone.
    const bool hadEntities = gState.map || gState.reference || gState.target;
    // Needs the map slot still set, so it comes before the entities are removed.
    ClearDeviationResults();
    // The entities may be gone already (a project emptied before this call): the pointers are
    // forgotten whatever happened to them.
    for (LMXEntity** slot : {&gState.map, &gState.reference, &gState.target}) {
        if (Alive(*slot)) project.RemoveEntity(*slot);
        *slot = nullptr;
    }
    if (hadEntities) project.visible = true;
    // The deviation view is over: later saves must not write its settings, nor later loads start one.
    if (GetActiveUIList() == &DeviationUIList()) SetActiveUIList(nullptr);
    return true;
}

bool RecalculateDeviationFromLastTwo() {
    // The two entities are looked up before ClearDeviation changes the project. True tells that
    // two were found; the outcome of the calculation is not returned.
    const std::vector<LMXEntity*> last = LMXProject::Global().GetLastEntities(2);
    if (last.size() < 2) return false;
    ClearDeviation();
    CalculateDeviation(last[0], last[1]);
    return true;
}

// Puts only the three globals back to their defaults. Entities in the project and the renderer's
// background are left as they are, unlike with ClearDeviation.
void ResetDeviationForTesting() {
    gSettings = DeviationSettings{};
    gChecks = DeviationChecks{};
    gState = DeviationState{};
}

}  // namespace LMX
