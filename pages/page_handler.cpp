/*
 * Gives page handlers their COM identity and lifetime, control building, and a way to defer work
 * to the frame's task queue. QueueTask snapshots the remembered controls and stores the snapshot
 * with the work; while that work runs, queuedValues_ points at it and ValueOf, CheckedOf and
 * SelectionOf answer from it. RunQueuedWork empties the queue ahead of a new user entry, then puts
 * back values the user changed in between. Queued tasks and frame callbacks hold a reference to
 * the handler, and its document must be set before they are made, since they capture it then.
 */
#include "pages/page_handler.h"

#include "addin/doc_view.h"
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

// Each handler holds one module lock from construction to destruction.
CPMPageHandler::CPMPageHandler() { com::ModuleLock::Lock(); }

CPMPageHandler::~CPMPageHandler() { com::ModuleLock::Unlock(); }

HRESULT CPMPageHandler::QueryInterface(const com::IID& riid, void** out) {
    if (!out) return com::E_POINTER;
    *out = nullptr;
    // Both base interfaces carry an IUnknown, so one of them is chosen for identity: COM requires
    // the same IUnknown pointer on each query.
    if (riid == com::IUnknown::iid || riid == com::IDispatch::iid || riid == IPMPageHandler::iid)
        *out = static_cast<IPMPageHandler*>(this);
    else if (riid == host::IPropertyManagerPage2Handler9::iid)
        *out = static_cast<host::IPropertyManagerPage2Handler9*>(this);
    else
        return com::E_NOINTERFACE;
    AddRef();
    return com::S_OK;
}

// The count starts at 0, so a holder must call AddRef before its Release. The result is kept in a
// local because the members are gone after the delete.
com::ULONG CPMPageHandler::Release() {
    const com::ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
}

