// The viewer's entity list panels: a scrolling ImGui list of the entities of one project, one row
// per entity in list order, with click selection (Ctrl toggles, Shift selects a range), optional row
// pickers for the draw flag, colour and lock flag, a hover tooltip, double-click activation and a
// right-click menu (copy, rename, selection, deletion behind a confirmation, ordering). The
// concrete lists override some of the virtual operations.
//
// A list never owns its project or the entities, and never deletes an entity itself: deletion goes
// through the project's RemoveEntities. Entity pointers kept from one frame to the next (the
// context target, the scroll target, the entities of a pending delete confirmation) are dropped
// when the entity is destroyed, and checked against the project before a deletion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace LMX {

class LMXProjectBase_I;
class LMXEntityBase;

enum eUIListKind : int32_t {
    eUIListDefault = 0,
    eUIListDeviation = 3,
    eUIListGeometry = 5,
    eUIListMesh = 6,
    eUIListScan = 7,
    eUIListView = 8,
};

// Longest name "Rename" stores, in bytes (cut at a character boundary).
constexpr size_t kMaxRenameBytes = 100;

class UIListBase {
public:
    // Draw, colour and lock pickers off; the "Order" submenu and "Copy" on.
    explicit UIListBase(int32_t listKind);
    virtual ~UIListBase();
    UIListBase(const UIListBase&) = delete;
    UIListBase& operator=(const UIListBase&) = delete;

    LMXProjectBase_I* project = nullptr;     // null: Draw and every project operation do nothing
    LMXEntityBase* scrollTarget = nullptr;   // row scrolled into view at its next drawing
    int32_t kind = eUIListDefault;
    bool showDrawPicker = false;
    bool showColorPicker = false;
    bool showLockPicker = false;
    bool showOrderMenu = true;
    bool allowCopy = true;
    LMXEntityBase* contextTarget = nullptr;  // last right-clicked entity

    // The list inside the current ImGui window, once per frame; nothing for a null or empty project.
    virtual void Draw();
    virtual void OnDoubleClick(LMXEntityBase* entity);
    virtual void DrawTooltip(LMXEntityBase* entity);
    // The delete confirmation for the selected entities.
    virtual void DeleteSelected();
    // Deselects everything and selects the entity after (before) the first selected one, staying on
    // the last (first); the first entity when none was selected. Scrolls to it; null when empty.
    virtual LMXEntityBase* SelectNext(bool forward);
    // Deselects everything, moves the first selected entity one place up (down) and selects it; at
    // the end of the list the order stays. Null (nothing changed) when nothing is selected.
    virtual LMXEntityBase* MoveSelected(bool up);
    // "<selected> / <count>".
    virtual void DrawHeader();
    virtual void DrawRowControls(const std::string& rowLabel, LMXEntityBase* entity);
    // A right click on the row makes the entity the context target (and selects it); scrolls to the
    // scroll target.
    virtual void AfterRow(LMXProjectBase_I* rowProject, LMXEntityBase* entity);
    virtual void SelectAll();
    virtual void DeselectAll();
    virtual void ToggleSelectionAll();
    virtual void LookAtSelection();
    virtual void ToggleDrawSelected();
    virtual void ToggleLockSelected();
    virtual void ResetSelected();
    virtual bool DeleteSelectedPoints();
    virtual void InvertLockSelected();
    virtual void FocusEntity(size_t index);
    virtual void Duplicate(LMXEntityBase* entity);
    // Copy, Rename, Select..., Delete and Order, inside the open context popup.
    virtual void DrawContextMenu();

protected:
    // The rename field's text while it is being edited (the name is re-read otherwise).
    std::string renameText;
    bool renameEditing = false;
};

// Asks "Delete Entities?" for the entities and, on OK, removes those still in the project (an entity
// destroyed or removed in between is skipped). Nothing for an empty vector.
void ShowDeleteConfirmation(const std::vector<LMXEntityBase*>& entities, LMXProjectBase_I* project);

// The text cut to at most maxBytes bytes without splitting a UTF-8 character.
std::string CutUtf8(const std::string& text, size_t maxBytes);

// The two plain list objects: kind 0 (the default active list) and kind 3 (the deviation view's).
UIListBase& DefaultUIList();
UIListBase& DeviationUIList();

}  // namespace LMX
