/*
 * Builds the add-in up when the host connects it and takes it down again when the host disconnects
 * it, both working on the state behind Globals(). Connecting opens the log and loads the settings
 * before the globals exist, then gives the host its callback object and ends by attaching the
 * event sink to the open documents. Disconnecting is a row of separately guarded steps, and the
 * first failure among them becomes the result. The log closes last, after the settings are saved,
 * so the earlier steps can still write to it.
 */
#include "addin/main.h"

#include <cctype>
#include <cwchar>

#include "addin/commands.h"
#include "addin/events.h"
#include "addin/globals.h"
#include "addin/guard.h"
#include "addin/host_dialogs.h"
#include "addin/settings.h"
#include "addin/updater.h"
#include "analysis/geometry_entity.h"
#include "framework/log.h"
#include "framework/settings_sections.h"
#include "platform/win32/files.h"
#include "viewer/gpu_pool.h"
#include "viewer/ground.h"
#include "viewer/project.h"
#include "viewer/startup.h"

namespace KLV {

int HostMajorVersionOf(const std::string& revision) {
    long long value = 0;
    size_t i = 0;
    // The cast matters because isdigit is undefined for negative values, which a plain char may
    // hold.
    for (; i < revision.size() && std::isdigit(static_cast<unsigned char>(revision[i])); ++i) {
        value = value * 10 + (revision[i] - '0');
        // Testing after each digit keeps value from overflowing on a long run of digits: it is at
        // most 1000000 before a step, so at most 10000009 after it.
        if (value > 1000000) return 0;  // not a version number
    }
    // i is 0 for an empty text or one that starts with another character. "13.5" stops at the dot
    // with 13 and gives 0, while "14" gives 14.
    if (i == 0 || value < 14) return 0;
    return int(value);
}

HRESULT CKLVMain::ConnectToHost(com::IDispatch* application, std::int32_t cookie, com::VARIANT_BOOL* connected) {
    // Connect answers S_OK or S_FALSE: a failure inside (no host application among them) is logged
    // and reported as a connection that did not come about.
    const HRESULT hr = GuardHostCall("CKLVMain::ConnectToHost", [&]() -> HRESULT {
        LMX::LogFile::Instance().Open(kSoftwareName, addinVersion);
        LMX::InitSettings();
        InitGlobals(application, cookie);
        InstallHostFileDialogs();
        KLVGlobals& g = Globals();

        const intptr_t module = reinterpret_cast<intptr_t>(win32::ModuleFromAddress(reinterpret_cast<const void*>(&Globals)));
        if (!g.hostApp) com::ThrowComError(com::E_POINTER, "no host application");
        if (!g.hostApp->SetAddinCallbackInfo(module & 0xFFFFFFFF, static_cast<IKLVUIMain*>(g.commandObject), cookie))
            return com::S_FALSE;

        g.notification.Create(g.hostApp.Get());

        KLVSettings& settings = KLVSettings::Instance();
        if (settings.autoCheckForUpdates) CheckForUpdates(settings.userUpdateChannelPreference);

        if (!g.hostApp) com::ThrowComError(com::E_POINTER, "no host application");
        g.hostMajorVersion = HostMajorVersionOf(win32::WideToLocale(g.hostApp->RevisionNumber()));

        if (!BuildCommandGroup()) return com::S_FALSE;

        const bool attached = g.eventSink && g.eventSink->AdviseAndAttachOpenDocuments();
        if (connected) *connected = attached ? com::VARIANT_TRUE : com::VARIANT_FALSE;
        return attached ? com::S_OK : com::S_FALSE;
    });
    return com::Failed(hr) ? com::S_FALSE : hr;
}

namespace {
// One step of disconnect: a failing step is logged and the later steps still run, so the
// settings are saved and the log is closed whatever happened before.
void Step(const char* name, HRESULT& first, const std::function<void()>& fn) {
    const HRESULT hr = GuardHostCall(name, [&] {
        fn();
        return com::S_OK;
    });
    // Only the first failure is kept: if the second and fifth steps fail, the caller gets the
    // second one's code.
    if (com::Failed(hr) && com::Succeeded(first)) first = hr;
}
}  // namespace

HRESULT CKLVMain::DisconnectFromHost(com::VARIANT_BOOL*) {
    HRESULT result = com::S_OK;
    Step("RemoveCommandGroup", result, [] { RemoveCommandGroup(); });
    Step("ReleaseGlobals", result, [] { ReleaseGlobals(); });
    Step("RemoveHostFileDialogs", result, [] { RemoveHostFileDialogs(); });
    Step("LMXGround::Clear", result, [] { LMX::LMXGround::Instance().Clear(); });
    Step("LMXProjectGeometry::Clear", result, [] { LMX::LMXProjectGeometry::Global().Clear(); });
    Step("LMXProject::Clear", result, [] {
        LMX::LMXProject& project = LMX::LMXProject::Global();
        project.DeleteAll(project.entities);
        for (auto* list : {&project.systemEntities, &project.processEntities}) {
            for (LMX::LMXEntity* e : *list) delete e;
            list->clear();
        }
        // Emptying the list invalidates an iterator into it, so anchor is set to the end again.
        project.anchor = project.entities.end();
    });
    Step("GpuPool::Clear", result, [] { LMX::GpuPool::Instance().Clear(); });
    Step("SaveAllSettingsSections", result, [] { LMX::SaveAllSettingsSections(); });
    Step("LogFile::Close", result, [] { LMX::LogFile::Instance().Close(); });
    return result;
}

}  // namespace KLV
