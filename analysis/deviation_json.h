// The deviation settings in a project's JSON text: the member "Deviation", written while the
// deviation view is active into a file whose last two meshes are the two it compares, and read
// back when a project is loaded, which then calculates the deviation again between those two.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace LMX {

class LMXEntity;

// Sets root["Deviation"] to one member per bound "Deviation_" setting (the panel's tree-node
// states aside), named by the key's part after "Deviation_". Always true.
bool SaveDeviationJson(nlohmann::json& root);
// Reads the member back into the settings (a missing member sets false or 0), keeps the values
// within what the panel allows, arranges for the panel to be restored and recalculates. False
// when the text is empty, not JSON, or has no "Deviation" object. A member of the wrong type is
// logged and leaves its setting as it was.
bool LoadDeviationJson(const std::string& text);
// Whether the deviation compares the given meshes' last two (the reference the second-last, the
// target the last): the one a reader of a file holding them calculates again.
bool DeviationComparesLastTwo(const std::vector<LMXEntity*>& meshes);
// Installs the three as the project text's "Deviation" member.
void InstallDeviationJsonHook();

}  // namespace LMX
