/*
 * Holds the one open property page and leads it from creation to close. OpenPage first cancels the
 * page before it, then takes a reference to the new handler, hands it the active document, creates
 * the host's page and lets the handler build it; ShowPage displays it. The ways of closing end in
 * ClosePage, which drops the page, the document and that reference.
 */
#include "pages/page_host.h"

#include <clocale>
#include <cstdlib>
#include <cwchar>

#include "addin/doc_view.h"
#include "addin/globals.h"
#include "framework/log.h"
#include "pages/page_handler.h"

namespace KLV {

namespace {
// The title as the C library's wide-to-multibyte conversion gives it (the log's text).
std::string NarrowTitle(const std::u16string& title) {
    std::wstring wide(title.begin(), title.end());
    std::mbstate_t state{};
    const wchar_t* source = wide.c_str();
    // With no destination this call only measures; a character the C locale cannot express gives
    // -1, and the title is then logged as UTF-8.
    const size_t length = std::wcsrtombs(nullptr, &source, 0, &state);
    if (length == size_t(-1)) return com::Utf16ToUtf8(title);
    std::string out(length, '\0');
    source = wide.c_str();
    std::wcsrtombs(out.data(), &source, length, &state);
    return out;
}
}  // namespace

CUserPropertyManagerPage::~CUserPropertyManagerPage() {
    if (handler) handler->Release();
    handler = nullptr;
}

void CUserPropertyManagerPage::OpenPage(const std::u16string& title, CPMPageHandler* newHandler) {
    CancelOpenPage();
    // Clears whatever the cancelled page's own close left set, before the new handler is stored.
    ClosePage();
    if (!newHandler) return;
    newHandler->AddRef();
    handler = newHandler;
    holdsPage = true;
    LMX::LogInfo("Initializing Page: " + NarrowTitle(title));

    KLVGlobals& g = Globals();
    g.currentPage = nullptr;
    const int32_t pageOptions = options;
    // Options serve one page: they are reset before anything below can throw, so the next page
    // starts from the defaults.
    options = kDefaultOptions;
    if (!g.hostApp) com::ThrowComError(com::E_POINTER, "no host application");
    GetActiveDocument(document);
    // Set before the build, since tasks and callbacks made there capture the document.
    newHandler->SetDocument(document.Get());
    int error = 0;
    g.currentPage = g.hostApp->CreatePropertyManagerPage(title, pageOptions, static_cast<IPMPageHandler*>(newHandler), &error);
    if (error != 0) {
        ClosePage();
        return;
    }
    if (g.currentPage) newHandler->BuildPage(g.currentPage);
}

void CUserPropertyManagerPage::CancelOpenPage() {
    if (!handler) return;
    // The page's AfterClose lets the page host's reference go; this one keeps the handler alive
    // until its close has returned. Both calls answer through GuardHostCall and never throw.
    com::ComPtr<CPMPageHandler> closing(handler);
    host::IPropertyManagerPage2Handler9& events = *closing.Get();
    events.OnClose(host::kPageCloseCancel);
    events.AfterClose();
}

void CUserPropertyManagerPage::CloseWithDocument(host::IModelDoc* closing) {
    // Another document's closing leaves the page open.
    if (!handler || !closing || !document || !com::SameObject(document.Get(), closing)) return;
    LMX::LogInfo("The page's document closes: the page closes as a cancel.");
    CancelOpenPage();
    ClosePage();
}

void CUserPropertyManagerPage::CloseWithConnection() {
    CancelOpenPage();
    ClosePage();
    KLVGlobals& g = Globals();
    // Tasks hold references to handlers and documents, so what cannot run now is counted in the
    // log and cleared.
    if (!g.RenderTaskQueue.empty() && !RunQueuedTasksNow())
        LMX::LogInfo("Queued work dropped at disconnect: " + std::to_string(g.RenderTaskQueue.size()) + " tasks.");
    g.RenderTaskQueue.clear();
}

void CUserPropertyManagerPage::ShowPage() {
    KLVGlobals& g = Globals();
    if (!g.currentPage) return;
    // A nonzero answer means the page was not shown, so its state is let go.
    if (g.currentPage->Show(0) != 0) ClosePage();
}

void CUserPropertyManagerPage::ClosePageOf(CPMPageHandler* closing) {
    // A late close from a replaced page must not take down the page that is open now.
    if (handler && handler != closing) return;
    ClosePage();
}

void CUserPropertyManagerPage::ClosePage() {
    Globals().currentPage = nullptr;
    document = nullptr;
    if (CPMPageHandler* held = handler) {
        // The field is cleared before Release, which may delete the handler, so it never names a
        // dead one.
        handler = nullptr;
        held->Release();
    }
    LMX::LogInfo("Page closed.");
    holdsPage = false;
}

}  // namespace KLV
