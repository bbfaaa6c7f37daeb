#include "viewer/saved_views.h"

#include <cmath>
#include <limits>

#include "framework/json_forms.h"
#include "framework/log.h"
#include "framework/settings.h"
#include "framework/settings_sections.h"
#include "viewer/camera.h"

namespace LMX {

LMXViewEntity::LMXViewEntity() {
    Mat4 zero;
    for (float& v : zero.m) v = 0.0f;
    centerTranslation = zero;
    translation = zero;
    rotation = {0, 0, 0, 0};
}

void LMXViewEntity::Activate() {
    LMXCamera::Instance().SetState(centerTranslation, translation, rotation, objectSize);
}

LMXProjectView& LMXProjectView::Global() {
    static LMXProjectView project;
    static const bool registered = [] {
        RegisterSettingsSection("A1_ProjectView", [] { return project.LoadSettings(); }, nullptr);
        return true;
    }();
    (void)registered;
    return project;
}

LMXProjectView::LMXProjectView() { name = "Views"; }

std::function<LMXProjectView*()>& DocumentViewsHook() { return DocumentViewsScope::Hook(); }

LMXProjectView& DocumentViews() { return DocumentViewsScope::Current(LMXProjectView::Global()); }

bool LMXProjectView::LoadSettings() {
    SettingsStore& store = SettingsStore::Instance();
    store.Bind(exists, "LMXProjectView_Exists");
    store.Bind(defaultView.centerTranslation, "LMXProjectView_CT");
    store.Bind(defaultView.translation, "LMXProjectView_T");
    store.Bind(defaultView.rotation, "LMXProjectView_R");
    store.Bind(defaultView.objectSize, "LMXProjectView_OS");
    return true;
}

LMXViewEntity* LMXProjectView::AddView() {
    auto* view = new LMXViewEntity();
    entities.push_back(view);
    view->name = "Camera " + std::to_string(viewCounter);
    LMXCamera::Instance().GetState(view->centerTranslation, view->translation, view->rotation, view->objectSize);
    view->Activate();
    ++viewCounter;
    return view;
}

void LMXProjectView::ResetForTesting() {
    Clear();
    viewCounter = 0;
    exists = false;
    defaultView.name.clear();
    const LMXViewEntity fresh;
    defaultView.centerTranslation = fresh.centerTranslation;
    defaultView.translation = fresh.translation;
    defaultView.rotation = fresh.rotation;
    defaultView.objectSize = fresh.objectSize;
}

namespace {

// A view as a project text stores it.
json ViewRecord(const LMXViewEntity& view) {
    json record;
    record["mName"] = view.name;
    record["mCenterTranslation"] = view.centerTranslation;
    record["mTranslation"] = view.translation;
    record["mRotation"] = view.rotation;
    record["mObjectSize"] = double(view.objectSize);
    return record;
}

}  // namespace

bool SameStoredView(const LMXViewEntity& a, const LMXViewEntity& b) { return ViewRecord(a) == ViewRecord(b); }

bool WriteCameraViewsJson(json& root, const LMXProjectView& project) {
    const std::vector<LMXViewEntity*> views = project.GetEntities();
    if (views.empty()) return false;
    json cameras = json::array();
    cameras.push_back(json{{"mCameraViewCounter", project.viewCounter}});
    for (const LMXViewEntity* view : views) cameras.push_back(ViewRecord(*view));
    root["Cameras"] = std::move(cameras);
    return true;
}

namespace {

// A view's number read from the text, or `fallback` with a line in the log when it is beyond a
// float; another kind of value throws the JSON library's type error.
float ViewSize(const json& member, const std::string& view, float fallback) {
    if (!member.is_number()) return member.get<float>();
    const double d = member.get<double>();
    if (std::fabs(d) <= double(std::numeric_limits<float>::max())) return float(d);
    LogError("Saved view '" + view + "': object size " + member.dump() + " is out of range; read as " +
             std::to_string(fallback) + ".");
    return fallback;
}

// The view's placement as read when all of it is finite; otherwise the one it had, with a line in
// the log.
template <typename T>
void ReadPlacement(const json& member, T& out, const std::string& view, const char* key) {
    T read = out;
    from_json(member, read);
    if (IsFinite(read)) {
        out = read;
        return;
    }
    LogError("Saved view '" + view + "': " + key + " holds numbers out of range; not read.");
}

// The naming counter: a whole number within 0..2^64-1 (a fraction truncated), else `fallback`
// with a line in the log.
uint64_t ViewCounter(const json& member, uint64_t fallback) {
    if (member.is_number_unsigned()) return member.get<uint64_t>();
    if (member.is_number_integer() && member.get<int64_t>() >= 0) return uint64_t(member.get<int64_t>());
    if (member.is_number_float()) {
        const double d = member.get<double>();
        if (d >= 0 && d < 18446744073709551616.0) return uint64_t(d);
    }
    if (!member.is_number()) return member.get<uint64_t>();  // the library's type error
    LogError("Saved views: the view counter " + member.dump() + " is out of range; read as " + std::to_string(fallback) +
             ".");
    return fallback;
}

}  // namespace

bool ReadCameraViewsJson(const std::string& text, LMXProjectView& project) {
    if (text.empty()) return false;
    const json root = json::parse(text);
    if (!root.is_object()) return false;
    auto found = root.find("Cameras");
    if (found == root.end()) return false;
    const json& cameras = *found;
    // Anything but an array or null is the library's type error.
    if (!cameras.is_null()) (void)cameras.get_ref<const json::array_t&>();
    const size_t count = cameras.size();
    for (size_t i = 1; i < count; ++i) {
        LMXViewEntity* view = project.AddView();
        const json& record = cameras[i];
        if (!record.is_object()) {
            view->name.clear();
            view->objectSize = 0.0f;
            view->rotation = {0, 0, 0, 0};
            continue;
        }
        auto name = record.find("mName");
        view->name = name != record.end() ? name->get<std::string>() : std::string();
        // A number out of range reads as a missing one, the rest of the view as stored.
        auto size = record.find("mObjectSize");
        view->objectSize = size != record.end() ? ViewSize(*size, view->name, 0.0f) : 0.0f;
        if (auto m = record.find("mCenterTranslation"); m != record.end())
            ReadPlacement(*m, view->centerTranslation, view->name, "mCenterTranslation");
        if (auto m = record.find("mTranslation"); m != record.end())
            ReadPlacement(*m, view->translation, view->name, "mTranslation");
        view->rotation = {0, 0, 0, 0};
        if (auto m = record.find("mRotation"); m != record.end()) ReadPlacement(*m, view->rotation, view->name, "mRotation");
    }
    uint64_t counter = 0;
    if (count > 0 && cameras[0].is_object()) {
        auto c = cameras[0].find("mCameraViewCounter");
        if (c != cameras[0].end()) counter = ViewCounter(*c, project.viewCounter);
    }
    project.viewCounter = counter;
    return true;
}

}  // namespace LMX
