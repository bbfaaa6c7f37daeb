// The Settings page: the add-in's preferences, the renderer's display settings, the shader and draw
// modes of the active document's meshes and the update preferences, with the maintenance actions
// (quick start guide, release history, update check, the add-in's path, the log folder and the
// re-linking of a part's mesh file). Every change takes effect at once; OK writes the settings file.
#pragma once

#include <array>
#include <cstdint>

#include "pages/page_handler.h"

namespace KLV {

struct DocumentNode;

class PMPSettingsHandler : public CPMPageHandler {
public:
    enum ButtonId : std::int32_t {
        kChangelog = 0, kQuickStart = 1, kCheckUpdates = 2, kShowPath = 3, kFixLinks = 4, kResetShader = 5, kOpenLogs = 6,
    };
    enum CheckboxId : std::int32_t {
        kAdaptive = 0, kMeshColor = 1, kImportPrompt = 2, kOnlySelected = 3, kGpu = 4, kRebase = 5, kAutoUpdate = 6,
    };
    enum ComboId : std::int32_t { kShaderMode = 0, kRenderingMode = 1, kRenderQuality = 2, kUpdateChannel = 3 };
    enum NumberId : std::int32_t {
        kLineWidth = 0, kSelectedPointSize = 1, kPointSize = 2, kAmbient = 3, kDiffuse = 4, kSpecular = 5, kShininess = 6,
    };

    void BuildPage(com::ComPtr<host::IPropertyManagerPage>& page) override;
    HRESULT OnClose(std::int32_t reason) override;
    HRESULT AfterClose() override;
    HRESULT OpenHelp(std::int16_t* result) override;
    HRESULT OpenChangelog() override;
    HRESULT OnCheckboxCheck(std::int32_t id, std::int16_t state) override;
    HRESULT OnButtonPress(std::int32_t id) override;
    HRESULT NumberChanged(std::int32_t id, double value) override;
    HRESULT OnComboboxSelectionChanged(std::int32_t id, std::int32_t item) override;

    void RunUpdateCheck();
    void FixBrokenMeshLinks();
    void SetRenderQuality(std::int32_t item);
    void ResetShaderValues();

    // The root of the active document's tree when the page was built; not owned. Used only while
    // its document is still tracked (Root()).
    DocumentNode* documentRoot = nullptr;
    com::ComPtr<host::IModelDoc> document;
    std::array<const char16_t*, 2> channelTexts{u"Stable", u"Beta"};
    std::array<const char16_t*, 6> shaderModeTexts{u"Standard", u"Color", u"Flat Color", u"Normal", u"Height Map",
                                                    u"Radial Map"};
    std::array<const char16_t*, 4> qualityTexts{u"High", u"Medium", u"Low", u"Very Low"};
    std::array<std::int32_t, 4> qualitySteps{1, 2, 5, 10};
    std::array<const char16_t*, 3> drawModeTexts{u"Mesh", u"Points", u"Wireframe"};

    com::ComPtr<host::IPMPGroup> mainGroup, updatesGroup, renderGroup, meshGroup, pointCloudGroup, importExportGroup,
        advancedGroup;
    com::ComPtr<host::IPMPControl> pathLabel;
    com::ComPtr<host::IPMPCheckbox> autoUpdateCheck, adaptiveCheck, gpuCheck, meshColorCheck, importPromptCheck,
        rebaseCheck, selectedOnlyCheck;
    com::ComPtr<host::IPMPCombobox> channelCombo, shaderCombo, drawModeCombo, qualityCombo;
    com::ComPtr<host::IPMPNumberbox> lineWidthBox, selectedPointSizeBox, pointSizeBox, ambientBox, diffuseBox,
        specularBox, shininessBox;

private:
    // The document's current root while the document is still tracked; null otherwise.
    DocumentNode* Root() const;
};

}  // namespace KLV
