// The deviation analysis: every vertex of a target gets its signed distance to a reference, a copy
// of the target (the map) is coloured by those values, statistics and tolerance checks are computed,
// and the viewer's background turns green or red by the checks. The state is process-wide and its
// entities live in the process list of the global main project. Everything runs on the
// user-interface thread, inside a frame (uploads need the GL context).
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "analysis/deviation_scale.h"
#include "analysis/mesh_distances.h"
#include "viewer/entity.h"
#include "framework/math.h"

namespace LMX {

class LMXProject;

// One tolerance check: the share of the surface (area) or of the values (count) outside the band.
struct DeviationCheck {
    float absolute = 0;   // values outside the band (count); always 0 for the area check
    float percent = 0;    // NaN when it could not be measured (never a pass)
    float threshold = 0;  // percent allowed
    bool enabled = false;
};

struct DeviationChecks {
    DeviationCheck count{0, 0, 20.0f, false};
    DeviationCheck area{0, 0, 5.0f, false};

    bool AnyEnabled() const { return count.enabled || area.enabled; }
    // Every enabled check has threshold >= percent (a NaN percent fails).
    bool Passed() const;
};

// A value pinned to the map by a click: the point in the map mesh's coordinates and its nearest vertex.
struct DeviationCallout {
    float x = 0, y = 0, z = 0;
    uint32_t vertex = 0;
    int32_t number = 0;
};

// Background colours of the check.
inline constexpr Vec4 kDeviationPassColor{16 / 255.0f, 128 / 255.0f, 16 / 255.0f, 1.0f};
inline constexpr Vec4 kDeviationFailColor{128 / 255.0f, 16 / 255.0f, 16 / 255.0f, 1.0f};

// Panel modes: a stand-alone viewer panel, or drawn by the add-in in the host's view.
enum DeviationPanelMode : int32_t { eDeviationPanelViewer = 0, eDeviationPanelHost = 1 };

// The process-wide state. Entity pointers are not owned; the picks may belong to any project and
// are checked against it before every use (a mesh may be deleted while the panel is open).
struct DeviationState {
    LMXEntity* map = nullptr;        // "Deviation Map": the coloured copy
    LMXEntity* reference = nullptr;  // "Deviation Reference": copy of the reference pick
    LMXEntity* target = nullptr;     // "Deviation Target": copy of the target pick
    LMXEntity* referencePick = nullptr;
    LMXProject* referencePickProject = nullptr;
    LMXEntity* targetPick = nullptr;
    LMXProject* targetPickProject = nullptr;
    LMXEntity* lastReferencePick = nullptr;  // the picks last copied into the inputs
    LMXEntity* lastTargetPick = nullptr;
    std::vector<float> primary;    // one per target vertex
    std::vector<float> displayed;  // one per map vertex
    DeviationStats stats;
    uint64_t generation = 0;  // counts the changes of the values (panels cache what they derive)
    std::vector<DeviationCallout> callouts;
    int32_t nextCalloutNumber = 0;  // never reset
    std::vector<RGB8> colorbarSteps;
    std::vector<std::string> colorbarLabels;
    Vec4 savedBackground{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()};
    int32_t panelMode = eDeviationPanelViewer;
    bool renderOnReference = false;     // colour the reference instead of the target
    bool settingsTreeNodeOpen = false;  // the panel's Settings node
};

DeviationSettings& GetDeviationSettings();
DeviationChecks& GetDeviationChecks();
DeviationState& GetDeviationState();

// Settings section "A1_LMXUIDeviation": binds the "Deviation_" keys; its save callback is
// ClearDeviation, so saving all sections ends a deviation view. Registered once by the first call.
void RegisterDeviationSettings();
bool LoadDeviationSettings();
// Keeps settings read from outside within what the panel allows: Steps 2..10, StepSize > 0,
// finite numbers, percentages 0..100. Answers whether anything changed.
bool ClampDeviationSettings();

// Computes with the given inputs, or without them with the current picks, copied afresh. False
// (map empty) when an input is missing or empty.
bool CalculateDeviation(LMXEntity* reference = nullptr, LMXEntity* target = nullptr);
// Ends the view: picks cleared, background restored, the three entities deleted and forgotten,
// the viewer's active list back to the default one. Always true.
bool ClearDeviation();
// Sets the picks and copies them into the inputs afresh (a mesh may have moved since the last copy,
// and a new pick may sit at the address of a deleted one).
bool SetDeviationInputs(LMXEntity* reference, LMXEntity* target);
bool SelectDeviationInputs();
// Copies each pick that changed (or every pick, fresh) into its input entity; answers the map.
LMXEntity* BuildDeviationInputs(bool fresh = false);
void EnsureDeviationEntities();
void ClearDeviationResults();
bool RefreshDeviationColors();
bool EvaluateDeviationCheck();
// Percent of the reference area that the target covers outside the band; NaN when an input is
// missing (null: the current input entities).
float ComputeAreaAbovePercent(const LMXMeshExt* reference = nullptr, const LMXMeshExt* target = nullptr);
bool HasDeviationInputs();
bool IsDeviationShown();
void ShowDeviationInputs(bool show);
void SetDeviationUnitScale(float scale);
float GetDeviationUnitScale();
void SetDeviationPanelMode(int32_t mode);
int32_t GetDeviationPanelMode();
bool RecalculateDeviationFromLastTwo();
// The computation behind CalculateDeviation: statistics, primary and displayed values and the map
// mesh from the two meshes. The statistics weigh each value by the surface its vertex stands for
// when the target has faces (ComputeVertexAreas), so they do not change with how a surface is
// triangulated; min, max and count are of the values. False when nothing could be measured or the
// counts do not match.
bool ComputeDeviation(DeviationStats& stats, std::vector<float>& primary, std::vector<float>& displayed,
                      LMXMeshExt& map, const LMXMeshExt& reference, const LMXMeshExt& target, bool autoScale,
                      bool renderOnReference);

// A pick still held by its project (compared by address, nothing dereferenced before).
bool IsEntityInProject(const LMXEntity* entity, const LMXProject* project);
// The picks, when still alive (null otherwise).
LMXEntity* GetDeviationReferencePick();
LMXEntity* GetDeviationTargetPick();
void SetDeviationReferencePick(LMXEntity* entity);
void SetDeviationTargetPick(LMXEntity* entity);

// Tests: the state, settings and checks back to their values at load.
void ResetDeviationForTesting();

}  // namespace LMX
