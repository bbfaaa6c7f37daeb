// The add-in's sink on one host model view: captures the view's window, device context and the
// host's OpenGL context at the first activation, brings up the renderer and the shared user
// interface, loads the document's queued mesh file, subclasses the view window so that the wheel
// and the keyboard can reach the interface, and draws each frame over the host's picture.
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
    bool IsSubclassed() const { return subclassed; }
    win32::HWND Window() const { return window; }

    com::ComPtr<host::IModelView> view;
    com::ComPtr<host::IModelViewManager> modelViewManager;
    CSwDocument* document = nullptr;  // not counted: the document owns this sink

private:
    void RunFrame();
    void RunUIFrame();

    bool initialised = false;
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

// Draws a document's component tree, then the framework's global display entities.
void DrawDocumentMeshes(CSwDocument* document);

// The renderer's clip state: the three plane flags and the sphere flag.
struct ClipState {
    std::array<bool, 3> planes{};
    bool sphere = false;
};
void DrawNodeTree(DocumentNode& node, const ClipState& saved, bool drawSecondaryLists, bool skipHidden);

}  // namespace KLV
