// The entity information panel: the figures of one mesh or point-cloud entity with buttons that
// drop its normals, colours, faces, UVs, placement or texture; renaming; loading, generating and
// exporting its texture; its average point spacing on request; its 4x4 placement as editable text;
// totals when several entities are selected. Every figure also goes into a plain-text summary that
// the copy button puts on the clipboard. Runs inside an ImGui frame on the user-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/image.h"

namespace LMX {

class LMXEntity;

// The number with the digit grouping of the user's default locale (1,234,567 or 1.234.567); a
// locale the system does not have falls back to the classic one (no grouping).
std::string FormatCount(uint64_t value);

// One row of the current two-column table: the label, then a remove button (icon 32) that is
// disabled when asked. True when pressed.
bool InfoRowWithButton(const std::string& label, bool disabled);

// "Load": a texture file chosen in a dialog becomes the entity's texture (toasts tell the outcome
// and warn when the mesh has no UVs). Enabled while an entity of the main project is selected.
// True when pressed.
bool LoadTextureButton(LMXEntity* entity);
// "Dummy": puts the checkerboard on the entity, after a confirmation when it has a texture already.
void DummyTextureButton(LMXEntity* entity);
// "Export": saves the texture through the image export dialog; enabled when the entity has UVs and
// texture pixels.
void ExportTextureButton(LMXEntity* entity);

// 360 x 360 RGB8, a 6 x 6 board of 60-pixel squares: grey 128 where row + column is even, white
// 255 where it is odd.
const LMXImage& DummyTexture();
// The dummy texture becomes the entity's texture; a toast tells whether a GPU texture was made.
void CreateDummyTexture(LMXEntity* entity);

// The panel for entity (nothing for null), with totals when `selected` holds two or more.
void DrawEntityInfoPanel(const std::vector<LMXEntity*>& selected, LMXEntity* entity);

// The summary built by the last drawing (what the copy button copies).
const std::string& EntityInfoSummary();
// Tests: the panel's cached texts back to their state at load.
void ResetEntityInfoPanelForTesting();

}  // namespace LMX
