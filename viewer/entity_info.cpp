/*
 * Draws the information panel afresh in each ImGui frame: the figures are read from the entity's
 * mesh, shown as rows and added to a plain-text summary. A pressed button changes the mesh record
 * at once and then has the entity upload it or its texture, so the GPU copy follows the record.
 * Texts that must outlive a frame sit in one process-wide state, shared by whichever entity is
 * drawn. The overwrite question is answered through a callback, so its target is held in a global
 * pointer that a destroyed-entity listener clears.
 */
#include "viewer/entity_info.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <locale>
#include <sstream>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "formats/image_file.h"
#include "framework/json_forms.h"
#include "framework/text.h"
#include "kits/dialogs/dialogs.h"
#include "viewer/dialogs_filters.h"
#include "viewer/entity.h"
#include "viewer/icons.h"
#include "viewer/imgui_compat.h"
#include "viewer/modal_popup.h"
#include "viewer/project.h"
#include "viewer/toasts.h"
#include "viewer/ui_utils.h"

namespace LMX {

namespace {

// Texts kept from one frame to the next. spacingText is valid only for the entity that matches
// spacingName and spacingCount; placementText is the edit buffer of the matrix field and can
// differ from the mesh while the user types.
struct InfoPanelState {
    std::string summary;
    std::string spacingText = "???";
    std::string spacingName;
    uint64_t spacingCount = 0;
    std::string placementText;
};

// Built on the first call and then shared by every caller, so drawing a second entity replaces the
// summary of the first.
InfoPanelState& State() {
    static InfoPanelState state;
    return state;
}

// The entity waiting for the answer to "Overwrite Current Texture?"; dropped when it is destroyed.
LMXEntity* gDummyTarget = nullptr;

// Runs from the entity's destructor, so the pointer is only compared and nothing is read through
// it.
void ForgetDummyTarget(const LMXEntityBase* entity) {
    if (gDummyTarget == entity) gDummyTarget = nullptr;
}

// Compares byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative values, which a plain char holding a non-ASCII byte may have.
bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Asks the global project's main list, not the entity shown in the panel.
bool AnyMainEntitySelected() {
    for (const LMXEntityBase* e : LMXProject::Global().entities)
        if (e->IsSelected()) return true;
    return false;
}

std::string PositionText(Vec3 t) {
    return "Position: " + ToFixedText(t.x, 3) + ", " + ToFixedText(t.y, 3) + ", " + ToFixedText(t.z, 3);
}

// The product is taken in 64 bits: in 32 bits a 65536 x 65536 picture would wrap to 0 and pass for
// no texture.
std::string TextureText(const LMXImage& texture) {
    if (uint64_t(texture.width) * texture.height == 0) return "Texture: ";
    return "Texture: " + std::to_string(texture.width) + "," + std::to_string(texture.height);
}

// Which array an info row empties.
enum class Array { Normals, Colors, Faces, UVs };

size_t Count(const LMXMeshExt& m, Array a) {
    switch (a) {
        case Array::Normals: return m.normals.size();
        case Array::Colors: return m.colours.size();
        case Array::Faces: return m.faces.size();
        case Array::UVs: return m.texcoords.size();
    }
    return 0;
}

// Empties the array in the mesh record only. The caller must upload the mesh afterwards, or the
// GPU goes on drawing the old array.
void Empty(LMXMeshExt& m, Array a) {
    switch (a) {
        case Array::Normals: m.normals.clear(); break;
        case Array::Colors: m.colours.clear(); break;
        case Array::Faces: m.faces.clear(); break;
        case Array::UVs: m.texcoords.clear(); break;
    }
}

struct ArrayRow {
    const char* single;  // label of one entity's row
    const char* total;   // label of the totals row
    Array array;
};
// Drives both the rows of one entity and the totals rows, so a new entry appears in both; the
// order here is also the order in the summary.
constexpr ArrayRow kArrayRows[] = {
    {"Normals: ", "# Total Normals : ", Array::Normals},
    {"Colors: ", "# Total Colors : ", Array::Colors},
    {"Faces: ", "# Total Faces : ", Array::Faces},
    {"UVs: ", "# Total UVs : ", Array::UVs},
};

void AddLine(const std::string& line) { State().summary += line + "\n"; }

}  // namespace

// The locale is set on this local stream alone, which leaves the program's global locale and other
// number output untouched.
std::string FormatCount(uint64_t value) {
    std::ostringstream out;
    try {
        out.imbue(std::locale(""));
    } catch (const std::exception&) {
        out.imbue(std::locale::classic());  // the user's locale is not installed here
    }
    out << std::fixed << value;
    return out.str();
}

// The button's hidden ID is built from the label, which keeps the rows of a table apart. As the
// label contains the figure, the ID changes when the figure does.
bool InfoRowWithButton(const std::string& label, bool disabled) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextUnformatted(label.c_str());
    ImGui::TableSetColumnIndex(1);
    ImGui::BeginDisabled(disabled);
    const std::string id = "##_" + label;
    const bool pressed = IconButton(id.c_str(), GetIconTexture(eIconRemove));
    ImGui::EndDisabled();
    return pressed && !disabled;
}

