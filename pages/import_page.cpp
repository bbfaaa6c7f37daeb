/*
 * Carries an import from the file dialog to mesh features in the host's tree. ChooseFiles loads
 * the option map from the saved settings and either lets the page open or, with the prompt
 * switched off, closes at once as if OK had been pressed. While the page is open, its check boxes
 * and unit list write into that map, and an accepted close queues RunImport and saves the
 * settings. RunImport reads the files, applies the options and inserts the features. The map must
 * be filled before that, since its keys are looked up with at(), which throws on a missing one.
 */
#include "pages/import_page.h"

#include <charconv>
#include <chrono>
#include <optional>
#include <utility>

#include "addin/globals.h"
#include "addin/guard.h"
#include "addin/host_queries.h"
#include "addin/macro_feature.h"
#include "addin/notification.h"
#include "addin/settings.h"
#include "framework/import_state.h"
#include "framework/log.h"
#include "framework/settings.h"
#include "pages/page_host.h"
#include "platform/win32/dialogs.h"
#include "viewer/dialogs_filters.h"
#include "viewer/entity.h"
#include "viewer/import_export.h"
#include "viewer/project.h"

namespace KLV {

namespace {

constexpr const char* kImportErrorText =
    "Error reading file.\nPlease make sure the path only contains UTF-8 characters and the file contains mesh or point "
    "cloud data.";
constexpr float kFarFromOrigin = 10000.0f;

// The index is the class code, which also gives the check box its control id and the filter its
// entry, so the order must not change. Ground, code 2, has control id 7 and filter entry 2.
const char16_t* const kLasClassTexts[kLasClassCount] = {
    u"0 - Created, Never Classified", u"1 - Unclassified", u"2 - Ground", u"3 - Low Vegetation",
    u"4 - Medium Vegetation", u"5 - High Vegetation", u"6 - Building", u"7 - Low Point (Noise)", u"8 - Reserved",
    u"9 - Water", u"10 - Rail", u"11 - Road Surface", u"12 - Reserved", u"13 - Wire - Guard (Shield)",
    u"14 - Wire - Conductor (Phase)", u"15 - Transmission Tower", u"16 - Wire - Structure Connector (Insulator)",
    u"17 - Bridge Deck", u"18 - High Noise",
};

// The option keys of the check boxes 0 to 4.
const char* const kCheckboxKeys[5] = {"DisableImportPrompt", "CenterOnImport", "TopOfFeatureTree", "GenerateNormals",
                                      "FlipYAndZ"};

class Stopwatch {
public:
    std::string Millis() const {
        const auto d = std::chrono::steady_clock::now() - start;
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    }
    void Restart() { start = std::chrono::steady_clock::now(); }

private:
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

}  // namespace

int32_t& LastFileUnits() {
    static int32_t units = -1;
    return units;
}

// Kept for the process rather than per page, so a new page carries on from the last press: after
// one press in an earlier page, the next press ticks the boxes.
bool& ClassToggleState() {
    static bool state = false;
    return state;
}

// Runs before a page exists. On the two paths that return false it calls OnClose and AfterClose
// itself, because the host has no page to close; the accepting path queues the import that way.
bool PMPImportMeshHandler::ChooseFiles() {
    const KLVSettings& settings = KLVSettings::Instance();
    importOptions["DisableImportPrompt"] = settings.disableImportPrompt;
    // This may still be -1 in a new process. BuildPage replaces it with a real index, and without
    // a page RunImport falls back to millimetres.
    importOptions["FileUnits"] = LastFileUnits();
    importOptions["CenterOnImport"] = settings.centerOnImport;
    importOptions["TopOfFeatureTree"] = settings.topOfFeatureTree;
    importOptions["GenerateNormals"] = settings.generateNormals;
    importOptions["FlipYAndZ"] = settings.flipYAndZOnImport;

    files.clear();
    LMX::ImportMeshDialog(files);
    LMX::LogInfo("Files chosen: " + std::to_string(files.size()));
    if (files.empty()) {
        OnClose(host::kPageCloseCancel);
        AfterClose();
        return false;
    }
    // No page is built on this path, so hasLasFiles is not set and RunImport leaves the class
    // filter as it finds it.
    if (Flag("DisableImportPrompt")) {
        OnClose(host::kPageCloseOkay);
        AfterClose();
        return false;
    }
    return true;
}

void PMPImportMeshHandler::BuildPage(com::ComPtr<host::IPropertyManagerPage>& page) {
    controlIds.clear();
    classBoxes.clear();
    const KLVSettings& settings = KLVSettings::Instance();
    host::IPropertyManagerPage* p = page.Get();

    optionsGroup = AddGroup(p, u"Import Options");
    std::vector<host::Text> unitTexts;
    for (const FileUnit& unit : kFileUnits) unitTexts.emplace_back(unit.text);
    int32_t& last = LastFileUnits();
    if (last == -1) {
        // The first page of the process proposes the document's own unit.
        last = kMillimetreUnit;
        // Units are matched by exact comparison, so a document unit outside the table keeps
        // millimetres. A scale of 0.0254 selects index 0 and marks that text as the default.
        const double documentUnit = GetDocumentUnitScale();
        for (int i = 0; i < 6; ++i)
            if (kFileUnits[i].metres == documentUnit) {
                last = i;
                unitTexts[size_t(i)] += u" (default)";
                break;
            }
        importOptions["FileUnits"] = last;
    }
    fileUnits = Keep<host::IPMPCombobox>(AddControl(optionsGroup.Get(), 0, host::kControlCombobox, u"File Units").Get(), 0);
    fileUnits->AddItems(unitTexts);
    fileUnits->SetCurrentSelection(last);

    // For the options, the id given here must match the position in kCheckboxKeys, since
    // OnCheckboxCheck turns it back into a key. Class boxes use ids from 5 up, which that method
    // ignores.
    auto checkbox = [&](host::IPMPGroup* group, int id, const char16_t* caption, bool state, const char16_t* tooltip = u"") {
        auto box = Keep<host::IPMPCheckbox>(AddControl(group, id, host::kControlCheckbox, caption, tooltip).Get(), id);
        box->SetChecked(state);
        return box;
    };
    centerOnImport = checkbox(optionsGroup.Get(), 1, u"Center on Import", settings.centerOnImport);
    topOfFeatureTree = checkbox(optionsGroup.Get(), 2, u"Top of Feature Tree", settings.topOfFeatureTree);

    com::ComPtr<host::IPMPGroup> advanced = AddGroup(p, u"Advanced");
    generateNormals = checkbox(advanced.Get(), 3, u"Generate Normals", settings.generateNormals);
    flipYAndZ = checkbox(advanced.Get(), 4, u"Flip Y and Z axis", settings.flipYAndZOnImport);
    disablePrompt = checkbox(advanced.Get(), 0, u"Do not prompt anymore", settings.disableImportPrompt,
                             u"Go to Settings Tab to undo");

    LMX::ImportSourceState& side = LMX::ImportSourceState::Instance();
    for (const std::string& path : files)
        if (LMX::IsLasFile(path)) {
            hasLasFiles = true;
            side.recordPointSources = true;
        }
    if (hasLasFiles) {
        com::ComPtr<host::IPMPGroup> geospatial = AddGroup(p, u"Geospatial");
        for (int code = 0; code < kLasClassCount; ++code) {
            // A class the filter has no entry for starts ticked, so with an empty filter the whole
            // list is ticked.
            const bool ticked = size_t(code) >= side.lasClassFilter.size() || side.lasClassFilter[size_t(code)];
            classBoxes.push_back(checkbox(geospatial.Get(), code + kFirstLasClassId, kLasClassTexts[code], ticked));
        }
        toggleClasses = Keep<host::IPMPButton>(
            AddControl(geospatial.Get(), 0, host::kControlButton, u"Toggle All Classes").Get(), 0);
        geospatial->SetExpanded(false);
    }
}

HRESULT PMPImportMeshHandler::OnClose(std::int32_t reason) {
    return PageCall("PMPImportMeshHandler::OnClose", [&] {
        // A page closed already (its document closed, or the connection ended) imports nothing
        // when the host closes it later.
        if (!FirstClose() || reason == host::kPageCloseCancel) return com::S_OK;
        // The task keeps this handler (its files and options) alive until it has run.
        QueueTask([this] { RunImport(); });

        KLVSettings& settings = KLVSettings::Instance();
        settings.disableImportPrompt = Flag("DisableImportPrompt");
        settings.centerOnImport = Flag("CenterOnImport");
        settings.topOfFeatureTree = Flag("TopOfFeatureTree");
        settings.generateNormals = Flag("GenerateNormals");
        settings.flipYAndZOnImport = Flag("FlipYAndZ");
        LMX::SettingsStore::Instance().Save();
        return com::S_OK;
    });
}

HRESULT PMPImportMeshHandler::AfterClose() {
    return AfterCloseCall("PMPImportMeshHandler::AfterClose", [&] {
        LMX::LogInfo("PMPImportMeshHandler::AfterClose");
        com::ComPtr<PMPImportMeshHandler> keep(this);
        if (CUserPropertyManagerPage* host = Globals().pageHost) host->ClosePageOf(this);
        return com::S_OK;
    });
}

HRESULT PMPImportMeshHandler::OpenHelp(std::int16_t* result) { return OpenHelpAt("#heading=h.sf2t0t22r8sf", result); }

HRESULT PMPImportMeshHandler::OnCheckboxCheck(std::int32_t id, std::int16_t state) {
    // The comparison stores a bool, not the raw number, because Flag reads the variant with
    // std::get<bool> and would throw on the integer alternative.
    if (id >= 0 && id < 5) importOptions[kCheckboxKeys[id]] = state != 0;
    return com::S_OK;
}

HRESULT PMPImportMeshHandler::OnButtonPress(std::int32_t id) {
    return PageCall("PMPImportMeshHandler::OnButtonPress", [&] {
        if (id != 0) return com::S_OK;
        bool& toggle = ClassToggleState();
        // The boxes get the state first and it flips afterwards. It begins as false, so the first
        // press in a process unticks the classes and the second ticks them.
        for (auto& box : classBoxes)
            if (box) box->SetChecked(toggle);
        toggle = !toggle;
        return com::S_OK;
    });
}

HRESULT PMPImportMeshHandler::OnComboboxSelectionChanged(std::int32_t id, std::int32_t item) {
    return PageCall("PMPImportMeshHandler::OnComboboxSelectionChanged", [&] {
        if (id != 0) return com::S_OK;
        importOptions["FileUnits"] = item;
        if (item < 0 || item >= 6) return com::S_OK;
        // The limit is about one ten-thousandth of the document unit. With a document in metres it
        // is 0.0001, so a millimetre file at 0.001 brings no notice.
        if (kFileUnits[item].metres < GetDocumentUnitScale() * double(1e-5f) * 10.0)
            Notify("File Units",
                   "Selected file unit is significantly smaller than document unit. \nRaise your file unit for a smooth "
                   "experience.",
                   2);
        return com::S_OK;
    });
}

void PMPImportMeshHandler::RunImport() {
    Stopwatch clock;
    LMX::LogInfo("Importing Meshes...");
    // However the run ends (a reader or a project text throwing included), the busy indicator is
    // closed, uploads are resumed and the import side data is emptied.
    std::optional<LMX::ImportRunScope> scope;
    scope.emplace("Importing Meshes");

    if (hasLasFiles) {
        std::vector<bool>& filter = LMX::ImportSourceState::Instance().lasClassFilter;
        filter.assign(size_t(kLasClassCount), false);
        for (size_t i = 0; i < classBoxes.size() && i < filter.size(); ++i) {
            bool ticked = false;
            try {
                // The control belongs to a page that has closed by now, so reading it can fail;
                // such a class counts as unticked instead of ending the import.
                ticked = classBoxes[i] && CheckedOf(classBoxes[i].Get());
            } catch (...) {
                ticked = false;
            }
            filter[i] = ticked;
        }
    }

    int32_t unit = std::get<int32_t>(importOptions.at("FileUnits"));
    // Catches the -1 of a first import without a page as well as an odd list index, before the
    // number is used to index kFileUnits.
    if (unit < 0 || unit >= int32_t(std::size(kFileUnits))) unit = kMillimetreUnit;
    LastFileUnits() = unit;

    entities.clear();
    {
        // The readers keep far files' offsets and refuse points beyond any survey in this unit.
        LMX::FileUnitScope fileUnit(kFileUnits[unit].metres);
        // What the files bring besides meshes (a project file's geometry) is the session's, drawn
        // in every part's views as when it is read with a part.
        struct SessionDisplay {
            const void* owner = std::exchange(LMX::LMXProject::DisplayOwner(), nullptr);
            ~SessionDisplay() { LMX::LMXProject::DisplayOwner() = owner; }
        } session;
        LMX::ImportFiles(files, entities);
    }
    if (entities.empty()) {
        // Ends the scope before the message box, which blocks until it is dismissed; otherwise the
        // busy indicator would stay up and uploads stay paused behind it.
        scope.reset();
        win32::MessageBoxA(nullptr, kImportErrorText, "Import Error", win32::MB_OK | win32::MB_ICONERROR);
        return;
    }
    LMX::LogInfo("AppFileRead took " + clock.Millis() + " ms");
    clock.Restart();
    for (LMX::LMXEntity* e : entities) LMX::LogInfo(e->GetInfoString());

    const bool center = Flag("CenterOnImport");
    const bool normals = Flag("GenerateNormals");
    const bool flip = Flag("FlipYAndZ");
    LMX::ImportUnitOptions options;
    options.moveToCenter = center;
    options.generateNormals = normals;
    options.swapYZ = flip;
    // The factor turns file units into metres: a length of 250 in a millimetre file becomes 0.25.
    // Files in metres have factor 1.0 and skip the scaling.
    options.scale = kFileUnits[unit].metres;
    options.applyScale = options.scale != 1.0;
    LMX::ApplyImportOptions(entities, options);
    LMX::ImportSourceState::Instance().EndImportRun();
    LMX::LogInfo("AppImportOptionsExec took " + clock.Millis() + " ms");

    clock.Restart();
    const bool top = Flag("TopOfFeatureTree");
    scope->ResumeUploads();
    InsertMeshMacroFeatures(entities, top);
    char scale[64] = {};
    // to_chars writes no terminator. The zeroed buffer and the length reduced by one guarantee it;
    // inches come out as 0.025400.
    std::to_chars(scale, scale + sizeof(scale) - 1, options.scale, std::chars_format::fixed, 6);
    LMX::LogInfo(std::string("Importing Meshes done. Import Options: ") + (options.moveToCenter ? "1" : "0") + ", " +
                 (options.generateNormals ? "1" : "0") + ", " + (options.applyScale ? "1" : "0") + ", " + scale);
    LMX::LogInfo("InsertMacroFeature took " + clock.Millis() + " ms");

    // Tested after unit and centring have been applied, on both the translation and the world
    // centre, because far data can sit in the matrix or in the vertices. One notice covers the
    // run.
    for (LMX::LMXEntity* e : entities) {
        if (!e) continue;
        if (LMX::Length(e->mesh.translation) > kFarFromOrigin || LMX::Length(e->mesh.GetWorldCenter()) > kFarFromOrigin) {
            Notify("Far From Origin",
                   "The imported data is very far from the origin. Recenter for a smooth experience.", 2);
            break;
        }
    }
    scope.reset();
}

}  // namespace KLV
