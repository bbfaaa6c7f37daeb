// Align to Solids: the selected scan meshes moved onto the active part's visible bodies, coarse
// then fine, with the fit reported in the host's notification.
#pragma once

#include "analysis/auto_align.h"

namespace KLV {

// The per-step callback of the run: an accepted step puts its mesh at the step's result matrix;
// a rejected step changes nothing.
void ApplyAcceptedAlignStep(LMX::AlignStep* step);

// The command's work (CKLVUIMain::AlignMesh runs it inside the host-call guard). Nothing happens
// without a selected mesh or without a body to align to. The message gives the root mean square
// distance to the bodies of the aligned scans' points within the run's fit band (an even sample of
// each scan) and the share of the points that lie within it, in the active document's length unit,
// named, with three significant digits ("RMSE: 0.0520 mm (98.7% of points within 0.400 mm)"): the
// points beyond it (a table, a fixture, a stray) are told by the share, not mixed into the RMS.
// When no mesh was aligned (nothing accepted, no selected mesh with usable points, or the run was
// cancelled, which moves nothing) a warning says so.
void AlignMeshesToSolids();

}  // namespace KLV
