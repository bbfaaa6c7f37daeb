// The Import command's page: choose mesh and point-cloud files, set the import options on the
// "Import Mesh" page (unless the user switched the page off), and run the import in the next frame:
// read the files, apply units and options, insert one mesh feature per new mesh.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "pages/page_handler.h"

namespace LMX {
class LMXEntity;
}

namespace KLV {

// The file units of the page: combo text and metres per file unit, in index order.
struct FileUnit {
    const char16_t* text;
    double metres;
};
inline constexpr FileUnit kFileUnits[6] = {
    {u"in - inches", 0.0254}, {u"ft - foot", 0.3048},  {u"mm - millimeter", 0.001},
    {u"cm - centimeter", 0.01}, {u"m - meter", 1.0},     {u"km - kilometer", 1000.0},
};
inline constexpr int kMillimetreUnit = 2;
inline constexpr int kLasClassCount = 19;
// Control id of the first LAS class check box (class code + 5).
inline constexpr int kFirstLasClassId = 5;

// The unit of the last import run of the process (-1 before the first page).
int32_t& LastFileUnits();
// Flipped by every press of "Toggle All Classes".
bool& ClassToggleState();

class PMPImportMeshHandler : public CPMPageHandler {
public:
    using Option = std::variant<bool, int32_t>;

    // Fills the options, shows the file dialog; true when the page is to be opened.
    bool ChooseFiles();

    void BuildPage(com::ComPtr<host::IPropertyManagerPage>& page) override;
    HRESULT OnClose(std::int32_t reason) override;
    HRESULT AfterClose() override;
    HRESULT OpenHelp(std::int16_t* result) override;
    HRESULT OnCheckboxCheck(std::int32_t id, std::int16_t state) override;
    HRESULT OnButtonPress(std::int32_t id) override;
    HRESULT OnComboboxSelectionChanged(std::int32_t id, std::int32_t item) override;

    // The import run (queued by an accepted page; runs with the host's OpenGL context current).
    void RunImport();

    bool hasLasFiles = false;
    std::map<std::string, Option> importOptions;
    std::vector<std::string> files;
    std::vector<LMX::LMXEntity*> entities;

    com::ComPtr<host::IPMPGroup> optionsGroup;
    com::ComPtr<host::IPMPCombobox> fileUnits;
    com::ComPtr<host::IPMPCheckbox> centerOnImport, topOfFeatureTree, generateNormals, flipYAndZ, disablePrompt;
    std::vector<com::ComPtr<host::IPMPCheckbox>> classBoxes;
    com::ComPtr<host::IPMPButton> toggleClasses;

private:
    bool Flag(const char* key) const { return std::get<bool>(importOptions.at(key)); }
};

}  // namespace KLV
