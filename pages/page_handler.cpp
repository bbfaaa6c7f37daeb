#include "pages/page_handler.h"

#include "addin/events.h"
#include "addin/globals.h"
#include "addin/host_queries.h"
#include "framework/log.h"
#include "platform/com/unknown.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/window.h"

namespace KLV {

namespace {
// The product's help document; each page opens it at its own heading.
constexpr const char* kHelpDocument = "https://help.lumeno.app/kelvane2/manual/edit";
}  // namespace

CPMPageHandler::CPMPageHandler() { com::ModuleLock::Lock(); }

CPMPageHandler::~CPMPageHandler() { com::ModuleLock::Unlock(); }

HRESULT CPMPageHandler::QueryInterface(const com::IID& riid, void** out) {
    if (!out) return com::E_POINTER;
    *out = nullptr;
    if (riid == com::IUnknown::iid || riid == com::IDispatch::iid || riid == IPMPageHandler::iid)
        *out = static_cast<IPMPageHandler*>(this);
    else if (riid == host::IPropertyManagerPage2Handler9::iid)
        *out = static_cast<host::IPropertyManagerPage2Handler9*>(this);
    else
        return com::E_NOINTERFACE;
    AddRef();
    return com::S_OK;
}

com::ULONG CPMPageHandler::Release() {
    const com::ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
}

HRESULT CPMPageHandler::GetTypeInfoCount(std::uint32_t* count) {
    if (!count) return com::E_POINTER;
    *count = 0;
    return com::S_OK;
}

void CPMPageHandler::BuildPage(com::ComPtr<host::IPropertyManagerPage>&) {}

com::ComPtr<host::IPMPGroup> CPMPageHandler::AddGroup(host::IPropertyManagerPage* page, const std::u16string& caption) {
    if (!page) com::ThrowComError(com::E_POINTER, "no page to build");
    com::ComPtr<host::IPMPGroup> group = page->AddGroupBox(0, caption, 12);
    if (!group) com::ThrowComError(com::E_POINTER, "the host gave no group box");
    return group;
}

com::ComPtr<host::IPMPControl> CPMPageHandler::AddControl(host::IPMPGroup* group, std::int32_t id, int type,
                                                          const std::u16string& caption, const std::u16string& tooltip) {
    if (!group) com::ThrowComError(com::E_POINTER, "no group box");
    com::ComPtr<host::IPMPControl> control = group->AddControl(id, type, caption, 1, 7, tooltip);
    if (!control) com::ThrowComError(com::E_POINTER, "the host gave no control");
    return control;
}

namespace {
bool IsTracked(host::IModelDoc* document) {
    CKLVEvents* events = Globals().eventSink;
    return document && events && events->Find(document);
}
}  // namespace

void CPMPageHandler::QueueTask(std::function<void()> work) {
    com::ComPtr<CPMPageHandler> self(this);
    // The work belongs to its page's document: it acts there, and once that document has closed
    // it does nothing, so nothing of the page lands in the document active then.
    com::ComPtr<host::IModelDoc> owner = document_;
    if (!owner) GetActiveDocument(owner);
    if (!IsTracked(owner.Get())) owner = nullptr;
    Globals().RenderTaskQueue.push_back([self, owner, work = std::move(work)] {
        if (owner && !IsTracked(owner.Get())) {
            LMX::LogInfo("Queued page work dropped: its document has closed.");
            return;
        }
        const ActiveDocumentScope scope(owner.Get());
        if (work) work();
    });
    RedrawActiveDocument();
}

void CPMPageHandler::SetClickCallback(std::function<void()> onClick) {
    com::ComPtr<CPMPageHandler> self(this);
    com::ComPtr<host::IModelDoc> owner = document_;
    Globals().ClickCallback = [self, owner, onClick = std::move(onClick)] {
        com::ComPtr<host::IModelDoc> clicked;
        GetActiveDocument(clicked);
        if (owner && (!clicked || !com::SameObject(owner.Get(), clicked.Get()))) return;
        if (onClick) onClick();
    };
}

void CPMPageHandler::QueueCloseWork(std::function<void()> work) {
    QueueTask([work = std::move(work)] {
        if (work) work();
        com::ComPtr<host::IModelDoc> document;
        GetActiveDocument(document);
        if (document) ZoomDocumentToMeshes(document.Get());
    });
}

HRESULT CPMPageHandler::OpenHelpAt(const std::string& fragment, std::int16_t* result) {
    const std::string address =
        fragment.empty() ? std::string(kHelpDocument) + "?usp=sharing" : std::string(kHelpDocument) + "?tab=t.0" + fragment;
    win32::ShellExecuteA(nullptr, nullptr, address.c_str(), nullptr, nullptr, win32::SW_SHOW);
    if (result) *result = -1;
    return com::S_OK;
}

}  // namespace KLV