// Returns true for a press even when the dialog is cancelled or the file can't be read. The
// enabled state depends on the main project's selection, but the texture goes to the entity passed
// in.
bool LoadTextureButton(LMXEntity* entity) {
    if (!EnabledButton("Load##LoadTexture", AnyMainEntitySelected()) || entity == nullptr) return false;
    const std::vector<std::string> filters = {"Textures " + ImageFileFilter, ImageFileFilter};
    const std::vector<std::string> paths = dialogs::OpenFile("Select Texture file", ".", filters, false);
    // A cancelled dialog gives an empty list: the texture stays and no toast appears.
    if (!paths.empty()) {
        const std::string name = entity->GetName();
        if (LoadImageFile(paths.front(), entity->mesh.texture)) {
            entity->UpdateTexture();
            PushToast(Toast(eToastSuccess, "%s: Texture loaded", name.c_str()));
        } else {
            PushToast(Toast(eToastError, "%s: Unable to load texture", name.c_str()));
        }
        if (entity->mesh.texcoords.empty()) PushToast(Toast(eToastWarning, "%s: Has no UVs!", name.c_str()));
    }
    return true;
}

// The lambda fills the board on the first call; later calls return the same image, so a user who
// wants to change it must take a copy.
const LMXImage& DummyTexture() {
    static const LMXImage image = [] {
        LMXImage board;
        board.width = board.height = 360;
        board.format = LMXImage::FormatCode(0, 3);
        board.Resize();
        for (uint32_t y = 0; y < 360; ++y)
            for (uint32_t x = 0; x < 360; ++x) {
                // Integer division gives the square's row and column. Pixel x = 130, y = 60 lies
                // in column 2, row 1: the sum 3 is odd, so it is white. Pixel x = 60, y = 60 gives
                // 1 + 1 = 2, so it is grey.
                const uint8_t v = ((y / 60 + x / 60) % 2 == 0) ? 128 : 255;
                // Rows are packed without padding, three bytes a pixel: x = 1, y = 1 starts at
                // byte (360 + 1) * 3 = 1083.
                uint8_t* p = &board.pixels[(size_t(y) * 360 + x) * 3];
                p[0] = p[1] = p[2] = v;
            }
        return board;
    }();
    return image;
}

// Assigns a copy of the shared board, so later edits of the entity's texture don't reach the
// static image. If the GPU texture can't be made, the mesh record keeps the board all the same.
void CreateDummyTexture(LMXEntity* entity) {
    if (entity == nullptr) return;
    entity->mesh.texture = DummyTexture();
    const std::string name = entity->GetName();
    if (entity->UpdateTexture())
        PushToast(Toast(eToastSuccess, "%s: Dummy Texture loaded", name.c_str()));
    else
        PushToast(Toast(eToastError, "%s: Unable to load dummy texture", name.c_str()));
}

