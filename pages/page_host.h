// The page host: opens the add-in's PropertyManager pages in the host, one at a time, and holds
// the open page's handler until the page closes.
#pragma once

#include <string>

#include "addin/com_object.h"
#include "platform/host/host.h"

namespace KLV {

class CPMPageHandler;

class CUserPropertyManagerPage : public DispatchObject<CUserPropertyManagerPage, IUserPropertyManagerPage> {
public:
    static constexpr int32_t kDefaultOptions = 7;

    ~CUserPropertyManagerPage() override;

    // Closes any open page (CancelOpenPage, then ClosePage), then asks the host for a page titled
    // `title` driven by `handler` and lets the handler build its controls. A null handler only
    // closes.
    void OpenPage(const std::u16string& title, CPMPageHandler* handler);
    // Closes the open page as the user's Cancel would: its handler's OnClose with the cancel
    // reason, then its AfterClose, so that everything the page installed or changed (callbacks,
    // overlay, hidden bodies, previews, edits) is undone by the page's own clean-up. The handler
    // lives until both have returned. Nothing when no page is open.
    void CancelOpenPage();
    // Shows the page just opened; nothing when none is open.
    void ShowPage();
    // Forgets the open page and its handler (the host's page is not asked to close).
    void ClosePage();
    // The host's close notification of a document: the page opened on it (and only that one)
    // closes as the user's Cancel would (CancelOpenPage, then ClosePage).
    void CloseWithDocument(host::IModelDoc* closing);
    // The connection ends: the open page closes as the user's Cancel would, the frame's queued
    // work (the close's own restore with it) runs now while the documents' views can run it, and
    // whatever no view could run is dropped. Nothing queued acts in a later connection.
    void CloseWithConnection();
    // A handler's page has closed: ClosePage, unless the page host already holds another
    // handler's page (a late close of an earlier page must not drop the page open now). A handler
    // that never had a page (no handler held) closes as well.
    void ClosePageOf(CPMPageHandler* closing);

    bool holdsPage = false;
    CPMPageHandler* handler = nullptr;  // one reference held
    com::ComPtr<host::IModelDoc> document;  // active when the open page opened; null: none
    int32_t options = kDefaultOptions;  // page-option bits of the next page
};

}  // namespace KLV
