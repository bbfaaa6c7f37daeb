#include "viewer/project_json.h"

#include <limits>
#include <utility>

#include "framework/json_forms.h"
#include "framework/log.h"
#include "viewer/entity.h"
#include "viewer/project.h"

namespace LMX {

namespace {

constexpr int kShaderModeCount = 10;
constexpr int kDrawModeCount = 4;

// A parsed object, or null when the text does not parse or is not an object.
bool ParseObject(const std::string& text, json& out) {
    out = json::parse(text, nullptr, false);
    return !out.is_discarded() && out.is_object();
}

// The entity types as the project text spells them: their enumerator names.
constexpr std::pair<EntityType, const char*> kTypeNames[] = {
    {ePrimary, "ePrimary"}, {eSystem, "eSystem"}, {eProcess, "eProcess"}, {eProfile, "eProfile"}};

const char* TypeText(EntityType type) {
    for (const auto& [t, text] : kTypeNames)
        if (t == type) return text;
    return "ePrimary";
}

EntityType TypeFromText(const std::string& name) {
    for (const auto& [t, text] : kTypeNames)
        if (name == text) return t;
    return ePrimary;
}

// An integer member in [0, count), or -1 (absent, not an integer, out of range). A value given but
// not taken is said in the log, naming where it stands.
int IntegerInRange(const json& object, const char* key, int count, const std::string& where) {
    auto it = object.find(key);
    if (it == object.end()) return -1;
    if (it->is_number_unsigned() && it->get<uint64_t>() < uint64_t(count)) return int(it->get<uint64_t>());
    if (it->is_number_integer() && it->get<int64_t>() >= 0 && it->get<int64_t>() < count) return int(it->get<int64_t>());
    LogError("Display settings: " + where + std::string(key) + " " + it->dump() + " is not one of 0.." +
             std::to_string(count - 1) + "; not applied.");
    return -1;
}

// A width or size member: a number within the float range, not negative; -1 when absent or not
// taken (said in the log). Another kind of value throws the JSON library's type error.
float SizeInRange(const json& record, const char* key, const std::string& where) {
    auto it = record.find(key);
    if (it == record.end()) return -1.0f;
    if (!it->is_number()) return it->get<float>();
    const double d = it->get<double>();
    if (d >= 0 && d <= double(std::numeric_limits<float>::max())) return float(d);
    LogError("Display settings: " + where + std::string(key) + " " + it->dump() + " is out of range; not applied.");
    return -1.0f;
}

}  // namespace

bool WriteEntitiesJson(json& out, const std::vector<LMXEntity*>& entities) {
    json object = json::object();
    for (const LMXEntity* e : entities) {
        if (e == nullptr) continue;
        const std::string name = e->GetName();
        if (name.empty()) continue;
        json record;
        record["type"] = TypeText(e->type);
        record["lineWidth"] = double(e->lineWidth);
        record["pointSize"] = double(e->pointSize);
        record["color"] = e->color;
        record["shaderMode"] = e->shaderMode;
        object[name] = std::move(record);
    }
    if (object.empty()) return false;
    out = std::move(object);
    return true;
}

bool WriteProjectExtraJson(json& root, const LMXProject* project, const std::vector<LMXEntity*>* entities) {
    if (project == nullptr) return false;
    json extra;
    extra["shaderMode"] = project->shaderMode;
    extra["drawMode"] = project->drawMode;
    json records;
    if (WriteEntitiesJson(records, entities != nullptr ? *entities : project->GetEntities()))
        extra["entities"] = std::move(records);
    root["ProjectExtra"] = std::move(extra);
    return true;
}

bool ReadEntitiesJson(const std::string& text, LMXProject* project) {
    json root;
    if (project == nullptr || !ParseObject(text, root)) return false;
    bool matched = false;
    for (auto it = root.begin(); it != root.end(); ++it) {
        LMXEntity* entity = project->FindEntityByName(it.key(), eMainList);
        if (entity == nullptr) continue;
        matched = true;
        const json& record = it.value();
        if (!record.is_object()) continue;
        if (auto t = record.find("type"); t != record.end() && t->is_string()) {
            entity->type = TypeFromText(t->get<std::string>());
            if (entity->type == eProfile) entity->onTop = true;
        }
        // A value out of range is not applied; the entity keeps its own.
        const std::string where = "mesh '" + it.key() + "' ";
        if (const float width = SizeInRange(record, "lineWidth", where); width >= 0) entity->lineWidth = width;
        if (const float size = SizeInRange(record, "pointSize", where); size >= 0) entity->pointSize = size;
        if (auto v = record.find("color"); v != record.end()) {
            Vec3 colour = entity->color;
            from_json(*v, colour);
            if (IsFinite(colour))
                entity->color = colour;
            else
                LogError("Display settings: " + where + "color " + v->dump() + " is out of range; not applied.");
        }
        if (record.contains("shaderMode")) {
            if (!record["shaderMode"].is_number()) (void)record["shaderMode"].get<int>();  // the library's type error
            if (const int mode = IntegerInRange(record, "shaderMode", kShaderModeCount, where); mode >= 0)
                entity->SetShaderMode(mode);
        }
    }
    return matched;
}

bool ReadProjectExtraJson(const std::string& text, LMXProject* project) {
    if (text.empty() || project == nullptr) return false;
    json root;
    if (!ParseObject(text, root)) return false;
    auto extra = root.find("ProjectExtra");
    if (extra == root.end() || !extra->is_object()) return false;
    bool applied = false;
    if (const int mode = IntegerInRange(*extra, "shaderMode", kShaderModeCount, "the project's "); mode >= 0) {
        project->SetShaderMode(mode);
        applied = true;
    }
    if (const int mode = IntegerInRange(*extra, "drawMode", kDrawModeCount, "the project's "); mode >= 0) {
        project->SetDrawMode(mode);
        applied = true;
    }
    if (auto entities = extra->find("entities"); entities != extra->end() && entities->is_object())
        applied = ReadEntitiesJson(entities->dump(), project) || applied;
    return applied;
}

std::string EntityRecordJson(const std::string& text, const std::string& name) {
    json root;
    if (!ParseObject(text, root)) return std::string();
    const auto extra = root.find("ProjectExtra");
    if (extra == root.end() || !extra->is_object()) return std::string();
    const auto entities = extra->find("entities");
    if (entities == extra->end() || !entities->is_object()) return std::string();
    const auto record = entities->find(name);
    return record == entities->end() ? std::string() : record->dump();
}

void KeepEntityRecordJson(json& root, const std::string& name, const std::string& record) {
    json parsed = json::parse(record, nullptr, false);
    if (parsed.is_discarded() || !root.is_object()) return;
    json& extra = root["ProjectExtra"];
    if (extra.is_null()) extra = json::object();
    if (!extra.is_object()) return;
    json& entities = extra["entities"];
    if (entities.is_null()) entities = json::object();
    if (entities.is_object() && !entities.contains(name)) entities[name] = std::move(parsed);
}

ProjectJsonMember& GeometryJsonHook() {
    static ProjectJsonMember member;
    return member;
}

ProjectJsonMember& DeviationJsonHook() {
    static ProjectJsonMember member;
    return member;
}

}  // namespace LMX