void DummyTextureButton(LMXEntity* entity) {
    if (!EnabledButton("Dummy", entity != nullptr) || entity == nullptr) return;
    // Without pixels there is nothing to lose, so the board is put on without a question.
    if (entity->mesh.texture.pixels.empty()) {
        CreateDummyTexture(entity);
        return;
    }
    gDummyTarget = entity;
    // Registered before the question is shown, so that an entity destroyed while it is open clears
    // gDummyTarget and the answer finds null.
    AddEntityDestroyedListener(ForgetDummyTarget);
    ShowMessagePopup("Overwrite Current Texture?",
                     "This will change the current loaded texture. Are you sure you want to do that?", 3, 0,
                     [](ePopupModalButton button) {
                         // Taken and cleared for any answer, so a refusal forgets the entity too.
                         // A null target is ignored by CreateDummyTexture.
                         LMXEntity* target = gDummyTarget;
                         gDummyTarget = nullptr;
                         if (button == ePopupOK) CreateDummyTexture(target);
                     });
}

void ExportTextureButton(LMXEntity* entity) {
    // The null test comes first because the other two conditions read through the pointer.
    const bool enabled =
        entity != nullptr && !entity->mesh.texcoords.empty() && !entity->mesh.texture.pixels.empty();
    if (EnabledButton("Export", enabled) && enabled)
        ExportImageDialog(entity->mesh.texture, "Export texture", entity->GetName());
}