HRESULT CPMPageHandler::GetTypeInfoCount(std::uint32_t* count) {
    // A count of zero tells the caller there is no type information to ask for.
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

// Keyed by the box's address, so remembering the same box again just replaces its entry.
void CPMPageHandler::RememberValueControl(host::IPMPNumberbox* box) {
    if (box) numberBoxes_[box] = box;
}

void CPMPageHandler::RememberValueControl(host::IPMPCheckbox* box) {
    if (box) checkBoxes_[box] = box;
}

void CPMPageHandler::RememberValueControl(host::IPMPCombobox* box) {
    if (box) comboBoxes_[box] = box;
}

// The pointer returned leads into the running task's own snapshot and must not be kept beyond that
// task.
const double* CPMPageHandler::QueuedValue(const com::IUnknown* control) const {
    if (!queuedValues_) return nullptr;
    const auto found = queuedValues_->find(control);
    return found == queuedValues_->end() ? nullptr : &found->second;
}

double CPMPageHandler::ValueOf(host::IPMPNumberbox* box) const {
    if (!box) com::ThrowComError(com::E_POINTER, "a number box of the page is missing");
    if (const double* queued = QueuedValue(box)) return *queued;
    return box->Value();
}

bool CPMPageHandler::CheckedOf(host::IPMPCheckbox* box) const {
    if (!box) com::ThrowComError(com::E_POINTER, "a check box of the page is missing");
    if (const double* queued = QueuedValue(box)) return *queued != 0.0;
    return box->Checked();
}

std::int32_t CPMPageHandler::SelectionOf(host::IPMPCombobox* box) const {
    if (!box) com::ThrowComError(com::E_POINTER, "a combo box of the page is missing");
    // The snapshot stores doubles, which hold any 32-bit index exactly: selection 3 is kept as 3.0
    // and comes back as 3.
    if (const double* queued = QueuedValue(box)) return std::int32_t(*queued);
    return box->GetCurrentSelection();
}

CPMPageHandler::ControlValues CPMPageHandler::ReadControlValues() const {
    // Read through the readers: work queued by running work takes the values its own work took.
    // A control the host no longer answers is left out (its work then reads it as it is).
    ControlValues values;
    auto read = [&](const auto& controls, auto reader) {
        for (const auto& [key, control] : controls) {
            try {
                // Check states become 1.0 or 0.0. The right side of the assignment is evaluated
                // first, so a reader that throws leaves no zero entry behind for its control.
                values[key] = double((this->*reader)(control.Get()));
            } catch (...) {
            }
        }
    };
    read(numberBoxes_, &CPMPageHandler::ValueOf);
    read(checkBoxes_, &CPMPageHandler::CheckedOf);
    read(comboBoxes_, &CPMPageHandler::SelectionOf);
    return values;
}

namespace {
// Answers false for a null document and also when there is no event sink.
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
    // A document the event sink does not track could not pass the check made when the work runs,
    // so the work is queued without an owner instead of being dropped.
    if (!IsTracked(owner.Get())) owner = nullptr;
    // The work reads the page's controls as they are now, when the user asked for it.
    lastQueuedValues_ = ReadControlValues();
    ++queuedTasks_;
    // The task takes its own copy of the values, so work queued later cannot change what this work
    // reads.
    Globals().RenderTaskQueue.emplace_back([self, owner, values = lastQueuedValues_, work = std::move(work)] {
        if (owner && !IsTracked(owner.Get())) {
            LMX::LogInfo("Queued page work dropped: its document has closed.");
            return;
        }
        // Declared before the work runs so that the scope covers all of it and ends with it, even
        // when the work throws.
        const ActiveDocumentScope scope(owner.Get());
        struct QueuedValuesScope {
            CPMPageHandler& page;
            const ControlValues* previous;
            ~QueuedValuesScope() { page.queuedValues_ = previous; }
        } queued{*self, std::exchange(self->queuedValues_, &values)};
        // The previous snapshot comes back when this work ends, so tasks run one inside another
        // each read their own values.
        if (work) work();
    }, owner);
    RedrawActiveDocument();
}

void CPMPageHandler::RunQueuedWork() {
    if (Globals().RenderTaskQueue.empty()) return;
    // Must be read before the tasks run, as they may overwrite the controls.
    const ControlValues given = ReadControlValues();
    RunQueuedTasksNow();
    // What the work shows in the page (a fit's numbers in the boxes) was there before the user
    // changed a control after it: that change stays, as it would after a frame.
    for (const auto& [control, value] : given) {
        const auto taken = lastQueuedValues_.find(control);
        // Suppose a box showed 5 when a fit was queued, the user then typed 7, and the fit wrote
        // 9. The given 7 differs from the taken 5, so 7 is written back. Had the user typed
        // nothing, 5 would equal 5 and the fit's 9 would stay.
        if (taken == lastQueuedValues_.end() || taken->second != value) WriteControlValue(control, value);
    }
}

void CPMPageHandler::WriteControlValue(const com::IUnknown* control, double value) {
    try {
        if (const auto box = numberBoxes_.find(control); box != numberBoxes_.end()) {
            // The control is set only when it shows something else, which spares the host a
            // needless write.
            if (box->second->Value() != value) box->second->SetValue(value);
        } else if (const auto check = checkBoxes_.find(control); check != checkBoxes_.end()) {
            if (check->second->Checked() != (value != 0.0)) check->second->SetChecked(value != 0.0);
        } else if (const auto combo = comboBoxes_.find(control); combo != comboBoxes_.end()) {
            if (combo->second->GetCurrentSelection() != std::int32_t(value))
                combo->second->SetCurrentSelection(std::int32_t(value));
        }
    } catch (...) {
        // A control the host no longer answers keeps what it shows.
    }
}

void CPMPageHandler::AfterQueuedWork(std::function<void()> work) {
    if (!work) return;
    // Running at once is right only with an empty queue; otherwise the work would overtake tasks
    // asked for earlier.
    if (Globals().RenderTaskQueue.empty())
        work();
    else
        QueueTask(std::move(work));
}

namespace {
// Whether the frame's view (its document the active one) belongs to the owner; any view when there
// is no owner.
bool InOwnersView(const com::ComPtr<host::IModelDoc>& owner) {
    if (!owner) return true;
    com::ComPtr<host::IModelDoc> viewed;
    GetActiveDocument(viewed);
    // With an owner but no active document the answer is false, so the callback is passed over.
    // Identity is compared through COM, not by raw pointer.
    return viewed && com::SameObject(owner.Get(), viewed.Get());
}
}  // namespace

void CPMPageHandler::SetClickCallback(std::function<void()> onClick) {
    com::ComPtr<CPMPageHandler> self(this);
    com::ComPtr<host::IModelDoc> owner = document_;
    Globals().ClickCallback = [self, owner, onClick = std::move(onClick)] {
        if (InOwnersView(owner) && onClick) onClick();
    };
}

void CPMPageHandler::SetOverlayCallback(std::function<void()> draw) {
    if (!draw) {
        // The wrapper made below would count as a set callback even around an empty draw, so
        // clearing needs its own branch. It also drops the old callback's reference to its
        // handler.
        Globals().OverlayCallback = nullptr;
        return;
    }
    com::ComPtr<CPMPageHandler> self(this);
    com::ComPtr<host::IModelDoc> owner = document_;
    Globals().OverlayCallback = [self, owner, draw = std::move(draw)] {
        if (InOwnersView(owner)) draw();
    };
}

void CPMPageHandler::QueueCloseWork(std::function<void()> work) {
    // Restore and zoom share one task, so the zoom sees the restored meshes, and both are dropped
    // together if the document has closed.
    QueueTask([work = std::move(work)] {
        if (work) work();
        // Inside the task the active document is the page's own, because QueueTask set it so.
        com::ComPtr<host::IModelDoc> document;
        GetActiveDocument(document);
        if (document) ZoomDocumentToMeshes(document.Get());
    });
}

HRESULT CPMPageHandler::OpenHelpAt(const std::string& fragment, std::int16_t* result) {
    // The fragment is appended unchanged and must bring its own mark: "#abc" ends the address with
    // "?tab=t.0#abc".
    const std::string address =
        fragment.empty() ? std::string(kHelpDocument) + "?usp=sharing" : std::string(kHelpDocument) + "?tab=t.0" + fragment;
    win32::ShellExecuteA(nullptr, nullptr, address.c_str(), nullptr, nullptr, win32::SW_SHOW);
    if (result) *result = -1;
    return com::S_OK;
}

}  // namespace KLV
