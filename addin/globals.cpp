#include "addin/globals.h"

#include <curl/curl.h>

#include <utility>

#include "addin/commands.h"
#include "addin/document.h"
#include "addin/events.h"
#include "addin/host_queries.h"
#include "addin/settings.h"
#include "analysis/deviation.h"
#include "analysis/deviation_json.h"
#include "analysis/geometry_entity.h"
#include "analysis/profiles.h"
#include "framework/hooks.h"
#include "framework/log.h"
#include "framework/settings.h"
#include "pages/page_host.h"
#include "platform/win32/files.h"
#include "platform/win32/window.h"

#include "viewer/load_order.h"
#include "viewer/project.h"
#include "viewer/project_json.h"
#include "viewer/saved_views.h"

namespace KLV {

namespace {

std::u16string OwnModuleFileName() {
    const std::filesystem::path path = win32::ModulePath(win32::ModuleFromAddress(reinterpret_cast<const void*>(&Globals)));
    return com::Utf8ToUtf16(path.filename().string());
}

// Holds a counted reference for the globals' plain pointer, so the object lives while connected.
template <class T>
T* CreateHeld() {
    T* object = T::Create();
    if (object) object->AddRef();
    return object;
}

// Releases the globals' reference; the pointer is cleared when the object went away.
template <class T>
void ReleaseHeld(T*& object) {
    if (!object) return;
    if (object->Release() == 0) object = nullptr;
}

}  // namespace

KLVGlobals::KLVGlobals() {
    // The log outlives the globals: their destruction may still log.
    LMX::LogFile::Instance();
    moduleFileName = OwnModuleFileName();
    meshIcons = {u"icons/MeshIconDefault.bmp", u"icons/MeshIconSuppress.bmp", u"icons/MeshIconHighlight.bmp"};
    sliceIcons = {u"icons/SliceIconDefault.bmp", u"icons/SliceIconSuppress.bmp", u"icons/SliceIconHighlight.bmp"};
}

KLVGlobals::~KLVGlobals() {
    OverlayCallback = nullptr;
    showEntityPanels = false;
    ClickCallback = nullptr;
    progressWindow.Stop();
    RenderTaskQueue.clear();  // tasks still queued are destroyed without running
    notification.Release();
    currentPage = nullptr;
    commandManager = nullptr;
    hostApp = nullptr;
}

KLVGlobals& Globals() {
    static KLVGlobals globals;
    return globals;
}

FrameClock& GetFrameClock() {
    static FrameClock clock;
    return clock;
}

void InitGlobals(com::IDispatch* application, int32_t cookie) {
    KLVGlobals& g = Globals();
    g.cookie = cookie;
    g.hostApp = nullptr;
    g.hostApp = ComPtr<host::IApplication>::QueryFrom(application);
    if (!g.hostApp) com::ThrowComError(com::E_POINTER, "the host application interface cannot be obtained");
    g.commandManager = nullptr;
    g.commandManager = g.hostApp->GetCommandManager(cookie);

    // A second connect in the same process replaces the objects of the first; the old sink stops
    // listening first.
    if (g.eventSink) g.eventSink->DetachAll();
    ReleaseHeld(g.eventSink);
    ReleaseHeld(g.commandObject);
    ReleaseHeld(g.pageHost);
    g.eventSink = CreateHeld<CKLVEvents>();
    g.commandObject = CreateHeld<CKLVUIMain>();
    g.pageHost = CreateHeld<CUserPropertyManagerPage>();

    RegisterProgressWindowClass();
    LMX::SetBusyBeginHook([](const std::string& text) { Globals().progressWindow.Start(1, text, nullptr); });
    LMX::SetBusyEndHook([] { Globals().progressWindow.Stop(); });
    LMX::LogInfo("Globals initialized.");
}

void ReleaseGlobals() {
    KLVGlobals& g = Globals();
    // The open page ends with the connection, while its documents are still tracked: it closes as
    // a cancel, its queued work runs or is dropped.
    if (g.pageHost) {
        g.pageHost->CloseWithConnection();
        ReleaseHeld(g.pageHost);
        g.pageHost = nullptr;
    }
    if (g.eventSink) {
        // The sink stops listening before it goes: a host event after disconnect reaches nothing.
        g.eventSink->DetachAll();
        ReleaseHeld(g.eventSink);
        g.eventSink = nullptr;
    }
    // View callbacks that outlived their page (whose handlers they hold) go too, or the next
    // connection would hand its clicks and overlay to a page long gone.
    g.ClickCallback = nullptr;
    g.OverlayCallback = nullptr;
    // The host keeps the command object alive for as long as it holds it.
    ReleaseHeld(g.commandObject);
    g.commandObject = nullptr;
    const bool complete = g.commandManager && g.hostApp;
    g.commandManager = nullptr;
    g.hostApp = nullptr;
    if (!complete) com::ThrowComError(com::E_POINTER, "no host application or command manager to release");
}

void GetActiveDocument(ComPtr<host::IModelDoc>& out) {
    KLVGlobals& g = Globals();
    host::IApplication* app = g.hostApp.Get();
    if (!app) return;
    out = g.documentScoped ? g.scopedDocument : app->ActiveDoc();
}

void GetActiveView(ComPtr<host::IModelView>& out) {
    ComPtr<host::IModelDoc> doc;
    GetActiveDocument(doc);
    if (!doc) return;
    out = doc->ActiveView();
}

ActiveDocumentScope::ActiveDocumentScope(host::IModelDoc* document) {
    if (!document) return;
    KLVGlobals& g = Globals();
    set_ = true;
    previousScoped_ = std::exchange(g.documentScoped, true);
    previous_ = g.scopedDocument;
    CKLVEvents* events = g.eventSink;
    CSwDocument* tracked = events ? events->Find(document) : nullptr;
    g.scopedDocument = tracked ? ComPtr<host::IModelDoc>(document) : nullptr;
    previousOwner_ = std::exchange(LMX::LMXProject::DisplayOwner(), tracked ? DisplayKey(*tracked) : nullptr);
}

ActiveDocumentScope::~ActiveDocumentScope() {
    if (!set_) return;
    KLVGlobals& g = Globals();
    g.documentScoped = previousScoped_;
    g.scopedDocument = std::move(previous_);
    LMX::LMXProject::DisplayOwner() = previousOwner_;
}

void GetMathUtility(ComPtr<host::IMathUtility>& out) {
    host::IApplication* app = Globals().hostApp.Get();
    if (!app) return;
    out = app->GetMathUtility();
}

namespace {
ComPtr<host::IModelDoc> RequireActiveDocument() {
    if (!Globals().hostApp) com::ThrowComError(com::E_POINTER, "no host application");
    ComPtr<host::IModelDoc> doc;
    GetActiveDocument(doc);
    if (!doc) com::ThrowComError(com::E_POINTER, "no active document");
    return doc;
}
}  // namespace

void GetActiveSelectionManager(ComPtr<host::ISelectionMgr>& out) {
    ComPtr<host::IModelDoc> doc = RequireActiveDocument();
    out = doc->SelectionManager();
}

void GetActiveSketchManager(ComPtr<host::ISketchManager>& out) {
    ComPtr<host::IModelDoc> doc = RequireActiveDocument();
    out = doc->SketchManager();
}

std::u16string ParentDirectoryOf(std::u16string_view path) {
    const size_t last = path.find_last_of(u"\\/");
    if (last == std::u16string_view::npos) return {};
    std::u16string_view dir = path.substr(0, last);
    while (!dir.empty() && (dir.back() == u'\\' || dir.back() == u'/')) dir.remove_suffix(1);
    return std::u16string(dir);
}

std::optional<std::filesystem::path> GetModuleDirectory() {
    win32::HMODULE module = win32::FindLoadedModule(com::Utf16ToUtf8(Globals().moduleFileName));
    if (!module) return std::nullopt;
    char buffer[260] = {};
    if (win32::GetModuleFileNameA(module, buffer, sizeof(buffer)) == 0) return std::nullopt;
    return std::filesystem::path(com::Utf16ToUtf8(ParentDirectoryOf(com::Utf8ToUtf16(buffer))));
}

namespace {
void AddinLoadStep() {
    curl_global_init(CURL_GLOBAL_ALL);
    FrameClock& clock = GetFrameClock();
    int64_t now = 0, frequency = 0;
    win32::QueryPerformanceCounter(&now);
    win32::QueryPerformanceFrequency(&frequency);
    clock.previous = now;
    clock.period = frequency > 0 ? 1.0 / double(frequency) : 0.0;
    Globals();
    LMX::RegisterCrossSectionSettings();
    RegisterKLVSettingsSection();
    LMX::LMXProjectGeometry::Global();  // with its project-file, panel-restore and picking hooks
    // Saved views are the document's: a file read or written, and the view list, use the active
    // document's unless a document's own work scopes them.
    LMX::DocumentViewsHook() = GetActiveDocumentViews;
    // So are geometry entities: a file read or written, the geometry list, and a view's drawing and
    // picking use the active document's (a view's frame: its own document's).
    LMX::DocumentGeometryHook() = GetActiveDocumentGeometry;
    LMX::RegisterDeviationSettings();
    LMX::InstallDeviationJsonHook();
    // In the host a deviation is the Deviation page's, against the part's bodies, which no file
    // holds: opening or importing a file never starts one, nor changes its settings. (Files saved
    // while the page showed one hold a "Deviation" member beside the scan alone.)
    LMX::DeviationJsonHook().read = nullptr;
}
}  // namespace

void BuildAddinAtLoad() {
    LMX::BuildApplicationAtLoad(LMX::SettingsStore::kAddinFileName, AddinLoadStep);
}

}  // namespace KLV
