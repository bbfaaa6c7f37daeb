// The entity lists in the host's view: one window with a tab per list (meshes of the main project,
// geometry, saved views, scans), drawn in the view's ImGui frame while Globals().showEntityPanels
// is on. Their confirmations and the share form appear through the frame's modal popup.
#pragma once

namespace KLV {

// The window, once per ImGui frame (each list is bound to its process-wide project first).
void DrawEntityPanels();

}  // namespace KLV
