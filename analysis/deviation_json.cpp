#include "analysis/deviation_json.h"

#include <cstdint>
#include <vector>

#include "analysis/deviation.h"
#include "analysis/deviation_panel.h"
#include "framework/json_forms.h"
#include "framework/log.h"
#include "viewer/project_json.h"
#include "framework/settings.h"
#include "framework/text.h"
#include "viewer/ui_state.h"

namespace LMX {

namespace {

constexpr const char* kMember = "Deviation";

// The member name of a deviation setting's key ("Deviation_Steps" gives "Steps"), or empty for
// keys that are not stored with a project.
std::string MemberName(const std::string& key) {
    std::vector<std::string> pieces;
    SplitString(key, "_", pieces);
    if (pieces.size() < 2 || pieces[0] != kMember) return {};
    if (pieces[1] == "SettingsTreeNodeOpen" || pieces[1] == "StatsTreeNodeOpen") return {};
    return pieces[1];
}

}  // namespace

bool SaveDeviationJson(nlohmann::json& root) {
    nlohmann::json object = nlohmann::json::object();
    for (const SettingBinding& b : SettingsStore::Instance().GetBindings()) {
        const std::string name = MemberName(b.key);
        if (name.empty() || b.address == nullptr) continue;
        switch (b.type) {
            case kSettingBool: object[name] = *static_cast<const bool*>(b.address); break;
            case kSettingInt: object[name] = *static_cast<const int32_t*>(b.address); break;
            case kSettingInt64: object[name] = *static_cast<const int64_t*>(b.address); break;
            case kSettingFloat: object[name] = double(*static_cast<const float*>(b.address)); break;
            default: break;
        }
    }
    root[kMember] = std::move(object);
    return true;
}

bool LoadDeviationJson(const std::string& text) {
    if (text.empty()) return false;
    const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return false;
    const auto it = root.find(kMember);
    if (it == root.end() || !it->is_object()) return false;
    const nlohmann::json& object = *it;
    for (const SettingBinding& b : SettingsStore::Instance().GetBindings()) {
        const std::string name = MemberName(b.key);
        if (name.empty() || b.address == nullptr) continue;
        try {
            switch (b.type) {
                case kSettingBool: JsonReadBool(object, name, *static_cast<bool*>(b.address)); break;
                case kSettingInt: JsonReadInt(object, name, *static_cast<int32_t*>(b.address)); break;
                case kSettingInt64: {
                    int32_t v = 0;
                    JsonReadInt(object, name, v);
                    *static_cast<int64_t*>(b.address) = v;
                    break;
                }
                case kSettingFloat: JsonReadFloat(object, name, *static_cast<float*>(b.address)); break;
                default: break;
            }
        } catch (const std::exception& e) {
            LogError("LoadDeviationJson: \"" + name + "\" not read: " + e.what());
        }
    }
    // The values come from a file: a damaged one must not size the colour table or divide by zero.
    ClampDeviationSettings();
    SetPanelRestoreCallback([] { ShowDeviationPanel(); });
    RecalculateDeviationFromLastTwo();
    return true;
}

bool DeviationComparesLastTwo(const std::vector<LMXEntity*>& meshes) {
    const size_t n = meshes.size();
    return n >= 2 && GetDeviationReferencePick() != nullptr && meshes[n - 2] == GetDeviationReferencePick() &&
           GetDeviationTargetPick() != nullptr && meshes[n - 1] == GetDeviationTargetPick();
}

void InstallDeviationJsonHook() {
    DeviationJsonHook().write = SaveDeviationJson;
    DeviationJsonHook().describes = DeviationComparesLastTwo;
    DeviationJsonHook().read = LoadDeviationJson;
}

}  // namespace LMX
