#include "viewer/saved_views.h"

#include "framework/json_forms.h"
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

namespace {
LMXProjectView* gScopedViews = nullptr;
}  // namespace

std::function<LMXProjectView*()>& DocumentViewsHook() {
    static std::function<LMXProjectView*()> hook;
    return hook;
}

LMXProjectView& DocumentViews() {
    if (gScopedViews) return *gScopedViews;
    if (const auto& hook = DocumentViewsHook())
        if (LMXProjectView* views = hook()) return *views;
    return LMXProjectView::Global();
}

DocumentViewsScope::DocumentViewsScope(LMXProjectView* views) : previous_(gScopedViews) {
    if (views) gScopedViews = views;
}

DocumentViewsScope::~DocumentViewsScope() { gScopedViews = previous_; }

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

bool WriteCameraViewsJson(json& root, const LMXProjectView& project) {
    const std::vector<LMXViewEntity*> views = project.GetEntities();
    if (views.empty()) return false;
    json cameras = json::array();
    cameras.push_back(json{{"mCameraViewCounter", project.viewCounter}});
    for (const LMXViewEntity* view : views) {
        json record;
        record["mName"] = view->name;
        record["mCenterTranslation"] = view->centerTranslation;
        record["mTranslation"] = view->translation;
        record["mRotation"] = view->rotation;
        record["mObjectSize"] = double(view->objectSize);
        cameras.push_back(std::move(record));
    }
    root["Cameras"] = std::move(cameras);
    return true;
}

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
        auto size = record.find("mObjectSize");
        view->objectSize = size != record.end() ? size->get<float>() : 0.0f;
        if (auto m = record.find("mCenterTranslation"); m != record.end()) from_json(*m, view->centerTranslation);
        if (auto m = record.find("mTranslation"); m != record.end()) from_json(*m, view->translation);
        auto rotation = record.find("mRotation");
        if (rotation != record.end())
            from_json(*rotation, view->rotation);
        else
            view->rotation = {0, 0, 0, 0};
    }
    uint64_t counter = 0;
    if (count > 0 && cameras[0].is_object()) {
        auto c = cameras[0].find("mCameraViewCounter");
        if (c != cameras[0].end()) counter = c->get<uint64_t>();
    }
    project.viewCounter = counter;
    return true;
}

}  // namespace LMX
