// The add-in's sink on one host model view: captures the view's window, device context and the
// host's OpenGL context at the first activation, brings up the renderer and the shared user
// interface, loads the document's queued mesh file (at the activation, or in the first frame after
// one was queued), subclasses the view window so that the wheel and the keyboard can reach the
// interface, and draws each frame over the host's picture.
#pragma once

#include <array>

#include "addin/com_object.h"
#include "addin/document_node.h"
#include "platform/gl/wgl.h"
#include "platform/host/host.h"
#include "platform/win32/types.h"

namespace KLV {

class CSwDocument;

class CDocView : public DispatchObject<CDocView, IDocView> {
public:
    CDocView();
    ~CDocView() override;

    void AttachToView(host::IModelView* view, CSwDocument* document);
    bool AdviseViewEvents();
    void UnadviseViewEvents();

    // Model-view events 11, 5 and 6.
    void InitGraphics();
    void RenderFrame();
    void ReleaseGraphics();

    void RestoreWindowProc();
    void EnsureImGui();
    static win32::LRESULT ViewWindowProc(win32::HWND window, win32::UINT message, win32::WPARAM wParam,
                                         win32::LPARAM lParam);

    bool IsInitialised() const { return initialised; }
    // The view was attached when the add-in connected: the host may have activated it before, so
    // its next frame initialises it in the activation's place.
    void InitialiseAtNextFrame() { activationMissed = true; }
    // Whether the view holds the host's OpenGL context (from its first activation until its
    // graphics are released).
    bool HasGraphics() const { return glContext && deviceContext; }
    bool HoldsCurrentContext() const { return HasGraphics() && wgl::wglGetCurrentContext() == glContext; }
    // Runs the queued frame tasks now with this view's context current, then makes the caller's
    // context current again. False, nothing run, when the view holds no context or it cannot be
    // made current.
    bool RunQueuedTasks();
    bool IsSubclassed() const { return subclassed; }
    win32::HWND Window() const { return window; }

    com::ComPtr<host::IModelView> view;
    com::ComPtr<host::IModelViewManager> modelViewManager;
    CSwDocument* document = nullptr;  // not counted: the document owns this sink

private:
    // Reads the document's queued mesh file (creating its projects and tree when missing), applies
    // its mesh features' states and fits the document's view to its meshes.
    void LoadDocumentMeshes();
    void RunFrame();
    void RunUIFrame();

    bool initialised = false;
    bool activationMissed = false;
    // The view draws with the process-wide interface (ImGui and its OpenGL back end, the icon
    // textures), which goes only with the last view that uses it.
    bool usesInterface = false;
    bool detached = false;
    win32::HWND window = nullptr;
    win32::HDC deviceContext = nullptr;
    wgl::HGLRC glContext = nullptr;
    win32::WNDPROC previousWindowProc = nullptr;
    bool subclassed = false;
    com::DWORD cookie = 0;
};

// The Windows virtual-key codes the interface can use (0: the key goes to the host); built once.
extern std::array<int, 256> ImGuiKeyTable;
void BuildImGuiKeyTable();

// Runs the frame's task queue (RenderTaskQueue) in order, tasks queued meanwhile included; a
// failing task is logged and dropped. Needs the add-in's OpenGL state: inside a frame, or through
// RunQueuedTasksNow.
void RunRenderTasks();

// Runs the queued page work now, outside a frame, so that a host event that reads the document (a
// save, a rebuild, a close) finds it as that work leaves it. The tasks run with the OpenGL context
// of a view that holds one (the view whose context is current, else the active document's, else
// any tracked document's), the caller's context current again afterwards. True when the queue is
// empty afterwards. Inside a frame (whose loop runs the tasks) and without a view that holds a
// context (no view activated yet, or all released) the tasks stay queued for the next frame.
bool RunQueuedTasksNow();

// Draws a document's component tree, then the framework's global display entities.
void DrawDocumentMeshes(CSwDocument* document);

// The renderer's clip state: the three plane flags and the sphere flag.
struct ClipState {
    std::array<bool, 3> planes{};
    bool sphere = false;
};
void DrawNodeTree(DocumentNode& node, const ClipState& saved, bool drawSecondaryLists, bool skipHidden);

}  // namespace KLV
