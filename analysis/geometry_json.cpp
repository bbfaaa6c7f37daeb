/*
 * Converts a project's main geometry list to a JSON array and back. Saving runs each entity
 * through Storable and then EntityJson, behind a leading object of naming counters. Loading first
 * reads an array element completely into a plain Element and checks it, and only then does Restore
 * create an entity, so a bad element leaves no half-built one behind. Entities restored while
 * uploads are suspended are also queued with their Element, and UploadRestoredGeometry replays
 * that queue once uploads run again.
 */
#include "analysis/geometry_json.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#include "analysis/geometry_entity.h"
#include "framework/json_forms.h"
#include "framework/log.h"
#include "viewer/render.h"

namespace LMX {

namespace {

constexpr float kLoadedWidth = 3.0f;  // line width and point size of reloaded entities

struct Counter {
    const char* key;
    int32_t LMXProjectGeometry::*field;
};
// One table drives saving, loading and the GeometryCounters array. NamingCounters and
// KeepHigherCounters match values purely by row position, so row i here is slot i there.
constexpr Counter kCounters[] = {
    {"PointNumber", &LMXProjectGeometry::PointNumber},   {"LineNumber", &LMXProjectGeometry::LineNumber},
    {"PlaneNumber", &LMXProjectGeometry::PlaneNumber},   {"SphereNumber", &LMXProjectGeometry::SphereNumber},
    {"AxisNumber", &LMXProjectGeometry::AxisNumber},     {"CircleNumber", &LMXProjectGeometry::CircleNumber},
    {"CylinderNumber", &LMXProjectGeometry::CylinderNumber},
};

// The loops over GeometryCounters run to the array's size and index this table, so a table with
// fewer rows would be read past its end.
static_assert(std::size(kCounters) == std::tuple_size_v<GeometryCounters>);

// A naming counter: a number (or boolean) held within 0..2^31-1, said in the log when it was not;
// another kind of value throws the JSON library's type error.
int32_t ReadCounter(const json& counters, const char* key) {
    int32_t value = 0;
    // On a failed range check `value` already holds the nearer bound, so -5 is logged with its
    // original text and read as 0.
    if (!JsonReadIntWithin(counters, key, 0, std::numeric_limits<int32_t>::max(), value))
        LogError(std::string("Geometry counter '") + key + "' " + counters.at(key).dump() + " is out of range; read as " +
                 std::to_string(value) + ".");
    return value;
}

}  // namespace

GeometryCounters NamingCounters(const LMXProjectGeometry& project) {
    GeometryCounters counters{};
    for (size_t i = 0; i < counters.size(); ++i) counters[i] = project.*kCounters[i].field;
    return counters;
}

void KeepHigherCounters(LMXProjectGeometry& project, const GeometryCounters& held) {
    // Takes the maximum per counter, so none is ever lowered: a project at 4 with 7 held goes to
    // 7, while one at 4 with 2 held stays at 4.
    for (size_t i = 0; i < held.size(); ++i)
        project.*kCounters[i].field = std::max(project.*kCounters[i].field, held[i]);
}

namespace {

// Every number an entity would store, for the finiteness test.
bool Storable(const LMXGeometryEntity& e) {
    // These four are tested for every kind because EntityJson writes them for every kind. A number
    // added there needs its test here too.
    if (!IsFinite(e.center) || !IsFinite(e.normal) || !IsFinite(e.color) || !std::isfinite(e.radius)) return false;
    if (const auto* line = dynamic_cast<const LMXLineGeometryEntity*>(&e))
        return IsFinite(line->lineStart) && IsFinite(line->lineEnd);
    if (const auto* cylinder = dynamic_cast<const LMXCylinderGeometryEntity*>(&e))
        return IsFinite(cylinder->lineStart) && IsFinite(cylinder->lineEnd);
    if (const auto* axis = dynamic_cast<const LMXAxisGeometryEntity*>(&e))
        return IsFinite(axis->axes[0]) && IsFinite(axis->axes[1]) && IsFinite(axis->axes[2]);
    return true;
}

// The extra keys follow the entity's class, whereas ReadElement picks them by the stored kind, so
// the two must agree. SameStoredGeometry compares this output, so a key added here also becomes
// part of that comparison.
json EntityJson(const LMXGeometryEntity& e) {
    json j;
    j["Name"] = e.name;
    j["Radius"] = double(e.radius);
    j["GTType"] = e.kind;
    j["Center"] = e.center;
    j["Normal"] = e.normal;
    j["Color"] = e.color;
    if (const auto* line = dynamic_cast<const LMXLineGeometryEntity*>(&e)) {
        j["LineStart"] = line->lineStart;
        j["LineEnd"] = line->lineEnd;
    } else if (const auto* cylinder = dynamic_cast<const LMXCylinderGeometryEntity*>(&e)) {
        j["LineStart"] = cylinder->lineStart;
        j["LineEnd"] = cylinder->lineEnd;
    } else if (const auto* axis = dynamic_cast<const LMXAxisGeometryEntity*>(&e)) {
        j["Axis1"] = axis->axes[0];
        j["Axis2"] = axis->axes[1];
        j["Axis3"] = axis->axes[2];
    }
    return j;
}

// What one element holds, read completely before any entity is made.
struct Element {
    int32_t kind = 0;
    std::string name;
    float radius = 0;
    Vec3 center, normal, color, start, end, axes[3];
};

// False (with the reason) for an element that cannot become an entity.
bool ReadElement(const json& element, Element& out, std::string& reason) {
    if (!element.is_object()) {
        reason = std::string("not an object but ") + element.type_name();
        return false;
    }
    // Numbers (truncated) and booleans, however far beyond the kinds; another value: type error 302.
    if (!JsonReadIntWithin(element, "GTType", eGeometryPoint, eGeometryCircle, out.kind)) {
        // A missing key is reported as kind 0, since at() would throw for it. Otherwise the text's
        // own value is quoted, not the bounded one in `out`.
        reason = "kind " + (JsonHasKey(element, "GTType") ? element.at("GTType").dump() : std::string("0")) +
                 " cannot be restored";
        return false;
    }
    JsonReadString(element, "Name", out.name);
    JsonReadFloat(element, "Radius", out.radius);
    JsonReadVec3(element, "Center", out.center);
    JsonReadVec3(element, "Normal", out.normal);
    JsonReadVec3(element, "Color", out.color);
    if (out.kind == eGeometryLine || out.kind == eGeometryCylinder) {
        JsonReadVec3(element, "LineStart", out.start);
        JsonReadVec3(element, "LineEnd", out.end);
    }
    if (out.kind == eGeometryAxis) {
        JsonReadVec3(element, "Axis1", out.axes[0]);
        JsonReadVec3(element, "Axis2", out.axes[1]);
        JsonReadVec3(element, "Axis3", out.axes[2]);
    }
    // JSON can hold numbers that a float cannot: 1e39 is valid text but lies above the largest
    // float, about 3.4e38. Fields that this kind does not read are tested as well, with the values
    // they started with.
    if (!std::isfinite(out.radius) || !IsFinite(out.center) || !IsFinite(out.normal) || !IsFinite(out.color) ||
        !IsFinite(out.start) || !IsFinite(out.end) || !IsFinite(out.axes[0]) || !IsFinite(out.axes[1]) ||
        !IsFinite(out.axes[2])) {
        reason = "numbers that are not finite or beyond a float";
        return false;
    }
    return true;
}

// Builds the entity's display from the element; colour as the set functions take it (the axis
// keeps its own).
void Apply(LMXGeometryEntity& entity, const Element& e, Vec3 colour) {
    // Runs once from Restore and, for queued entities, again from UploadRestoredGeometry. Each
    // kind passes on only the fields its shape uses.
    switch (e.kind) {
        case eGeometryPoint: entity.SetPoint(e.name, e.center, e.normal, kLoadedWidth, colour); break;
        case eGeometryLine: entity.SetLine(e.name, e.start, e.end, kLoadedWidth, colour); break;
        case eGeometrySphere: entity.SetSphere(e.name, {e.center, e.radius}, colour); break;
        case eGeometryCylinder: entity.SetCylinder(e.name, {e.start, e.end, e.radius}, colour); break;
        case eGeometryPlane: entity.SetPlane(e.name, {e.center, e.normal}, e.radius, colour); break;
        case eGeometryAxis: entity.SetAxis(e.name, e.center, e.axes[0], e.axes[1], e.axes[2], e.radius); break;
        case eGeometryCircle: entity.SetCircle(e.name, {e.center, e.normal, e.radius}, colour); break;
        default: break;
    }
}

// Entities restored while uploads were suspended, with what they were restored from: their
// display buffers (and the per-buffer state the set functions give them) wait for the resume.
std::vector<std::pair<LMXGeometryEntity*, Element>>& PendingDisplays() {
    // One queue serves all projects. It does not own the entities, but it keeps its own copy of
    // each Element, so the display can be built after the JSON text is gone.
    static std::vector<std::pair<LMXGeometryEntity*, Element>> pending;
    return pending;
}

// Drops the entry of an entity being destroyed, so that the later replay does not go through a
// dangling pointer. An entity that was never queued changes nothing.
void ForgetPendingDisplay(const LMXEntityBase* entity) {
    std::erase_if(PendingDisplays(), [entity](const auto& p) { return p.first == entity; });
}

void Restore(LMXProjectGeometry& project, const Element& e) {
    // AddEntity deselects the others and selects the new entity, which is why the last one
    // restored ends up as the only selected one.
    LMXGeometryEntity* entity = project.AddEntity(e.kind);
    if (entity == nullptr) return;
    // The set functions take only part of the stored data; SetLine, for example, gets no center,
    // normal or radius. The stored values are therefore put on the entity directly first.
    entity->name = e.name;
    entity->radius = e.radius;
    entity->center = e.center;
    entity->normal = e.normal;
    entity->color = e.color;
    // A reloaded point takes the next automatic colour.
    Apply(*entity, e, e.kind == eGeometryPoint ? kAutomaticColor : e.color);
    // The entity is complete as data at this point. The listener is registered along with the
    // queue entry because the entity may be deleted before uploads resume.
    if (LMXRender::Instance().suspendUploads) {
        AddEntityDestroyedListener(ForgetPendingDisplay);
        PendingDisplays().emplace_back(entity, e);
    }
}

}  // namespace

bool SameStoredGeometry(const LMXGeometryEntity& a, const LMXGeometryEntity& b) {
    json first = EntityJson(a), second = EntityJson(b);
    // Testing only `a` is enough: if `b` is of another kind, the differing GTType already makes
    // the two unequal.
    if (a.kind == eGeometryPoint) {
        first.erase("Color");
        second.erase("Color");
    }
    return first == second;
}

bool SaveGeometryJson(json& root, const LMXProjectGeometry& project) {
    const std::vector<LMXGeometryEntity*> list = project.GetEntities();
    // Returns before `root` is touched, even when the counters are not zero.
    if (list.empty()) return false;
    json counters = json::object();
    for (const Counter& c : kCounters) counters[c.key] = project.*c.field;
    json array = json::array({counters});
    // A left-out entity leaves no gap in the array. If all are left out, the array still holds the
    // counters and the result is true.
    for (const LMXGeometryEntity* e : list) {
        if (!Storable(*e)) {
            LogError("Geometry '" + e->name + "' not saved: it holds numbers that are not finite.");
            continue;
        }
        array.push_back(EntityJson(*e));
    }
    root["Geometry"] = std::move(array);
    return true;
}

bool LoadGeometryJson(const std::string& text, LMXProjectGeometry& project) {
    if (text.empty()) return false;
    // The flags make malformed text throw instead of giving a discarded value, and make comments
    // in the text an error.
    const json root = json::parse(text, nullptr, true, false);
    if (!root.is_object() || !root.contains("Geometry")) return false;
    const json& geometry = root["Geometry"];
    // An empty array has no element 0 to read below. It counts as loaded, and the project's
    // counters stay as they were.
    if (geometry.is_array() && geometry.empty()) return true;
    const json& counters = geometry[0];  // type error 305 for anything but an array
    for (const Counter& c : kCounters) {
        int32_t value = 0;
        // A counter missing from the text becomes 0 and does not keep the project's value. A type
        // error from ReadCounter is not caught here, so it ends the load before any entity is
        // made.
        if (counters.is_object() && counters.contains(c.key)) value = ReadCounter(counters, c.key);
        project.*c.field = value;
    }
    for (size_t i = 1; i < geometry.size(); ++i) {
        // Declared inside the loop so that no field of the previous element carries over into one
        // that lacks it.
        Element element;
        std::string reason;
        try {
            if (!ReadElement(geometry[i], element, reason)) {
                LogError("Geometry element " + std::to_string(i) + " skipped: " + reason + ".");
                continue;
            }
        } catch (const json::exception& e) {
            LogError("Geometry element " + std::to_string(i) + " skipped: " + e.what());
            continue;
        }
        Restore(project, element);
    }
    return true;
}

void UploadRestoredGeometry() {
    if (LMXRender::Instance().suspendUploads) return;
    // The queue is emptied before the replay, so a second call finds nothing to build.
    const auto pending = std::exchange(PendingDisplays(), {});
    // Uses the entity's current colour, not the element's: a restored point was given an automatic
    // colour, which differs from what its element holds.
    for (const auto& [entity, element] : pending) Apply(*entity, element, entity->color);
}

}  // namespace LMX
