#include "addin/doc_view.h"

#include <GL/glew.h>

#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_internal.h>

#include "addin/document.h"
#include "addin/entity_panels.h"
#include "addin/events.h"
#include "addin/globals.h"
#include "addin/guard.h"
#include "addin/host_queries.h"
#include "analysis/geometry_entity.h"
#include "framework/log.h"
#include "kits/plot/implot.h"
#include "platform/win32/files.h"
#include "platform/win32/window.h"
#include "viewer/icons.h"
#include "viewer/imgui_compat.h"
#include "viewer/modal_popup.h"
#include "viewer/project.h"
#include "viewer/render.h"
#include "viewer/saved_views.h"
#include "viewer/selection.h"
#include "viewer/startup.h"
#include "viewer/ui_frame.h"
#include "viewer/ui_state.h"

namespace KLV {

std::array<int, 256> ImGuiKeyTable{};

void BuildImGuiKeyTable() {
    static bool built = false;
    if (built) return;
    built = true;
    for (int vk : {win32::VK_BACK, win32::VK_TAB, win32::VK_RETURN, win32::VK_ESCAPE, win32::VK_SPACE, win32::VK_PRIOR,
                   win32::VK_NEXT, win32::VK_END, win32::VK_HOME, win32::VK_LEFT, win32::VK_UP, win32::VK_RIGHT,
                   win32::VK_DOWN, win32::VK_INSERT, win32::VK_DELETE})
        ImGuiKeyTable[size_t(vk)] = vk;
    for (int vk = '0'; vk <= '9'; ++vk) ImGuiKeyTable[size_t(vk)] = vk;
    for (int vk = 'A'; vk <= 'Z'; ++vk) ImGuiKeyTable[size_t(vk)] = vk;
    for (int vk = win32::VK_F1; vk <= win32::VK_F12; ++vk) ImGuiKeyTable[size_t(vk)] = vk;
}

namespace {

// Marks the add-in's frame as running (frameBusy) for the scope; `acquired` is false when a frame
// or a run of the queue was running already, and then the scope changes nothing.
struct FrameBusyScope {
    FrameBusyScope() : acquired(!Globals().frameBusy.exchange(true)) {}
    ~FrameBusyScope() {
        if (acquired) Globals().frameBusy.exchange(false);
    }
    FrameBusyScope(const FrameBusyScope&) = delete;
    FrameBusyScope& operator=(const FrameBusyScope&) = delete;
    const bool acquired;
};

// Keeps the host's OpenGL state of the current context across the add-in's drawing: pushed on
// construction, popped (the add-in's program and vertex array unbound first) when left.
// Views that use the process-wide interface now.
int gInterfaceViews = 0;

struct HostGlStateScope {
    HostGlStateScope() {
        glPushAttrib(GL_ALL_ATTRIB_BITS);
        glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    }
    ~HostGlStateScope() {
        glUseProgram(0);
        glBindVertexArray(0);
        glPopClientAttrib();
        glPopAttrib();
    }
    HostGlStateScope(const HostGlStateScope&) = delete;
    HostGlStateScope& operator=(const HostGlStateScope&) = delete;
};

}  // namespace

CDocView::CDocView() {
    table.SetUnknownAnswer(com::S_OK);
    table.Add(5, [this](com::DISPPARAMS&, com::VARIANT*) {
        GuardVoid("CDocView::RenderFrame", [this] { RenderFrame(); });
        return com::S_OK;
    });
    table.Add(6, [this](com::DISPPARAMS&, com::VARIANT*) {
        // The view goes (its document may be closing): queued page work runs while its context
        // still exists.
        GuardVoid("RunQueuedTasksNow", [] { RunQueuedTasksNow(); });
        GuardVoid("CDocView::ReleaseGraphics", [this] { ReleaseGraphics(); });
        return com::S_OK;
    });
    table.Add(11, [this](com::DISPPARAMS&, com::VARIANT*) {
        GuardVoid("CDocView::InitGraphics", [this] { InitGraphics(); });
        return com::S_OK;
    });
}

CDocView::~CDocView() {
    // A view dropped without its graphics released gives the window its procedure back.
    if (usesInterface) --gInterfaceViews;
    RestoreWindowProc();
    if (window && deviceContext) win32::ReleaseDC(window, deviceContext);
}

void CDocView::AttachToView(host::IModelView* v, CSwDocument* doc) {
    view = v;
    document = doc;
    initialised = false;
    modelViewManager = nullptr;
    if (doc && doc->document) modelViewManager = doc->document->ModelViewManager();
    else LMX::LogInfo("Unable to set model view manager on DocView init");
}

bool CDocView::AdviseViewEvents() {
    if (!view) return false;
    com::DWORD c = 0;
    if (com::Failed(com::Advise(view.Get(), static_cast<IDocView*>(this), host::kModelViewEvents, &c))) return false;
    cookie = c;
    return true;
}

void CDocView::UnadviseViewEvents() {
    if (cookie == 0 || !view) return;
    com::Unadvise(view.Get(), host::kModelViewEvents, cookie);
    cookie = 0;
}

void CDocView::InitGraphics() {
    activationMissed = false;
    if (!initialised) {
        if (view) window = reinterpret_cast<win32::HWND>(view->GetViewHWND());
        if (window) {
            if (deviceContext) win32::ReleaseDC(window, deviceContext);
            deviceContext = win32::GetDC(window);
        }
        glContext = wgl::wglGetCurrentContext();
        LMX::InitRenderer();
        LoadDocumentMeshes();
        EnsureImGui();
        if (!usesInterface) {
            usesInterface = true;
            ++gInterfaceViews;
        }
        LMX::LogInfo("Resetting OpenGL context");
        initialised = true;
        if (!subclassed && window) {
            BuildImGuiKeyTable();
            previousWindowProc =
                reinterpret_cast<win32::WNDPROC>(win32::GetWindowLongPtrW(window, win32::GWLP_WNDPROC));
            win32::SetWindowLongPtrW(window, win32::GWLP_USERDATA, reinterpret_cast<win32::LONG_PTR>(this));
            win32::SetWindowLongPtrW(window, win32::GWLP_WNDPROC,
                                     reinterpret_cast<win32::LONG_PTR>(&CDocView::ViewWindowProc));
            subclassed = true;
            detached = false;
        }
    }
    ApplySectionViewClipPlanes(modelViewManager.Get());
}

void CDocView::LoadDocumentMeshes() {
    if (!document) return;
    document->LoadMeshes();
    MatchMacroFeatures(*document);
    // The view's own document is fitted, also when another document is active (parts opened one
    // right after the other are drawn by the host while the last one is active).
    if (host::IModelDoc* own = document->Document()) {
        ZoomDocumentToMeshes(own);
        own->ViewRefresh();
    }
}

void CDocView::EnsureImGui() {
    KLVGlobals& g = Globals();
    if (g.imguiContext) return;
    IMGUI_CHECKVERSION();
    g.imguiContext = ImGui::CreateContext();
    g.implotContext = ImPlot::CreateContext();
    ImGui::SetCurrentContext(g.imguiContext);
    ImPlot::SetCurrentContext(g.implotContext);
    ImGui::StyleColorsLight();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // the layout is not stored in the host's working folder
    io.LogFilename = nullptr;
    LMX::ui::MapVirtualKeys(io);
    LMX::SetUnusedUiFlagA(false);
    LMX::SetUnusedUiFlagB(false);
    if (!LMX::ui::RendererBackendReady()) {
        if (deviceContext && glContext) wgl::wglMakeCurrent(deviceContext, glContext);
        if (!ImGui_ImplOpenGL3_Init("#version 130")) LMX::LogError("Failed to initialize ImGui OpenGL3 renderer");
    }
    const win32::UINT dpi = window ? win32::GetDpiForWindow(window) : 96;
    const float scale = float(dpi ? dpi : 96) / 96.0f;
    LMX::RebuildFonts(scale);
    // The icons of the panels, at the size of the interface font (they need the view's context).
    if (LMX::ui::RendererBackendReady()) LMX::BuildIconTextures(LMX::IconPixelSize(LMX::UIFontSize(scale)));
}

void CDocView::RenderFrame() {
    if (!initialised && activationMissed && wgl::wglGetCurrentContext()) InitGraphics();
    if (!initialised || !glContext || !document) return;
    if (wgl::wglGetCurrentContext() != glContext || wgl::wglGetCurrentDC() != deviceContext) return;
    const FrameBusyScope busy;
    if (!busy.acquired) return;
    // A mesh file queued for this view's document since its activation is read now, in this view's
    // context. A file queued for another document waits for that document's own view and leaves
    // this one drawing: views are activated once, so a view that stopped for it would stay empty.
    if (document->IsMeshLoadPending()) LoadDocumentMeshes();
    document->UpdateComponentPlacements();
    const HostGlStateScope state;
    RunFrame();
}

bool CDocView::RunQueuedTasks() {
    if (!HasGraphics()) return false;
    const wgl::HGLRC previousContext = wgl::wglGetCurrentContext();
    const win32::HDC previousDC = wgl::wglGetCurrentDC();
    const bool switched = previousContext != glContext || previousDC != deviceContext;
    if (switched && !wgl::wglMakeCurrent(deviceContext, glContext)) return false;
    // The tasks find the add-in's interface state as in a frame.
    KLVGlobals& g = Globals();
    if (g.imguiContext) {
        ImGui::SetCurrentContext(g.imguiContext);
        ImPlot::SetCurrentContext(g.implotContext);
    }
    {
        const HostGlStateScope state;
        RunRenderTasks();
    }
    if (switched) wgl::wglMakeCurrent(previousDC, previousContext);
    return true;
}

void RunRenderTasks() {
    KLVGlobals& g = Globals();
    while (!g.RenderTaskQueue.empty()) {
        QueuedTask task = std::move(g.RenderTaskQueue.front());
        g.RenderTaskQueue.pop_front();
        // A failing task is logged and dropped; the tasks after it go on.
        GuardVoid("RenderTaskQueue task", [&] {
            if (task) task();
        });
    }
}

bool RunQueuedTasksNow() {
    KLVGlobals& g = Globals();
    if (g.RenderTaskQueue.empty()) return true;
    CKLVEvents* events = g.eventSink;
    if (!events) return false;
    const FrameBusyScope busy;
    if (!busy.acquired) return false;
    // The views that hold a context: the one current now first, then the active document's.
    std::vector<ComPtr<CDocView>> views;
    ComPtr<host::IModelDoc> active;
    GetActiveDocument(active);
    CSwDocument* activeTracked = active ? events->Find(active.Get()) : nullptr;
    for (int pass = 0; pass < 3; ++pass)
        for (auto& [doc, tracked] : events->documents) {
            if (pass == 1 && tracked != activeTracked) continue;
            for (auto& [hostView, view] : tracked->views)
                if (view && view->HasGraphics() && (pass != 0 || view->HoldsCurrentContext()))
                    views.emplace_back(view);
        }
    for (const ComPtr<CDocView>& view : views)
        if (view->RunQueuedTasks()) return g.RenderTaskQueue.empty();
    LMX::LogInfo("Queued work waits for the next frame: no view holds an OpenGL context.");
    return false;
}

void CDocView::RunFrame() {
    KLVGlobals& g = Globals();
    // The renderer's clip sphere is this document's while its view picks and draws.
    LMX::LMXRender& render = LMX::LMXRender::Instance();
    render.clipSphereCenter = document->clipSphere.center;
    render.clipSphereRadius = document->clipSphere.radius;
    render.clipSphereEnabled = document->clipSphere.enabled;
    EnsureImGui();
    ImGui::SetCurrentContext(g.imguiContext);
    ImPlot::SetCurrentContext(g.implotContext);
    ImGuiIO& io = ImGui::GetIO();
    LMX::ui::SetMousePosition(io, g.mouseX, g.mouseY);
    if (g.pendingButton != eButtonNone) {
        // The click came after the work queued before it (a page's press, a typed value): that
        // work runs first, so the click acts on the state the user saw when clicking.
        RunRenderTasks();
        const int code = g.pendingButton;
        if (code >= eLeftDown && code <= eMiddleUp) LMX::ui::SetMouseButton(io, (code - 1) / 2, code % 2 == 1);
        // The callback reads the code (which button went down or up), so it is reset afterwards.
        // Called through a copy: a callback may clear or replace itself while it runs. The click
        // is in this view: its document is the active one while the callback runs.
        if (const std::function<void()> click = g.ClickCallback) {
            const ActiveDocumentScope clicked(document->Document());
            GuardVoid("ClickCallback", [&] { click(); });
        }
        g.pendingButton = eButtonNone;
    }
    RunRenderTasks();
    DrawDocumentMeshes(document);
    RunUIFrame();
}

void CDocView::RunUIFrame() {
    KLVGlobals& g = Globals();
    ImGui::SetCurrentContext(g.imguiContext);
    ImPlot::SetCurrentContext(g.implotContext);
    if (LMX::ui::RendererBackendReady()) ImGui_ImplOpenGL3_NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    win32::RECT client;
    if (window && win32::GetClientRect(window, &client))
        io.DisplaySize = ImVec2(float(client.right - client.left), float(client.bottom - client.top));
    FrameClock& clock = GetFrameClock();
    int64_t now = 0;
    win32::QueryPerformanceCounter(&now);
    const double step = double(now - clock.previous) * clock.period;
    clock.previous = now;
    // ImGui needs a positive time step; two frames within one counter tick get a tiny one.
    io.DeltaTime = step > 0.0 ? float(step) : 1e-6f;
    if (!(io.DisplaySize.x > 0 && io.DisplaySize.y > 0)) io.DisplaySize = ImVec2(1, 1);
    ImGui::NewFrame();
    // The panels and forms of this view show and act on its document's geometry.
    const LMX::DocumentGeometryScope geometry(document ? &document->Geometry() : nullptr);
    try {
        // Called through a copy: an overlay may clear or replace itself while it runs. It is drawn
        // in this view: its document is the active one while the overlay runs.
        if (const std::function<void()> overlay = g.OverlayCallback) {
            const ActiveDocumentScope viewed(document ? document->Document() : nullptr);
            GuardVoid("OverlayCallback", [&] { overlay(); });
        }
        if (g.showEntityPanels) {
            // The view list shows the saved views of this view's document.
            const LMX::DocumentViewsScope views(document ? &document->SavedViews() : nullptr);
            GuardVoid("DrawEntityPanels", [] { DrawEntityPanels(); });
        }
        // A confirmation or share form that a panel asked for, over the panels and under the toasts.
        GuardVoid("DrawModalPopup", [] { LMX::DrawModalPopup(); });
        LMX::FinishUIFrame();
    } catch (...) {
        if (GImGui && GImGui->WithinFrameScope) ImGui::EndFrame();
        throw;
    }
    if (GImGui && GImGui->WithinFrameScope) ImGui::EndFrame();
    LMX::RenderUIDrawData();
}

void CDocView::ReleaseGraphics() {
    // The interface is shared by every view: it goes with the last one (another view's next frame
    // draws with it).
    const bool lastInterfaceUser = usesInterface && --gInterfaceViews == 0;
    usesInterface = false;
    if (!initialised) return;
    KLVGlobals& g = Globals();
    if (g.imguiContext && lastInterfaceUser) {
        if (deviceContext && glContext) wgl::wglMakeCurrent(deviceContext, glContext);
        ImGui::SetCurrentContext(g.imguiContext);
        ImPlot::SetCurrentContext(g.implotContext);
        if (LMX::ui::RendererBackendReady()) ImGui_ImplOpenGL3_Shutdown();
        LMX::ReleaseIconTextures();
        ImPlot::DestroyContext(g.implotContext);
        ImGui::DestroyContext(g.imguiContext);
        g.implotContext = nullptr;
        g.imguiContext = nullptr;
    }
    RestoreWindowProc();
    if (window && deviceContext) win32::ReleaseDC(window, deviceContext);
    window = nullptr;
    deviceContext = nullptr;
    glContext = nullptr;
    initialised = false;
}

void CDocView::RestoreWindowProc() {
    if (!subclassed || !window) return;
    detached = true;
    win32::SetWindowLongPtrW(window, win32::GWLP_USERDATA, 0);
    const auto current = reinterpret_cast<win32::WNDPROC>(win32::GetWindowLongPtrW(window, win32::GWLP_WNDPROC));
    if (current == &CDocView::ViewWindowProc && previousWindowProc)
        win32::SetWindowLongPtrW(window, win32::GWLP_WNDPROC, reinterpret_cast<win32::LONG_PTR>(previousWindowProc));
    previousWindowProc = nullptr;
    subclassed = false;
}

namespace {

void SetModifiers(ImGuiIO& io) {
    io.KeyCtrl = (win32::GetKeyState(win32::VK_CONTROL) & 0x8000) != 0;
    io.KeyShift = (win32::GetKeyState(win32::VK_SHIFT) & 0x8000) != 0;
    io.KeyAlt = (win32::GetKeyState(win32::VK_MENU) & 0x8000) != 0;
    io.KeySuper = (win32::GetKeyState(win32::VK_LWIN) & 0x8000) != 0 || (win32::GetKeyState(win32::VK_RWIN) & 0x8000) != 0;
}

}  // namespace

win32::LRESULT CDocView::ViewWindowProc(win32::HWND hwnd, win32::UINT message, win32::WPARAM wParam,
                                        win32::LPARAM lParam) {
    auto* self = reinterpret_cast<CDocView*>(win32::GetWindowLongPtrW(hwnd, win32::GWLP_USERDATA));
    if (!self || self->detached) return win32::DefWindowProcW(hwnd, message, wParam, lParam);
    KLVGlobals& g = Globals();
    auto passOn = [&] {
        return self->previousWindowProc ? win32::CallWindowProcW(self->previousWindowProc, hwnd, message, wParam, lParam)
                                        : win32::DefWindowProcW(hwnd, message, wParam, lParam);
    };
    if (!g.imguiContext || !g.OverlayCallback) return passOn();
    ImGui::SetCurrentContext(g.imguiContext);
    ImGuiIO& io = ImGui::GetIO();
    if ((message == win32::WM_MOUSEWHEEL || message == win32::WM_MOUSEHWHEEL) && LMX::IsSelectionDragging()) {
        const float amount = float(static_cast<int16_t>((wParam >> 16) & 0xFFFF)) / 120.0f;
        if (message == win32::WM_MOUSEWHEEL) io.MouseWheel += amount;
        else io.MouseWheelH += amount;
        win32::InvalidateRect(hwnd, nullptr, 0);
        win32::UpdateWindow(hwnd);
        return 0;
    }
    if (!io.WantCaptureKeyboard) return passOn();
    switch (message) {
    case win32::WM_KEYDOWN:
    case win32::WM_SYSKEYDOWN:
    case win32::WM_KEYUP:
    case win32::WM_SYSKEYUP: {
        const int key = ImGuiKeyTable[wParam & 0xFF];
        if (key == 0) return passOn();
        const bool down = message == win32::WM_KEYDOWN || message == win32::WM_SYSKEYDOWN;
        LMX::ui::SetVirtualKey(io, key, down);
        SetModifiers(io);
        win32::InvalidateRect(hwnd, nullptr, 0);
        return 0;
    }
    case win32::WM_CHAR:
    case win32::WM_SYSCHAR:
        LMX::ui::AddInputCharacter(io, unsigned(wParam & 0xFFFF));
        SetModifiers(io);
        win32::InvalidateRect(hwnd, nullptr, 0);
        return 0;
    default:
        return passOn();
    }
}

void DrawNodeTree(DocumentNode& node, const ClipState& saved, bool drawSecondaryLists, bool skipHidden) {
    LMX::LMXRender& render = LMX::LMXRender::Instance();
    VisitPlacedEntities(node, drawSecondaryLists, skipHidden, [&](LMX::LMXEntity& entity) {
        if (entity.type == LMX::ePrimary) {
            render.DrawEntity(&entity, false);
            return true;
        }
        render.clipPlaneEnabled.assign(3, false);
        render.clipSphereEnabled = false;
        render.DrawEntity(&entity, false);
        render.clipPlaneEnabled.assign(saved.planes.begin(), saved.planes.end());
        render.clipSphereEnabled = saved.sphere;
        return true;
    });
}

void DrawDocumentMeshes(CSwDocument* document) {
    if (!document || !document->root) return;
    LMX::LMXRender& render = LMX::LMXRender::Instance();
    render.BeginDraw();
    if (render.clearBackground) render.ClearBuffers(render.backgroundColor);
    ClipState saved;
    for (int i = 0; i < 3; ++i) saved.planes[size_t(i)] = render.IsClipPlaneEnabled(i);
    saved.sphere = render.clipSphereEnabled;
    try {
        DrawNodeTree(*document->root, saved, true, true);
        render.clipPlaneEnabled.assign(3, false);
        render.clipSphereEnabled = false;
        // What was made for another document's display is not drawn here.
        auto shownHere = [key = DisplayKey(*document)](const std::list<LMX::LMXEntity*>& list) {
            std::vector<LMX::LMXEntity*> shown;
            for (LMX::LMXEntity* e : list)
                if (e && (!e->shownWith || e->shownWith == key)) shown.push_back(e);
            return shown;
        };
        LMX::LMXProject& global = LMX::LMXProject::Global();
        render.DrawEntities(shownHere(global.processEntities));
        render.DrawEntities(shownHere(global.systemEntities));
    } catch (...) {
        render.clipPlaneEnabled.assign(saved.planes.begin(), saved.planes.end());
        render.clipSphereEnabled = saved.sphere;
        render.EndDraw();
        throw;
    }
    render.clipPlaneEnabled.assign(saved.planes.begin(), saved.planes.end());
    render.clipSphereEnabled = saved.sphere;
    render.EndDraw();
}

}  // namespace KLV
