/*
 * Runs a fixed table of build steps once per process and records each step's name as it finishes.
 * The table's order is the dependency order: a step may use what earlier rows built, so a new row
 * belongs after everything it relies on. The application entry point runs the table first if
 * needed, then sets the settings file name, runs the caller's step and adds its own entry to the
 * same list.
 */
#include "viewer/load_order.h"

#include <mutex>

#include "formats/format_registry.h"
#include "formats/import_options.h"
#include "framework/entity_colors.h"
#include "framework/hooks.h"
#include "framework/import_state.h"
#include "framework/log.h"
#include "framework/settings.h"
#include "viewer/dialogs_filters.h"
#include "viewer/gizmo.h"
#include "viewer/icons.h"
#include "viewer/modal_popup.h"
#include "viewer/render.h"
#include "viewer/saved_views.h"
#include "viewer/scans.h"
#include "viewer/selection.h"
#include "viewer/toasts.h"
#include "viewer/ui_frame.h"
#include "viewer/ui_settings.h"
#include "viewer/ui_state.h"

namespace LMX {

namespace {

// A function-local static is built on first call, so the list is usable from another file's
// load-time initialiser.
std::vector<std::string>& Order() {
    static std::vector<std::string> order;
    return order;
}

// Lambdas without captures convert to plain function pointers, which lets the table be constexpr
// and ready before dynamic initialisation.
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
    // The saved-views project (it registers "A1_ProjectView") and the scans project.
    {"ViewAndScanProjects", [] {
         LMXProjectView::Global();
         LMXProjectScans::Global();
     }},
    // The GPU pool (it outlives every entity that holds its buffers), the main project, the
    // renderer, the camera and the ground; several register their settings sections.
    {"Viewer", BuildViewerSingletons},
    {"UIListObjects", [] {
         DeviationUIList();
         DefaultUIList();
     }},
    {"ToastQueue", [] { ToastQueue(); }},
    {"ModalPopup", [] { GetModalPopup(); }},
    {"A1_LMXIMGUI", RegisterUIFrameSettings},
    {"A1_LMXUIImport", [] {
         GetUnitTable();
         GetDefaultUnitName();
         ImportSettings::Instance();
         RegisterImportSettingsSection();
     }},
    {"IconTables", BuildIconTables},
    {"A1_LMXUIGizmo", RegisterGizmoSettings},
    {"A1_LMXUIMain", RegisterMainUISettings},
    {"A1_LMXUISelection", [] {
         GetSelectionState();
         RegisterSelectionSettings();
     }},
    {"FileDialogs", InstallPlatformFileDialogs},
};

std::once_flag gFrameworkBuilt;

}  // namespace

void BuildFrameworkAtLoad() {
    // If a step throws, the flag stays unset and the next call starts again from the first row. A
    // step must not call this function, since re-entering the same flag deadlocks.
    std::call_once(gFrameworkBuilt, [] {
        // Built before the steps' own statics, the list is destroyed after them.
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
    // Calling an empty std::function would throw, and the default argument is empty.
    if (step) step();
    // Not guarded by the once flag: each call adds an entry, "app.ini" giving
    // "Application:app.ini".
    Order().push_back("Application:" + settingsFileName);
}

const std::vector<std::string>& LoadTimeOrder() { return Order(); }

}  // namespace LMX
