/*
 * Draws the share popup and sends the chosen meshes with a thumbnail and recipient list. The
 * upload data, recipients, scope and bar phase are function-local statics, shared by the drawing
 * and sending code and kept between frames. Each call to the draw function first turns a pending
 * message into a toast, then shows one stage: progress while uploading is set, the link once there
 * is one, otherwise the form. The form's Send button runs the sending function, which fills that
 * same upload data, so the outcome shows in a later draw.
 */
#include "analysis/share_dialog.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <nlohmann/json.hpp>

#include "analysis/deviation.h"
#include "framework/hooks.h"
#include "framework/image.h"
#include "viewer/icons.h"
#include "viewer/imgui_compat.h"
#include "viewer/modal_popup.h"
#include "viewer/offscreen.h"
#include "viewer/project.h"
#include "viewer/project_json.h"
#include "viewer/toasts.h"
#include "viewer/ui_state.h"
#include "viewer/ui_utils.h"

namespace LMX {

namespace {

constexpr const char* kPlusGlyph = "\xEF\x83\xBE";   // U+F0FE plus-square
constexpr const char* kMinusGlyph = "\xEF\x85\x86";  // U+F146 minus-square
constexpr float kProgressSpeed = 0.5f;               // bar fills in two seconds
const ImVec4 kTransparent(0, 0, 0, 0);

bool PressedClose() {
    return EnabledButton("Close", true) || ui::IsNamedKeyPressed(ImGuiKey_Escape, true);
}

// The recipients text r of the form: one field as typed (its ";"-separated addresses validated),
// or every non-empty field followed by ";". False (after an error toast) when an address is bad.
bool RecipientText(const std::vector<std::string>& fields, std::string& r) {
    r.clear();
    if (fields.size() <= 1) {
        r = fields.empty() ? std::string() : fields.front();
        if (ValidateRecipientList(r, kMaxShareRecipients)) return true;
        PushToast(Toast(eToastError, "Not all email addresses are valid. Please check."));
        return false;
    }
    // Fields A, empty and B give "A;B;"; if all are empty, r stays empty and the result is still
    // true. The number in the toast counts blank fields too, so it matches the row on screen.
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].empty()) continue;
        if (!IsValidEmail(fields[i])) {
            PushToast(Toast(eToastError, "Email recipient %d is not valid. Please check.", int(i + 1)));
            return false;
        }
        r += fields[i] + ";";
    }
    return true;
}

}  // namespace

UploadData& ShareState() {
    static UploadData state;
    return state;
}

std::vector<std::string>& ShareRecipients() {
    static std::vector<std::string> recipients;
    return recipients;
}

// 0 shares all entities, 1 the selected ones; an int because the radio buttons write their value
// straight into it.
int& ShareScope() {
    static int scope = 0;
    return scope;
}

float& ShareProgressPhase() {
    static float phase = 0.0f;
    return phase;
}

// Only the upload data is reset: recipients and scope stay as last entered. The popup gets a
// pointer to a static, which stays valid however long it is kept.
void OpenShareDialog() {
    ShareState().Clear();
    ShowPopup("Share This Project", DrawShareForm, &ShareState());
}

// Returns -1 when the login or an address fails, before any mesh is gathered or thumbnail
// rendered; otherwise the result of Send.
int SendShareForm() {
    BusyScope busy("Uploading file to server");
    std::string user;
    if (!QueryLoggedInUser(user)) {
        PushToast(Toast(eToastError, "You must be logged in!"));
        return -1;
    }
    std::string r;
    if (!RecipientText(ShareRecipients(), r)) return -1;
    std::vector<LMXMeshExt*> meshes;
    std::string extra;
    const UIListBase* active = GetActiveUIList();
    // With the deviation list active the scope is ignored: its reference and target are sent, as
    // pointers to the live entities' meshes. With no write hook, root stays null and extra becomes
    // the text "null".
    if (active != nullptr && active->kind == eUIListDeviation) {
        const DeviationState& deviation = GetDeviationState();
        for (LMXEntity* e : {deviation.reference, deviation.target})
            if (e != nullptr) meshes.push_back(&e->mesh);
        nlohmann::json root;
        if (DeviationJsonHook().write) DeviationJsonHook().write(root);
        extra = root.dump();
    } else {
        const LMXProject& main = LMXProject::Global();
        meshes = ToMeshExtList(ShareScope() == 1 ? main.GetEntitiesBySelected(true) : main.GetEntities());
    }
    LMXImage thumbnail;
    RenderSceneImage(thumbnail, kShareThumbnailWidth, kShareThumbnailHeight, Vec4{0, 0, 0, 0});
    UploadData& state = ShareState();
    const int result = state.Send(meshes, thumbnail, r, extra);
    // Left in the state rather than shown here; the next draw of the form makes it an error toast.
    if (result == eUploadNothing) state.message = "No meshes selected to upload.";
    if (result == eUploadAccepted) PushToast(Toast(eToastSuccess, "Upload completed."));
    return result;
}

