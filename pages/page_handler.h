// The base of every PropertyManager page handler: a COM object that the host calls for each event
// of its page (IPropertyManagerPage2Handler9), with the shared conventions for building controls
// and opening the help document. Operations a page does not handle answer E_NOTIMPL.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "addin/com_object.h"
#include "addin/globals.h"
#include "addin/guard.h"
#include "platform/host/host.h"

namespace KLV {

class CPMPageHandler : public IPMPageHandler, public host::IPropertyManagerPage2Handler9 {
public:
    CPMPageHandler();
    CPMPageHandler(const CPMPageHandler&) = delete;
    CPMPageHandler& operator=(const CPMPageHandler&) = delete;

    // IUnknown (shared by both interfaces).
    HRESULT QueryInterface(const com::IID& riid, void** out) override;
    com::ULONG AddRef() override { return ++refs_; }
    com::ULONG Release() override;
    // IDispatch of IPMPageHandler: no members of its own.
    HRESULT GetTypeInfoCount(std::uint32_t* count) override;
    HRESULT GetIDsOfNames(const com::OLECHAR*, com::DISPID*) override { return com::DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(com::DISPID, std::uint16_t, com::DISPPARAMS*, com::VARIANT*) override { return com::DISP_E_MEMBERNOTFOUND; }

    // Builds the page's controls into the page just created (the base builds nothing).
    virtual void BuildPage(com::ComPtr<host::IPropertyManagerPage>& page);

    // IPropertyManagerPage2Handler9: every operation answers E_NOTIMPL unless a page handles it.
    HRESULT InstallClickCallback() override { return com::E_NOTIMPL; }
    HRESULT OnClose(std::int32_t) override { return com::E_NOTIMPL; }
    HRESULT AfterClose() override { return com::E_NOTIMPL; }
    HRESULT OpenHelp(std::int16_t*) override { return com::E_NOTIMPL; }
    HRESULT OnPreview(std::int16_t*) override { return com::E_NOTIMPL; }
    HRESULT OnUndo() override { return com::E_NOTIMPL; }
    HRESULT OnRedo() override { return com::E_NOTIMPL; }
    HRESULT OpenChangelog() override { return com::E_NOTIMPL; }
    HRESULT OnGroupExpand(std::int32_t, std::int16_t) override { return com::E_NOTIMPL; }
    HRESULT OnGroupCheck(std::int32_t, std::int16_t) override { return com::E_NOTIMPL; }
    HRESULT OnTabClicked(std::int32_t, std::int16_t*) override { return com::E_NOTIMPL; }
    HRESULT OnOptionCheck(std::int32_t) override { return com::E_NOTIMPL; }
    HRESULT OnTextChanged(std::int32_t, const host::Text&) override { return com::E_NOTIMPL; }
    HRESULT OnCheckboxCheck(std::int32_t, std::int16_t) override { return com::E_NOTIMPL; }
    HRESULT OnSelectionboxFocusChanged(std::int32_t) override { return com::E_NOTIMPL; }
    HRESULT OnButtonPress(std::int32_t) override { return com::E_NOTIMPL; }
    HRESULT OnSelectionboxListChanged(std::int32_t, std::int32_t) override { return com::E_NOTIMPL; }
    HRESULT NumberChanged(std::int32_t, double) override { return com::E_NOTIMPL; }
    HRESULT OnComboboxEditChanged(std::int32_t, const host::Text&) override { return com::E_NOTIMPL; }
    HRESULT OnComboboxSelectionChanged(std::int32_t, std::int32_t) override { return com::E_NOTIMPL; }
    HRESULT OnListboxSelectionChanged(std::int32_t, std::int32_t) override { return com::E_NOTIMPL; }
    HRESULT OnSelectionboxCalloutCreated(std::int32_t) override { return com::E_NOTIMPL; }
    HRESULT OnSelectionboxCalloutDestroyed(std::int32_t) override { return com::E_NOTIMPL; }
    HRESULT OnSubmitSelection(std::int32_t, com::IDispatch*, std::int32_t) override { return com::E_NOTIMPL; }
    HRESULT OnActiveXControlCreated(std::int32_t, std::int16_t) override { return com::E_NOTIMPL; }
    HRESULT OnSliderPositionChanged(std::int32_t, double) override { return com::E_NOTIMPL; }
    HRESULT OnSliderTrackingCompleted(std::int32_t, double) override { return com::E_NOTIMPL; }
    HRESULT OnKeystroke(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override { return com::E_NOTIMPL; }
    HRESULT OnPopupMenuItem(std::int32_t) override { return com::E_NOTIMPL; }
    HRESULT OnPopupMenuItemUpdate(std::int32_t, std::int32_t*) override { return com::E_NOTIMPL; }
    HRESULT OnGainedFocus(std::int32_t) override { return com::E_NOTIMPL; }
    HRESULT OnLostFocus(std::int32_t) override { return com::E_NOTIMPL; }
    HRESULT OnWindowFromHandleControlCreated(std::int32_t, std::int16_t) override { return com::E_NOTIMPL; }
    HRESULT OnListboxRMBUp(std::int32_t, std::int32_t, std::int32_t) override { return com::E_NOTIMPL; }
    HRESULT OnNumberBoxTrackingCompleted(std::int32_t, double) override { return com::E_NOTIMPL; }
    HRESULT OnGroupCollapsed(std::int32_t) override { return com::E_NOTIMPL; }
    HRESULT OnTabActivated(std::int32_t) override { return com::E_NOTIMPL; }

    // The id each kept control was given (controls compared by identity; no reference held).
    std::unordered_map<com::IUnknown*, std::int32_t> controlIds;

    // The document the page opened on (the page host sets it before BuildPage): the page's host
    // entries (PageCall) and its queued work act on it, whichever document is active then.
    void SetDocument(host::IModelDoc* document) { document_ = document; }

    // Makes a number box, check box or combo box one whose value the page's queued work reads as
    // it was when the work was queued (see ValueOf). Keep and AddNumberBox do it for the controls
    // they record; a reference is held until the handler goes.
    void RememberValueControl(host::IPMPNumberbox* box);
    void RememberValueControl(host::IPMPCheckbox* box);
    void RememberValueControl(host::IPMPCombobox* box);

    // The one way a page sets the frame's overlay callback: `draw` is drawn in the views of the
    // page's own document only (with no document, in every view), with that document as the
    // active one, and holds a reference to this handler until the overlay is replaced or cleared.
    // An empty `draw` clears the overlay.
    void SetOverlayCallback(std::function<void()> draw);

protected:
    virtual ~CPMPageHandler();

    // Page building. A missing group or control raises com::ComError(E_POINTER).
    com::ComPtr<host::IPMPGroup> AddGroup(host::IPropertyManagerPage* page, const std::u16string& caption);
    com::ComPtr<host::IPMPControl> AddControl(host::IPMPGroup* group, std::int32_t id, int type,
                                              const std::u16string& caption, const std::u16string& tooltip = u"");
    // The control's typed interface, kept by the page; its id is recorded in controlIds.
    template <class I>
    com::ComPtr<I> Keep(host::IPMPControl* control, std::int32_t id) {
        auto typed = com::ComPtr<I>::QueryFrom(control);
        if (!typed) com::ThrowComError(com::E_POINTER, "the host's control has no typed interface");
        controlIds[typed.Get()] = id;
        if constexpr (std::is_same_v<I, host::IPMPNumberbox> || std::is_same_v<I, host::IPMPCheckbox> ||
                      std::is_same_v<I, host::IPMPCombobox>)
            RememberValueControl(typed.Get());
        return typed;
    }
    // What the page's controls say, read the one way every page reads them. Inside work the page
    // queued (QueueTask), a remembered control answers the value it had when the work was queued:
    // a button's work takes the values the page showed at its press, whatever the user typed or
    // chose before the frame ran it. Elsewhere (the page's events, its clicks) the control's value
    // now. A missing control raises com::ComError(E_POINTER).
    double ValueOf(host::IPMPNumberbox* box) const;
    bool CheckedOf(host::IPMPCheckbox* box) const;
    std::int32_t SelectionOf(host::IPMPCombobox* box) const;
    // A host entry of the page that the user's input makes (a press, a typed value, a choice, a
    // tab, OK or Cancel): its work runs through GuardHostCall with the page's own document as the
    // active one (ActiveDocumentScope), so an OK pressed while another document is active acts on
    // the page's. The work already queued runs first (RunQueuedTasksNow), so the entry acts on the
    // state that work leaves: presses, typed values and OK take effect in the order the user gave
    // them, with or without frames between them. Where that work cannot run now (inside a frame,
    // or while no view holds an OpenGL context) it stays queued: work of the entry that must
    // follow it goes through AfterQueuedWork. Once the page's close has run (FirstClose), an entry
    // is no input of the user and runs as AfterCloseCall does.
    template <class Fn>
    HRESULT PageCall(const char* where, Fn&& fn, HRESULT failure = com::E_FAIL) {
        const ActiveDocumentScope scope(document_.Get());
        return GuardHostCall(
            where,
            [&] {
                if (!closed_) RunQueuedWork();
                const std::uint64_t queued = queuedTasks_;
                const HRESULT result = fn();
                // The entry's work queued now runs after the entry: what the entry left in the
                // page's controls came before it.
                if (queuedTasks_ != queued) lastQueuedValues_ = ReadControlValues();
                return result;
            },
            failure);
    }
    // The host's notice after the page's close (AfterClose): as PageCall, but the work queued by
    // the close itself is left to the next frame (OnClose, a PageCall, ran what came before it).
    template <class Fn>
    HRESULT AfterCloseCall(const char* where, Fn&& fn, HRESULT failure = com::E_FAIL) {
        const ActiveDocumentScope scope(document_.Get());
        return GuardHostCall(where, std::forward<Fn>(fn), failure);
    }
    // Runs `work` on the state the work queued before it leaves: now when nothing is queued (a
    // PageCall has run what it could), else queued behind that work (as QueueTask, taking the
    // page's values of now).
    void AfterQueuedWork(std::function<void()> work);
    // Pushes work onto the frame's task queue holding a reference to this handler until the work
    // has run (so a page's data outlives the page), then asks the active document to redraw. The
    // work belongs to the page's document (or, for a page that never opened, the tracked document
    // active when it was queued): it runs with that document as the active one, whichever the host
    // shows then, and does nothing once that document has closed.
    void QueueTask(std::function<void()> work);
    // Makes `onClick` the frame's click callback (holding a reference to this handler until the
    // callback is cleared). A click is the page's only in a view of the page's own document: the
    // frame runs the callback with the clicked view's document as the active one, and a click in
    // another document's view is passed over.
    void SetClickCallback(std::function<void()> onClick);
    // Queues the work of a closing page (its restore; none when empty), then fitting the view of
    // the page's document to its meshes as that work (and the work queued before it) leaves them.
    void QueueCloseWork(std::function<void()> work);
    // True the first time the page's close runs, false after: a page whose AfterClose closes again
    // (or that the page host closed when another page replaced it) closes once.
    bool FirstClose() { return !std::exchange(closed_, true); }
    // True once FirstClose has run: work the page queued while open that only shows the page's
    // own state finds the page closed and leaves the document as the close left it.
    bool Closed() const { return closed_; }
    // Opens the product's help document at a heading fragment (empty: the document's start) and
    // writes -1 into the result.
    static HRESULT OpenHelpAt(const std::string& fragment, std::int16_t* result);

private:
    // The values of the remembered controls at one moment, by control.
    using ControlValues = std::unordered_map<const com::IUnknown*, double>;
    ControlValues ReadControlValues() const;
    // The value a remembered control had when the running work was queued; none outside queued work
    // or for a control not remembered.
    const double* QueuedValue(const com::IUnknown* control) const;
    // Runs the frame's queued work now when there is any (see PageCall). A value the user gave
    // since the page last queued work came after that work: it stays as given, whatever the work
    // writes into the page's controls.
    void RunQueuedWork();
    // Sets a remembered control to a value read by ReadControlValues, when it shows another.
    void WriteControlValue(const com::IUnknown* control, double value);

    std::atomic<com::ULONG> refs_{0};
    bool closed_ = false;
    com::ComPtr<host::IModelDoc> document_;
    // The remembered controls (ordered by address for a stable read).
    std::map<const com::IUnknown*, com::ComPtr<host::IPMPNumberbox>> numberBoxes_;
    std::map<const com::IUnknown*, com::ComPtr<host::IPMPCheckbox>> checkBoxes_;
    std::map<const com::IUnknown*, com::ComPtr<host::IPMPCombobox>> comboBoxes_;
    // The control values of the queued work running now (null outside it).
    const ControlValues* queuedValues_ = nullptr;
    // The control values when the work this page queued last was asked for (at the end of the
    // entry that queued it), and the number of tasks the page has queued.
    ControlValues lastQueuedValues_;
    std::uint64_t queuedTasks_ = 0;
};

// The creator of every page handler: E_POINTER for a null out pointer; the new handler has a
// reference count of 0; E_OUTOFMEMORY when it cannot be made.
template <class Handler>
HRESULT CreateHandler(Handler** out) {
    if (!out) return com::E_POINTER;
    *out = nullptr;
    Handler* made = new (std::nothrow) Handler();
    if (!made) return com::E_OUTOFMEMORY;
    *out = made;
    return com::S_OK;
}

}  // namespace KLV
