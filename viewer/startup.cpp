#include "viewer/startup.h"


#include <SDL2/SDL_filesystem.h>
#include <SDL2/SDL_stdinc.h>

#include "formats/point_cloud_formats.h"
#include "framework/log.h"
#include "framework/settings.h"
#include "framework/settings_sections.h"
#include "platform/gl/context.h"
#include "viewer/camera.h"
#include "viewer/render.h"

namespace LMX {

namespace {
WindowLayout gWindowLayout;
bool gAdvancedUi = false;
}  // namespace

WindowLayout& GetWindowLayout() { return gWindowLayout; }
bool& AdvancedUi() { return gAdvancedUi; }

int InitSettings() {
    // Registering again keeps the section there: it is there however the sections were reset since.
    RegisterSettingsSection(kFrameworkSettingsSection, LoadFrameworkSettings, SaveFrameworkSettings);
    return LoadAllSettingsSections();
}

std::string GetPrefFolder() {
    char* path = SDL_GetPrefPath(kPrefOrganisation, kPrefApplication);
    if (!path) return {};
    std::string folder(path);
    SDL_free(path);
    return folder;
}

bool LoadFrameworkSettings() {
    SettingsStore& store = SettingsStore::Instance();
    const std::string folder = GetPrefFolder();
    const bool located = !folder.empty();
    if (located)
        store.Load(folder);  // a missing or damaged file leaves every setting at its default
    else
        LogError("LoadFrameworkSettings: the per-user settings folder could not be obtained; settings stay at their defaults.");

    store.Bind(gWindowLayout.width, "LMXUI_SWidth");
    store.Bind(gWindowLayout.height, "LMXUI_SHeight");
    store.Bind(gWindowLayout.posX, "LMXUI_PosX");
    store.Bind(gWindowLayout.posY, "LMXUI_PosY");
    // Read without binding, so it is never written back; a value that is not a boolean is ignored.
    store.TryGetBool(gAdvancedUi, "LMXUI_AdvanceUI");
    return located;
}

bool SaveFrameworkSettings() { return SettingsStore::Instance().Save(); }

bool InitRenderer() {
    if (InitMeshFormats() < 0) return false;
    // glewInit's own answer says nothing on every platform (it reports a missing GLX display here
    // while loading the entry points): the entry points themselves are checked, since building
    // the programs without them would call through null pointers.
    if (!gl::LoadEntryPoints()) {
        LogError("InitRenderer: no current OpenGL context, or its entry points could not be loaded.");
        return false;
    }
    LMXRender& render = LMXRender::Instance();
    render.Init();
    render.clearBackground = false;
    LMXCamera::Instance().useHostMatrices = true;
    return true;
}

void ResetViewerStartupForTesting() {
    gWindowLayout = WindowLayout();
    gAdvancedUi = false;
}

}  // namespace LMX
