// The add-in's process-wide state: the host interfaces it holds, its own COM objects, the callables
// through which page handlers hook into the frame, the last mouse input, the task queue that
// carries work into the next frame, and a few constant texts. Everything here is touched on the
// host's user-interface thread only, except the progress window (its own thread) and frameBusy
// (atomic).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "addin/notification.h"
#include "addin/progress_window.h"
#include "platform/host/host.h"

struct ImGuiContext;
struct ImPlotContext;

namespace KLV {

class CKLVEvents;
class CKLVUIMain;
class CUserPropertyManagerPage;

// The add-in's version (the log's header, the Settings page, the updater) and release channel.
inline constexpr const char* addinVersion = "2.0.0.19";
inline constexpr const char* buildChannel = "beta";
inline constexpr const char* kSoftwareName = "Kelvane 2";

// Pending mouse-button codes written by the mouse sink and consumed by the next frame.
enum PendingButton : int32_t {
    eButtonNone = 0, eLeftDown = 1, eLeftUp = 2, eRightDown = 3, eRightUp = 4, eMiddleDown = 5, eMiddleUp = 6,
};

// A step of work that waits for a frame (an OpenGL context), and the document whose work it is
// (null when it belongs to none, as an export's).
struct QueuedTask {
    QueuedTask() = default;
    template <class F>
        requires(!std::is_same_v<std::decay_t<F>, QueuedTask>)
    QueuedTask(F&& work, com::ComPtr<host::IModelDoc> owner = nullptr)  // NOLINT: a step is made from its work
        : run(std::forward<F>(work)), owner(std::move(owner)) {}
    void operator()() const { run(); }
    explicit operator bool() const { return static_cast<bool>(run); }
    std::function<void()> run;
    com::ComPtr<host::IModelDoc> owner;
};

struct KLVGlobals {
    std::u16string moduleFileName;
    int32_t hostMajorVersion = 0;
    int32_t hostMinorVersion = 0;
    CUserPropertyManagerPage* pageHost = nullptr;
    CKLVEvents* eventSink = nullptr;
    CKLVUIMain* commandObject = nullptr;
    int32_t cookie = 0;
    std::atomic<bool> frameBusy{false};
    ImGuiContext* imguiContext = nullptr;
    ImPlotContext* implotContext = nullptr;
    std::deque<QueuedTask> RenderTaskQueue;
    com::ComPtr<host::IApplication> hostApp;
    std::function<void()> OverlayCallback;
    // The entity lists (meshes, geometry, saved views, scans) drawn over every view when on.
    bool showEntityPanels = false;
    com::ComPtr<host::IPropertyManagerPage> currentPage;
    com::ComPtr<host::ICommandManager> commandManager;
    KLVGlobalNotification notification;
    std::array<std::u16string, 3> sliceIcons;  // default, suppressed, highlighted
    std::array<std::u16string, 3> meshIcons;
    std::array<uint32_t, 16> customColours{};
    int32_t pendingButton = eButtonNone;
    int32_t pendingButtonFlags = 0;
    float mouseX = 0.0f;
    float mouseY = 0.0f;
    std::function<void()> ClickCallback;
    std::u16string guidStreamName = u"KLV_GUID";
    std::u16string productName = u"Kelvane 2";
    VAZudoruvuRev progressWindow;
    // Set while an ActiveDocumentScope lives: the document the add-in then works on (null: none).
    bool documentScoped = false;
    com::ComPtr<host::IModelDoc> scopedDocument;

    KLVGlobals();
    ~KLVGlobals();
    KLVGlobals(const KLVGlobals&) = delete;
    KLVGlobals& operator=(const KLVGlobals&) = delete;
};

KLVGlobals& Globals();

// Connect and disconnect halves of the globals. InitGlobals raises com::ComError(E_POINTER) when
// the dispatch pointer gives no host application; ReleaseGlobals when no command manager or host
// application is held.
void InitGlobals(com::IDispatch* application, int32_t cookie);
void ReleaseGlobals();

// Host accessors: each fills the reference it is given (releasing what it held).
// Without a host application nothing happens; without an active document the result is null.
// While an ActiveDocumentScope lives, the active document is the scope's.
void GetActiveDocument(com::ComPtr<host::IModelDoc>& out);
// The active document's active view; nothing happens without an application or a document.
void GetActiveView(com::ComPtr<host::IModelView>& out);
void GetMathUtility(com::ComPtr<host::IMathUtility>& out);
// Raise com::ComError(E_POINTER) without a host application or an active document.
void GetActiveSelectionManager(com::ComPtr<host::ISelectionMgr>& out);
void GetActiveSketchManager(com::ComPtr<host::ISketchManager>& out);

// While it lives, the add-in's questions about the active document (the accessors above, and
// everything that asks through them) answer `document` rather than the document the host shows:
// a page's work acts on the page's own document, whichever is active when it runs. A document the
// add-in no longer tracks (it has closed) answers as no document, so the work finds none. What the
// work adds to the process-wide project for display is drawn in that document's views only
// (LMX::LMXProject::DisplayOwner). Null changes nothing. Scopes nest; each restores the one before.
class ActiveDocumentScope {
public:
    explicit ActiveDocumentScope(host::IModelDoc* document);
    ~ActiveDocumentScope();
    ActiveDocumentScope(const ActiveDocumentScope&) = delete;
    ActiveDocumentScope& operator=(const ActiveDocumentScope&) = delete;

private:
    bool set_ = false;
    bool previousScoped_ = false;
    com::ComPtr<host::IModelDoc> previous_;
    const void* previousOwner_ = nullptr;
};

// The folder of the add-in's own library file; empty when it cannot be found among the loaded
// modules.
std::optional<std::filesystem::path> GetModuleDirectory();
// The parent folder of a module path as text: everything before the last separator ("\" or "/"),
// trailing separators removed.
std::u16string ParentDirectoryOf(std::u16string_view path);

// The frame clock: the counter of the previous frame (taken at load, so the first frame's time
// step is the time since load) and the period of one count in seconds.
struct FrameClock {
    int64_t previous = 0;
    double period = 0.0;
};
FrameClock& GetFrameClock();

// Runs the add-in's load-time sequence (the framework's objects first). Called once by the
// library's one load-time initialiser.
void BuildAddinAtLoad();

}  // namespace KLV