// Edits take effect in the middle of the drawing: a row pressed in this frame still shows its old
// figure, and the next frame shows the new one. With a null entity or no ImGui context the summary
// of the last drawing stays.
void DrawEntityInfoPanel(const std::vector<LMXEntity*>& selected, LMXEntity* entity) {
    if (entity == nullptr || !ImGui::GetCurrentContext()) return;
    InfoPanelState& state = State();
    LMXMeshExt& mesh = entity->mesh;

    // 1. Copy the summary of the previous drawing, then start a new one.
    if (IconButton("##_CB", GetIconTexture(eIconCopy))) ImGui::SetClipboardText(state.summary.c_str());
    // This frame's text isn't built yet when the copy button is drawn, so clearing any earlier
    // would put an empty text on the clipboard.
    state.summary.clear();
    ui::SetItemTooltip("Copy to Clipboard");
    ImGui::Separator();

    // 2. Name.
    ImGui::TextUnformatted("Entity Name: ");
    ImGui::SameLine();
    AddLine("Entity Name: " + entity->GetName());
    std::string name = entity->GetName();
    InputTextString("##EntityNameInput", name, ImGuiInputTextFlags_AutoSelectAll);
    // The local copy is refilled from the entity in each frame, so the rename waits until editing
    // has ended. Renaming at each keystroke would let SetName number half-typed names that happen
    // to be taken.
    if (ImGui::IsItemDeactivatedAfterEdit()) entity->SetName(name);
    ui::SetItemTooltip("Type to rename");

    // 3-4. Counts, position and texture, each with its remove button.
    const std::string vertices = "Vertices: " + FormatCount(mesh.vertices.size());
    ImGui::TextUnformatted(vertices.c_str());
    AddLine(vertices);
    if (ImGui::BeginTable("##_TB_E", 2, ImGuiTableFlags_SizingStretchProp, ImVec2(0, 0), 0.0f)) {
        for (const ArrayRow& row : kArrayRows) {
            const size_t n = Count(mesh, row.array);
            const std::string label = row.single + FormatCount(n);
            AddLine(label);
            if (InfoRowWithButton(label, n == 0)) {
                Empty(mesh, row.array);
                // The record has already changed; this brings the GPU buffers in line with it.
                entity->UploadMesh(mesh);
            }
        }
        const Vec3 t = mesh.translation;
        const std::string position = PositionText(t);
        AddLine(position);
        if (InfoRowWithButton(position, t.x == 0 && t.y == 0 && t.z == 0)) {
            mesh.ResetTransform();
            entity->UploadMesh(mesh);
        }
        const std::string texture = TextureText(mesh.texture);
        AddLine(texture);
        if (InfoRowWithButton(texture, uint64_t(mesh.texture.width) * mesh.texture.height == 0)) {
            mesh.texture = LMXImage();
            mesh.texture.format = 0;
            entity->UploadMesh(mesh);
        }
        ImGui::EndTable();
    }

    // 5. Texture buttons.
    LoadTextureButton(entity);
    ImGui::SameLine();
    DummyTextureButton(entity);
    ImGui::SameLine();
    ExportTextureButton(entity);

    // 6. Average spacing, cached per name (ignoring case) and normal count.
    const bool cached = SameNameIgnoringCase(entity->GetName(), state.spacingName) &&
                        mesh.normals.size() == state.spacingCount;
    const std::string spacing = "Average Points Distance: " + (cached ? state.spacingText : std::string("???"));
    ImGui::TextUnformatted(spacing.c_str());
    ImGui::SameLine();
    if (EnabledButton("Update", true)) {
        state.spacingText = FormatSignificant(mesh.GetAveragePointDistance(400), 3);
        // The key is stored together with the figure; without it the next frame would not
        // recognise the result as this entity's.
        state.spacingName = entity->GetName();
        state.spacingCount = mesh.normals.size();
        PushToast(Toast(eToastSuccess, "Average Points Distance: %s", state.spacingText.c_str()));
    }

    // 7. Placement as text.
    ImGui::Separator();
    ImGui::TextUnformatted("Transform: ");
    AddLine("Transform: ");
    // Filled when the window appears and after an import, not in each frame, since that would
    // overwrite what the user is typing.
    if (ImGui::IsWindowAppearing()) state.placementText = Mat4ToText(mesh.GetModelMatrix());
    const ImGuiInputTextFlags flags = ImGuiInputTextFlags_CharsDecimal | ImGuiInputTextFlags_AutoSelectAll |
                                      ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CtrlEnterForNewLine;
    ImGui::InputTextMultiline("##TransMatrixInput", &state.placementText,
                              ImVec2(0, 5 * ImGui::GetTextLineHeightWithSpacing()), flags);
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        const Mat4 matrix = Mat4FromText(state.placementText);
        // Tested before the mesh is touched, so a matrix with a NaN or an infinity changes nothing
        // and the typed text stays in the field.
        if (IsFinite(matrix)) {
            mesh.SetModelMatrix(matrix);
            entity->UploadMesh(mesh);
        } else {
            PushToast(Toast(eToastError, "%s: The matrix text is not valid; the placement is unchanged.",
                            entity->GetName().c_str()));
        }
    }
    // The dialog opens only on a press, because && skips it otherwise. It writes into the mesh, so
    // the edit text must be read back from there.
    if (EnabledButton("Load##LoadTransform", true) && ImportTransformDialog(&mesh)) {
        state.placementText = Mat4ToText(mesh.GetModelMatrix());
        entity->UploadMesh(mesh);
    }
    State().summary += state.placementText + "\n";

    // 8. Totals over the selection.
    if (selected.size() < 2) return;
    ImGui::Separator();
    uint64_t totalVertices = 0;
    for (const LMXEntity* e : selected) totalVertices += e ? e->mesh.vertices.size() : 0;
    const std::string count = "# Selected Entities : " + FormatCount(selected.size());
    const std::string total = "# Total Vertices : " + FormatCount(totalVertices);
    ImGui::TextUnformatted(count.c_str());
    AddLine(count);
    ImGui::TextUnformatted(total.c_str());
    AddLine(total);
    // Same ID as the table above, so ImGui treats it as another instance of that table with shared
    // column settings.
    if (ImGui::BeginTable("##_TB_E", 2, ImGuiTableFlags_SizingStretchProp, ImVec2(0, 0), 0.0f)) {
        for (const ArrayRow& row : kArrayRows) {
            uint64_t sum = 0;
            for (const LMXEntity* e : selected) sum += e ? Count(e->mesh, row.array) : 0;
            const std::string label = row.total + FormatCount(sum);
            AddLine(label);
            if (InfoRowWithButton(label, sum == 0)) {
                // One press empties the array in every selected entity and uploads each of them,
                // including those where it was empty before.
                for (LMXEntity* e : selected) {
                    if (e == nullptr) continue;
                    Empty(e->mesh, row.array);
                    e->UploadMesh(e->mesh);
                }
            }
        }
        ImGui::EndTable();
    }
}

// Refers to the live state: the next drawing rewrites the text, so copy it to keep it.
const std::string& EntityInfoSummary() { return State().summary; }

void ResetEntityInfoPanelForTesting() {
    State() = InfoPanelState();
    gDummyTarget = nullptr;
}

}  // namespace LMX