bool DrawShareForm(void* userData) {
    auto* state = static_cast<UploadData*>(userData);
    if (state == nullptr || !ImGui::GetCurrentContext()) return false;
    // 1. An error from the form or the uploader: shown once, as text (never as a format).
    if (!state->message.empty()) {
        PushToast(Toast(eToastError, "%s", state->message.c_str()));
        // Must follow the toast, which reads the message; if the message stayed set, the toast
        // would come again every frame.
        state->Clear();
    }
    // 2. Uploading.
    if (state->uploading) {
        ImGui::TextUnformatted("Uploading...Please Wait");
        float& phase = ShareProgressPhase();
        ImGui::ProgressBar(phase, ImVec2(-1, 0), "");
        // Advances by time, not by bytes sent: a frame of 0.1 s adds 0.05, and past 1 the bar
        // starts over. This stage returns before Close or Escape is looked at.
        phase += ImGui::GetIO().DeltaTime * kProgressSpeed;
        if (phase > 1.0f) phase = 0.0f;
        return true;
    }
    // 3. The link of a finished upload.
    if (!state->link.empty()) {
        // The payload is no longer needed once the link exists; clear alone would keep its
        // capacity, so the memory is asked back too.
        state->payload.clear();
        state->payload.shrink_to_fit();
        ImGui::InputText("URL", &state->link, ImGuiInputTextFlags_ReadOnly | ImGuiInputTextFlags_AutoSelectAll);
        ImGui::SameLine();
        if (IconButton("##_CB", GetIconTexture(eIconCopy))) {
            ImGui::SetClipboardText(state->link.c_str());
            PushToast(Toast(eToastNone, "Link copied to clipboard."));
        }
        ui::SetItemTooltip("Copy to Clipboard");
        if (PressedClose()) {
            state->Clear();
            return false;
        }
        return true;
    }
    // 4. The form.
    int& scope = ShareScope();
    LMXProject& main = LMXProject::Global();
    const bool anySelected = !main.GetEntitiesBySelected(true).empty();
    ImGui::RadioButton("All", &scope, 0);
    ImGui::SameLine();
    ImGui::BeginDisabled(!anySelected);
    ImGui::RadioButton("Selected", &scope, 1);
    ImGui::EndDisabled();

    std::vector<std::string>& fields = ShareRecipients();
    // The first input below takes the address of fields[0], so one field must exist.
    if (fields.empty()) fields.emplace_back();
    ImGui::InputText("Email", &fields[0]);
    ImGui::SameLine();
    if (ColoredButton(kPlusGlyph, kTransparent, fields.size() < size_t(kMaxShareRecipients))) fields.emplace_back();
    ImGui::SameLine();
    if (ColoredButton(kMinusGlyph, kTransparent, fields.size() > 1)) fields.pop_back();
    for (size_t i = 1; i < fields.size(); ++i) {
        // ImGui hides what follows "##" but uses it in the widget's ID, so the rows all read
        // "Email" yet keep separate IDs; i = 1 gives "Email ##2".
        const std::string label = "Email ##" + std::to_string(i + 1);
        ImGui::InputText(label.c_str(), &fields[i]);
    }
    if (QueryReadOnlyShareAllowed()) ImGui::Checkbox("Read Only Project", &state->readOnly);

    uint64_t all = 0, selected = 0, shown = 0;
    ComputeUploadSizes(all, selected);
    std::string sizeText;
    bool ok = false;
    FormatUploadSize(scope, shown, all, selected, sizeText, ok);
    ImGui::TextUnformatted(sizeText.c_str());
    // The result can be dropped, as failures known here are told by toast or through the state's
    // message.
    if (EnabledButton("Send", ok) && ok) SendShareForm();
    ImGui::SameLine();
    if (PressedClose()) {
        state->Clear();
        return false;
    }
    return true;
}

}  // namespace LMX
