// Pieces every page shares: number boxes with their ranges, the liveness check of the meshes a
// handler holds across frames, and picking a point at the mouse.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/math.h"
#include "pages/page_handler.h"

namespace LMX {
class LMXEntity;
}

namespace KLV {

struct DocumentNode;

// A number box's range as the host takes it: unit code (host::kUnit...), bounds, whether they are
// inclusive, and the three step sizes (normal, fast, slow). Length ranges are in metres.
struct NumberRange {
    int unit = host::kUnitPlain;
    double minimum = 0.0;
    double maximum = 0.0;
    bool inclusive = true;
    std::array<double, 3> steps{0.1, 0.2, 0.3};
};

// A length range whose steps are 0.1, 0.2 and 0.3 document units (in metres).
NumberRange LengthRange(double minimum, double maximum);
// An angle range in radians with steps of 1, 2 and 3 degrees.
NumberRange AngleRange(double minimum, double maximum);

// A number box built in the group: its value set to `initial`, its range set, then its value set
// to `value`. The typed box is recorded in controlIds, and remembered for the page's queued work
// (CPMPageHandler::ValueOf), when `record` is set; `generic` (when given)
// receives the generic control, used to enable, disable, show and hide the box.
com::ComPtr<host::IPMPNumberbox> AddNumberBox(CPMPageHandler& page, host::IPMPGroup* group, std::int32_t id,
                                              const std::u16string& caption, const std::u16string& tooltip,
                                              const NumberRange& range, double initial, double value,
                                              bool record = true,
                                              com::ComPtr<host::IPMPControl>* generic = nullptr);

// Whether an entity pointer still names a live mesh: one held in a list of the global project or
// of a tracked document's projects. The pointer is compared, never dereferenced, so a mesh deleted
// since (its document closed) answers false.
bool IsLiveEntity(const LMX::LMXEntity* entity);
// Sets every pointer of the list that no longer names a live mesh to null.
void DropDeadEntities(std::vector<LMX::LMXEntity*>& entities);

// Modifier keys as the host's window sees them now.
struct HeldKeys {
    bool shift = false;
    bool alt = false;
    bool ctrl = false;
};
HeldKeys ReadHeldKeys();

// The region drag of the pages that select in the view, driven by the frame's click callback:
// - a left press starts a drag at the mouse (StartRegionDrag): rectangle, or circle while Ctrl is
//   held; lasso instead of rectangle and brush instead of circle while the host's on/off
//   preference 789 is on; the page's overlay then draws the drag;
// - a right press during a drag ends it without a result (CancelRegionDrag);
// - a release clears the overlay (EndRegionDrag); when it answers true a drag is in progress and the
//   caller completes it (selects or picks), then ends it with LMX::ResetSelectionDrag.
constexpr int kRegionShapePreference = 789;
void StartRegionDrag(CPMPageHandler& page);
bool CancelRegionDrag(CPMPageHandler& page);
bool EndRegionDrag(CPMPageHandler& page);

// The finite world point under the mouse position of the last mouse event: the document's primary
// meshes are drawn for picking, then the geometry entities are tried first and the meshes' surface
// second. Empty when neither gives a point whose three coordinates are finite. Needs the add-in's
// OpenGL state (runs inside the frame).
std::optional<LMX::Vec3> PickPointAtMouse(DocumentNode& root);

}  // namespace KLV
