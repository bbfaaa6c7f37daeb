#include "framework/load_order.h"

#include <mutex>

#include "formats/format_registry.h"
#include "framework/entity_colors.h"
#include "framework/hooks.h"
#include "framework/import_state.h"
#include "framework/log.h"
#include "framework/project.h"
#include "framework/settings.h"
#include "viewer/camera.h"
#include "viewer/gpu_pool.h"
#include "viewer/ground.h"
#include "viewer/render.h"
#include "viewer/modal_popup.h"
#include "viewer/toasts.h"
#include "viewer/ui_frame.h"
#include "viewer/ui_state.h"

namespace LMX {

namespace {

std::vector<std::string>& Order() {
    static std::vector<std::string> order;
    return order;
}

struct LoadStep {
    const char* name;
    void (*build)();
};

// Binding order: later steps rely on the objects of earlier ones.
constexpr LoadStep kFrameworkSteps[] = {
    {"LogFile", [] { LogFile::Instance(); }},
    {"MeshFormatRegistry", [] { MeshFormatRegistry::Formats(); }},
    {"HueClassTable", [] { HueClassTable(); }},
    {"Hooks", [] {
         BusyBeginHook();
         BusyEndHook();
         LoggedInHook();
         ReadOnlyShareHook();
         UploadHook();
     }},
    {"ImportSourceState", [] { ImportSourceState::Instance(); }},
    {"SettingsStore", [] { SettingsStore::Instance(); }},
    // The pool outlives every entity that holds its buffers.
    {"GpuPool", [] { GpuPool::Instance(); }},
    // The framework's modules, several of which register their settings sections.
    {"LMXCamera", [] { LMXCamera::Instance(); }},
    {"LMXProject", [] { LMXProject::Global(); }},
    {"LMXRender", [] { LMXRender::Instance(); }},
    {"LMXGround", [] { LMXGround::Instance(); }},
    {"UIListObjects", [] {
         DeviationUIList();
         DefaultUIList();
     }},
    {"ToastQueue", [] { ToastQueue(); }},
    {"ModalPopup", [] { GetModalPopup(); }},
    {"A1_LMXIMGUI", RegisterUIFrameSettings},
};

std::once_flag gFrameworkBuilt;

}  // namespace

void BuildFrameworkAtLoad() {
    std::call_once(gFrameworkBuilt, [] {
        Order();
        for (const LoadStep& step : kFrameworkSteps) {
            step.build();
            Order().push_back(step.name);
        }
    });
}

void BuildApplicationAtLoad(const std::string& settingsFileName, const std::function<void()>& step) {
    BuildFrameworkAtLoad();
    SettingsStore::Instance().SetFileName(settingsFileName);
    if (step) step();
    Order().push_back("Application:" + settingsFileName);
}

const std::vector<std::string>& LoadTimeOrder() { return Order(); }

namespace {
// The library's own load-time initialiser; whichever of this and the application's runs first
// builds the framework.
[[maybe_unused]] const bool kFrameworkBuiltAtLoad = (BuildFrameworkAtLoad(), true);
}  // namespace

}  // namespace LMX
