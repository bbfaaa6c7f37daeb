/*
 * Builds a property page whose controls show the stored preferences, the renderer's values and the
 * modes of the active document's tree, and carries edits back to those places. BuildPage reads the
 * sources once; after that the host's events arrive with a control id, and the handler for that
 * kind of control picks the target by it. Numbers and the update channel are written directly,
 * while checkbox states, the render quality and the tree's modes are queued for the frame. Queued
 * work on the tree asks Root() again instead of keeping a pointer, because the document may be
 * gone by then. The settings store is saved on a close with OK.
 */
#include "pages/settings_page.h"

#include <algorithm>

#include "addin/document.h"
#include "addin/document_node.h"
#include "addin/events.h"
#include "addin/globals.h"
#include "addin/guard.h"
#include "addin/host_queries.h"
#include "addin/notification.h"
#include "addin/settings.h"
#include "addin/updater.h"
#include "framework/log.h"
#include "framework/settings.h"
#include "pages/page_common.h"
#include "pages/page_host.h"
#include "platform/com/variant.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/window.h"
#include "viewer/dialogs_filters.h"
#include "viewer/gpu_pool.h"
#include "viewer/render.h"

namespace KLV {

namespace {

// Serves as the notification's title and as the prefix of the log lines, so that a message on
// screen can be found in the log.
constexpr const char* kFixLinksTitle = "Fix Broken Mesh Links";
// Draw modes of the "Rendering Mode" items: mesh, points, wireframe.
constexpr int kDrawModes[3] = {LMX::eDrawTriangles, LMX::eDrawPoints, LMX::eDrawWireframe};
// Phong coefficients the renderer starts with.
constexpr float kDefaultKa = 0.15f, kDefaultKd = 0.95f, kDefaultKs = 1.0f, kDefaultShininess = 30.0f;
// Number-box ranges: the Phong coefficients, the shininess, widths and sizes.
const NumberRange kPhongRange{host::kUnitPlain, 0.0, 1.0, false, {0.1, 0.2, 0.3}};
// Same unit and steps as the Phong range, but reaching 100, since the default shininess of 30
// would not fit into 0 to 1.
const NumberRange kShininessRange{host::kUnitPlain, 0.0, 100.0, false, {0.1, 0.2, 0.3}};
// Shared by the line width and both point size boxes.
const NumberRange kWidthRange{host::kUnitWhole, 0.0, 100.0, false, {1.0, 2.0, 3.0}};

// Null covers three cases that callers treat alike: no document, no event sink, or a document the
// sink does not know.
CSwDocument* TrackedDocument(host::IModelDoc* document) {
    CKLVEvents* events = Globals().eventSink;
    return (document && events) ? events->Find(document) : nullptr;
}

// Takes two texts because the one on screen may hold a line break, while the logged one stays on a
// single line.
void FixLinksError(const std::string& message, const std::string& logged) {
    Notify(kFixLinksTitle, message, kSeverityError, false);
    LMX::LogInfo(std::string(kFixLinksTitle) + ": " + logged);
}

// Without a verb the shell takes the default action for the address, so a web address opens in the
// user's browser.
void OpenInShell(const std::string& address) {
    win32::ShellExecuteA(nullptr, nullptr, address.c_str(), nullptr, nullptr, win32::SW_SHOWNORMAL);
}

}  // namespace

// Looks the document up again on each call. Queued tasks run later than the event that made them,
// and the tree may have been closed or replaced in between; with `document` null the answer is
// null too.
DocumentNode* PMPSettingsHandler::Root() const {
    CSwDocument* tracked = TrackedDocument(document.Get());
    return tracked ? tracked->root : nullptr;
}

// Fills the page from the current state. Groups and controls appear in the order in which they are
// added here, so moving a block moves it on the page.
void PMPSettingsHandler::BuildPage(com::ComPtr<host::IPropertyManagerPage>& page) {
    controlIds.clear();
    GetActiveDocument(document);
    CSwDocument* tracked = TrackedDocument(document.Get());
    // A document that is not tracked or has no tree: the page opens without controls.
    if (!tracked || !tracked->root) {
        // With `document` cleared, Root() gives null, so a task queued from this page finds no
        // tree to change.
        document = nullptr;
        return;
    }
    documentRoot = tracked->root;
    const KLVSettings& settings = KLVSettings::Instance();
    const LMX::LMXRender& render = LMX::LMXRender::Instance();
    host::IPropertyManagerPage* p = page.Get();

    // When the module's folder can't be determined, the label shows the bare file name instead of
    // a full path.
    const std::optional<std::filesystem::path> folder = GetModuleDirectory();
    const std::string library = com::Utf16ToUtf8(Globals().moduleFileName);
    const std::string path = "Path: " + (folder ? (*folder / library).string() : library);

    // The state is set from the stored value at build time; later clicks come in through
    // OnCheckboxCheck with the same id.
    auto checkbox = [&](host::IPMPGroup* group, CheckboxId id, const char16_t* caption, bool state,
                        const char16_t* tooltip = u"") {
        auto box = Keep<host::IPMPCheckbox>(AddControl(group, id, host::kControlCheckbox, caption, tooltip).Get(), id);
        box->SetChecked(state);
        return box;
    };
    // The items go in before the selection, which is an index into them. A `current` of -1 leaves
    // the combo box without a selection.
    auto combo = [&](host::IPMPGroup* group, ComboId id, const char16_t* caption, const std::vector<host::Text>& items,
                     int current, const char16_t* tooltip = u"") {
        auto box = Keep<host::IPMPCombobox>(AddControl(group, id, host::kControlCombobox, caption, tooltip).Get(), id);
        box->AddItems(items);
        if (current >= 0) box->SetCurrentSelection(current);
        return box;
    };
    // Labels share id 0 because nothing here looks them up by id; the one that changes later is
    // reached through `pathLabel`.
    auto label = [&](host::IPMPGroup* group, const char16_t* caption, const char16_t* tooltip = u"") {
        return AddControl(group, 0, host::kControlLabel, caption, tooltip);
    };
    auto number = [&](host::IPMPGroup* group, NumberId id, const NumberRange& range, double value, bool record) {
        return AddNumberBox(*this, group, id, u"", u"", range, value, value, record);
    };

    mainGroup = AddGroup(p, u"Main");
    AddControl(mainGroup.Get(), kQuickStart, host::kControlButton, u"Quick Start Guide");

    updatesGroup = AddGroup(p, u"Updates");
    label(updatesGroup.Get(), com::Utf8ToUtf16(std::string("Version: ") + addinVersion + " [" + buildChannel + "]").c_str());
    AddControl(updatesGroup.Get(), kChangelog, host::kControlButton, u"Changelog");
    AddControl(updatesGroup.Get(), kCheckUpdates, host::kControlButton, u"Check for Updates");
    autoUpdateCheck = checkbox(updatesGroup.Get(), kAutoUpdate, u"Check Updates Automatically",
                               settings.autoCheckForUpdates, u"Check for updates on plugin startup");
    label(updatesGroup.Get(), u"Update Channel");
    // Any stored preference other than "stable" is shown as "Beta".
    channelCombo = combo(updatesGroup.Get(), kUpdateChannel, u"Update Channel", {channelTexts.begin(), channelTexts.end()},
                         settings.userUpdateChannelPreference == "stable" ? 0 : 1, u"Choose update stream");

    renderGroup = AddGroup(p, u"Render");
    adaptiveCheck = checkbox(renderGroup.Get(), kAdaptive, u"Adaptive Rendering", render.adaptiveRendering);
    gpuCheck = checkbox(renderGroup.Get(), kGpu, u"GPU Acceleration (Experimental)", settings.enableGPUAcceleration);
    // The clamp keeps the index within the six items: a mode of 7 would show as item 5. It affects
    // the display and leaves the tree's own mode alone.
    shaderCombo = combo(renderGroup.Get(), kShaderMode, u"Shader Mode", {shaderModeTexts.begin(), shaderModeTexts.end()},
                        std::clamp(documentRoot->shaderMode, 0, 5));
    drawModeCombo = combo(renderGroup.Get(), kRenderingMode, u"Rendering Mode", {drawModeTexts.begin(), drawModeTexts.end()},
                          std::clamp(documentRoot->drawMode, 0, 2));
    // Turns the renderer's skip value back into an item index: 5 is found at index 2, "Low". A
    // value outside the table, such as 3, gives -1 and no selection, so the page doesn't claim a
    // quality that isn't in use.
    const auto quality = std::find(qualitySteps.begin(), qualitySteps.end(), render.renderSkip);
    qualityCombo = combo(renderGroup.Get(), kRenderQuality, u"Render Quality", {qualityTexts.begin(), qualityTexts.end()},
                         quality == qualitySteps.end() ? -1 : int(quality - qualitySteps.begin()));
    label(renderGroup.Get(), u"Ambient Coefficient", u"Shader ambient coefficient. Amount of ambient reflection.");
    // The coefficients are floats, and 0.15f widened to double is about 0.150000006; rounding to
    // four decimals puts 0.15 in the box.
    ambientBox = number(renderGroup.Get(), kAmbient, kPhongRange, RoundTo4Decimals(render.ka), false);
    label(renderGroup.Get(), u"Diffuse Coefficient", u"Shader diffuse coefficient. Amount of diffuse reflection.");
    diffuseBox = number(renderGroup.Get(), kDiffuse, kPhongRange, RoundTo4Decimals(render.kd), false);
    label(renderGroup.Get(), u"Specular Coefficient", u"Shader specular coefficient. Amount of specular reflection.");
    specularBox = number(renderGroup.Get(), kSpecular, kPhongRange, RoundTo4Decimals(render.ks), false);
    label(renderGroup.Get(), u"Shininess Value", u"Shader shininess value. Amount of specular reflection.");
    shininessBox = number(renderGroup.Get(), kShininess, kShininessRange, RoundTo4Decimals(render.shininess), false);
    AddControl(renderGroup.Get(), kResetShader, host::kControlButton, u"Reset Shader Values",
               u"Reset Phong shader values to default.");

    meshGroup = AddGroup(p, u"Mesh");
    label(meshGroup.Get(), u"Line Width");
    lineWidthBox = number(meshGroup.Get(), kLineWidth, kWidthRange, settings.lineWidth, false);
    meshColorCheck = checkbox(meshGroup.Get(), kMeshColor, u"Use Mesh Texture Color", render.showMeshColor,
                              u"Only applied to Vertex Color Mesh.");

    pointCloudGroup = AddGroup(p, u"Point Cloud");
    label(pointCloudGroup.Get(), u"Selected Point Size");
    selectedPointSizeBox = number(pointCloudGroup.Get(), kSelectedPointSize, kWidthRange, settings.selectedPointSize, true);
    label(pointCloudGroup.Get(), u"Point Size");
    pointSizeBox = number(pointCloudGroup.Get(), kPointSize, kWidthRange, double(render.pointSize), true);

    importExportGroup = AddGroup(p, u"Import / Export Options");
    importPromptCheck = checkbox(importExportGroup.Get(), kImportPrompt, u"Disable Import Prompt", settings.disableImportPrompt);
    rebaseCheck = checkbox(importExportGroup.Get(), kRebase, u"Auto-Rebase on Export", settings.rebaseOnExport,
                           u"Bake in the transformation to the mesh data when exporting. Does not impact saving.");

    advancedGroup = AddGroup(p, u"Advanced");
    selectedOnlyCheck = checkbox(advancedGroup.Get(), kOnlySelected, u"Only Show Selected Points", render.onlyRenderSelected);
    AddControl(advancedGroup.Get(), kFixLinks, host::kControlButton, u"Fix Broken Mesh Links",
               u"Loaded your project without the corresponding LXB?\n Let's fix that!");
    AddControl(advancedGroup.Get(), kShowPath, host::kControlButton, u"Show Plugin Path");
    // Built hidden and kept as a member, because the "Show Plugin Path" button switches its
    // visibility later.
    pathLabel = AddControl(advancedGroup.Get(), 0, host::kControlLabel, com::Utf8ToUtf16(path));
    pathLabel->SetVisible(false);
    AddControl(advancedGroup.Get(), kOpenLogs, host::kControlButton, u"Open Log Directory");

    // The two short groups at the top start open; the longer list of settings below starts
    // collapsed.
    mainGroup->SetExpanded(true);
    updatesGroup->SetExpanded(true);
    for (auto* group : {&renderGroup, &meshGroup, &pointCloudGroup, &importExportGroup, &advancedGroup})
        (*group)->SetExpanded(false);
}

HRESULT PMPSettingsHandler::OnClose(std::int32_t reason) {
    return PageCall("PMPSettingsHandler::OnClose", [&] {
        // Holds a reference to the page until the call is over, since ClosePageOf may drop the one
        // that keeps it alive.
        com::ComPtr<PMPSettingsHandler> keep(this);
        // AfterClose closes again: the first close did all of it.
        if (!FirstClose()) return com::S_OK;
        // Closing for another reason does not undo anything: the changed values stay in effect in
        // memory and are merely not saved here.
        if (reason == host::kPageCloseOkay) LMX::SettingsStore::Instance().Save();
        if (CUserPropertyManagerPage* pages = Globals().pageHost) pages->ClosePageOf(this);
        return com::S_OK;
    });
}

// The reason passed on matters only if OnClose has not run yet; after a first close it is ignored.
HRESULT PMPSettingsHandler::AfterClose() { return OnClose(0); }

HRESULT PMPSettingsHandler::OpenHelp(std::int16_t* result) {
    return PageCall("PMPSettingsHandler::OpenHelp", [&] { return OpenHelpAt("#heading=h.jx8r4xxm3feg", result); });
}

HRESULT PMPSettingsHandler::OpenChangelog() {
    // Shows the same text as the page's Changelog button. It comes from the beta folder whichever
    // update channel is chosen.
    return PageCall("PMPSettingsHandler::OpenChangelog", [] {
        OpenInShell(UpdateFolder() + "beta/history.txt");
        return com::S_OK;
    });
}

// Ids are unique within one kind of control only: 1 is kQuickStart here but kMeshColor for a
// checkbox. A new button must therefore get its id from ButtonId and its case in this switch.
HRESULT PMPSettingsHandler::OnButtonPress(std::int32_t id) {
    return PageCall("PMPSettingsHandler::OnButtonPress", [&] {
        LMX::LogInfo("PMPSettingsHandler::OnButtonPress: " + std::to_string(id));
        switch (id) {
            case kChangelog: OpenInShell(UpdateFolder() + "beta/history.txt"); break;
            // An empty anchor asks for the help without a particular heading, and there is no host
            // result to fill in for a button.
            case kQuickStart: OpenHelpAt("", nullptr); break;
            case kCheckUpdates: RunUpdateCheck(); break;
            case kShowPath:
                // The label's own visibility is the state, so pressing the button twice hides the
                // path again.
                if (pathLabel) pathLabel->SetVisible(!pathLabel->Visible());
                break;
            case kFixLinks: FixBrokenMeshLinks(); break;
            case kResetShader: ResetShaderValues(); break;
            case kOpenLogs: {
                const std::u16string folder = com::Utf8ToUtf16(LMX::LogFile::Instance().GetLogDirectory().string());
                win32::ShellExecuteW(nullptr, u"open", folder.c_str(), nullptr, nullptr, win32::SW_SHOWNORMAL);
                break;
            }
            default: break;
        }
        RedrawActiveDocument();
        return com::S_OK;
    });
}

HRESULT PMPSettingsHandler::OnCheckboxCheck(std::int32_t id, std::int16_t state) {
    return PageCall("PMPSettingsHandler::OnCheckboxCheck", [&] {
        // The host passes a number; anything but 0 counts as checked.
        const bool on = state != 0;
        LMX::LogInfo("PMPSettingsHandler::OnCheckboxCheck: " + std::to_string(id) + " Checked: " + (on ? "1" : "0"));
        // The renderer reads these values inside the frame: they change there.
        Globals().RenderTaskQueue.push_back([id, on] {
            KLVSettings& settings = KLVSettings::Instance();
            LMX::LMXRender& render = LMX::LMXRender::Instance();
            switch (id) {
                case kAdaptive: render.adaptiveRendering = on; break;
                case kMeshColor: render.showMeshColor = on; break;
                case kImportPrompt: settings.disableImportPrompt = on; break;
                case kOnlySelected: render.onlyRenderSelected = on; break;
                case kGpu: settings.enableGPUAcceleration = on; break;
                case kRebase: settings.rebaseOnExport = on; break;
                case kAutoUpdate: settings.autoCheckForUpdates = on; break;
                default: break;
            }
        });
        // The redraw comes after the push, so the change is already in the queue when the next
        // frame is drawn.
        RedrawActiveDocument();
        return com::S_OK;
    });
}

HRESULT PMPSettingsHandler::OnComboboxSelectionChanged(std::int32_t id, std::int32_t item) {
    return PageCall("PMPSettingsHandler::OnComboboxSelectionChanged", [&] {
        switch (id) {
            case kShaderMode:
                // An item outside the list, such as -1 for no selection, changes nothing; `break`
                // leaves the switch and the redraw below still runs.
                if (item < 0 || item >= int(shaderModeTexts.size())) break;
                QueueTask([this, item] {
                    if (DocumentNode* root = Root()) {
                        // The order matters: setting the mode reaches the whole tree, so the
                        // profiles have to be restored after it, in the same task.
                        root->SetShaderMode(item);
                        // Profiles keep their plain colour whatever mode the tree gets.
                        root->RestoreProfileShaders(true, false);
                    }
                });
                break;
            case kRenderingMode:
                if (item < 0 || item >= 3) break;
                // The item is an index into kDrawModes, whose order must match drawModeTexts. The
                // check above keeps it within the three entries.
                QueueTask([this, item] {
                    if (DocumentNode* root = Root()) root->SetDrawMode(kDrawModes[item]);
                });
                break;
            case kRenderQuality: SetRenderQuality(item); break;
            case kUpdateChannel:
                // Stored before the check, because RunUpdateCheck reads the channel from the
                // settings and would otherwise ask for the previous one.
                KLVSettings::Instance().userUpdateChannelPreference = item != 0 ? "beta" : "stable";
                RunUpdateCheck();
                break;
            default: break;
        }
        RedrawActiveDocument();
        return com::S_OK;
    });
}

// Writes the value straight into its target and redraws. The renderer keeps floats, so its values
// are narrowed, while the two widths in the settings take the value as it comes.
HRESULT PMPSettingsHandler::NumberChanged(std::int32_t id, double value) {
    return PageCall("PMPSettingsHandler::NumberChanged", [&] {
        KLVSettings& settings = KLVSettings::Instance();
        LMX::LMXRender& render = LMX::LMXRender::Instance();
        switch (id) {
            case kLineWidth: settings.lineWidth = value; break;
            case kSelectedPointSize: settings.selectedPointSize = value; break;
            case kPointSize: render.pointSize = float(value); break;
            case kAmbient: render.ka = float(value); break;
            case kDiffuse: render.kd = float(value); break;
            case kSpecular: render.ks = float(value); break;
            case kShininess: render.shininess = float(value); break;
            default: break;
        }
        RedrawActiveDocument();
        return com::S_OK;
    });
}

void PMPSettingsHandler::RunUpdateCheck() {
    const std::string channel = KLVSettings::Instance().userUpdateChannelPreference;
    // The message box appears when CheckForUpdates returns false; on true this method shows
    // nothing itself.
    if (!CheckForUpdates(channel))
        win32::MessageBoxA(nullptr, "Kelvane 2 is up-to-date.", "Check for Updates", win32::MB_OK | win32::MB_ICONINFORMATION);
}

// Works on the document that is active now, which need not be the one the page was built for. Each
// early return comes before the relink, so leaving there changes nothing in the part.
void PMPSettingsHandler::FixBrokenMeshLinks() {
    com::ComPtr<host::IModelDoc> active;
    GetActiveDocument(active);
    if (!active) return;
    if (active->GetType() != host::kDocPart) {
        const std::string text = "Assemblies Unsupported. Please open the corresponding part documents to fix their mesh links.";
        return FixLinksError(text, text);
    }
    CSwDocument* tracked = TrackedDocument(active.Get());
    if (!tracked || !tracked->root) return;
    std::vector<std::string> paths;
    // A cancelled dialog ends the command quietly, without an error message.
    if (!LMX::ImportMeshDialog(paths) || paths.empty()) return;
    if (paths.size() > 1)
        return FixLinksError("Only one file at a time is supported.\n Use a multi-LXB file to re-link multiple meshes at once.",
                             "Only one file at a time is supported. Use a multi-LXB file to re-link multiple meshes at once.");
    // The picked file is checked before anything changes: one that is not a mesh file is refused,
    // and the part keeps its own.
    if (std::string why; !tracked->RelinkMeshFile(paths.front(), why)) {
        // `why` was filled in by the refused relink and goes into both the notification and the
        // log.
        const std::string text = "'" + paths.front() + "' is not a mesh file (" + why +
                                 "). The part's meshes and its mesh file are left as they are.";
        return FixLinksError(text, text);
    }
    LMX::LogInfo(std::string(kFixLinksTitle) + ": LXB Path to load: " + paths.front());
    ZoomDocumentToMeshes(active.Get());
    RedrawActiveDocument();
}

// Converts the item to a skip step through qualitySteps, for instance item 3, "Very Low", to 10.
// Items outside the table are ignored.
void PMPSettingsHandler::SetRenderQuality(std::int32_t item) {
    if (item < 0 || item >= int(qualitySteps.size())) return;
    const std::int32_t step = qualitySteps[size_t(item)];
    LMX::LogInfo("Render Quality changed to: " + std::to_string(step));
    QueueTask([this, step] {
        // The step is set first so that it is in place when the meshes are uploaded again. It
        // belongs to the renderer and is kept even when the document has gone.
        LMX::LMXRender::Instance().renderSkip = step;
        if (DocumentNode* root = Root()) root->ReuploadMeshes(true, false);
    });
}

// Sets the renderer first and then copies its values into the boxes, so the page shows what is
// really in use.
void PMPSettingsHandler::ResetShaderValues() {
    LMX::LMXRender& render = LMX::LMXRender::Instance();
    render.ka = kDefaultKa;
    render.kd = kDefaultKd;
    render.ks = kDefaultKs;
    render.shininess = kDefaultShininess;
    // The boxes are checked together before the first is written, so a missing one can't leave the
    // four half updated.
    if (!ambientBox || !diffuseBox || !specularBox || !shininessBox)
        com::ThrowComError(com::E_POINTER, "the Phong number boxes are missing");
    ambientBox->SetValue(RoundTo4Decimals(render.ka));
    diffuseBox->SetValue(RoundTo4Decimals(render.kd));
    specularBox->SetValue(RoundTo4Decimals(render.ks));
    shininessBox->SetValue(RoundTo4Decimals(render.shininess));
    LMX::LogInfo("Reset Phong shader values to default.");
}

}  // namespace KLV
