#include "analysis/deviation_json.h"

#include <cmath>
#include <cstdint>
#include <limits>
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

// The number a binding holds (NaN for one that holds none).
double BoundNumber(const SettingBinding& b) {
    switch (b.type) {
        case kSettingInt: return *static_cast<const int32_t*>(b.address);
        case kSettingInt64: return double(*static_cast<const int64_t*>(b.address));
        case kSettingFloat: return *static_cast<const float*>(b.address);
        default: return std::nan("");
    }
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
    // The numbers given, as read, to tell those that their member could not hold or its range held.
    struct Read {
        const SettingBinding* binding;
        std::string name;
        double value;
        bool held;
    };
    std::vector<Read> numbers;
    const int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    for (const SettingBinding& b : SettingsStore::Instance().GetBindings()) {
        const std::string name = MemberName(b.key);
        if (name.empty() || b.address == nullptr) continue;
        try {
            bool held = false;
            switch (b.type) {
                case kSettingBool: JsonReadBool(object, name, *static_cast<bool*>(b.address)); break;
                case kSettingInt: held = !JsonReadIntWithin(object, name, lo, hi, *static_cast<int32_t*>(b.address)); break;
                case kSettingInt64: {
                    int32_t v = 0;
                    held = !JsonReadIntWithin(object, name, lo, hi, v);
                    *static_cast<int64_t*>(b.address) = v;
                    break;
                }
                case kSettingFloat: JsonReadFloat(object, name, *static_cast<float*>(b.address)); break;
                default: break;
            }
            if (JsonHasKey(object, name) && object.at(name).is_number()) numbers.push_back({&b, name, BoundNumber(b), held});
        } catch (const std::exception& e) {
            LogError("LoadDeviationJson: \"" + name + "\" not read: " + e.what());
        }
    }
    // The values come from a file: a damaged one must not size the colour table or divide by zero.
    ClampDeviationSettings();
    for (const Read& r : numbers) {
        const double kept = BoundNumber(*r.binding);
        if (!r.held && (kept == r.value || (std::isnan(kept) && std::isnan(r.value)))) continue;
        LogError("Deviation: " + r.name + " " + object.at(r.name).dump() + " is out of range; read as " +
                 nlohmann::json(kept).dump() + ".");
    }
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
